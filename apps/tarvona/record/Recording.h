// `tarvona record`: the long-running recorder.
//
// Runs the legacy migration once, opens the history (a damaged or foreign file is reported and
// set aside, never written over), then ticks the Recorder on the run loop so that one minute is
// flushed every minute; rolls raw minutes older than 14 days into hours about hourly; records
// one health point a day and a sleep session for every sleep and wake the platform reports;
// writes the widget snapshot (when its content changed, and at least every 5 minutes) and the
// applications' icons; evaluates the alerts with a stored AlertState and shows them as
// notifications; asks the daemon for its settings and keeps the system's own charge limit in
// step with them.
//
// Survives: a daemon that is absent (no limit, retried), a history store that fails for a while
// (the window stays open and flushes once it works again), notifications that cannot be shown,
// suspend and resume and a changed clock (the stretch is left out of every minute, a new window
// starts). A second recorder for the same user refuses to start.
//
// On a sped-up virtual Mac its clock and timers run at the machine's speed and never ahead of the
// present (a faster machine needs a duration, and starts that long ago). The decisions live in
// RecorderRules.h; this loop reads, asks them and acts. Main thread only;
// the daemon's replies arrive on the client's thread and are posted to the run loop.
#pragma once

#include <filesystem>
#include <optional>

namespace tarvona {
class Machine;
}

namespace tarvona::record {

struct RecordOptions {
    std::optional<double> duration; // machine seconds to record, then exit 0; absent: until stopped
    bool endNow = false;            // with a duration on a sped-up virtual Mac: end at the present
    bool quiet = false;             // no status line even on a terminal
    std::filesystem::path client = "/proc/self/exe"; // the `tarvona` that runs the notifications' actions
};

// Runs until SIGTERM / SIGINT or the end of `duration`; returns the exit status.
[[nodiscard]] int runRecorder(const RecordOptions& options, Machine& machine);

} // namespace tarvona::record
