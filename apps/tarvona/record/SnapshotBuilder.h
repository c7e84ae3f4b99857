// The widget snapshot from what the recorder knows: the last battery reading, the system's
// power, the last minute's applications, the daemon's settings, today's charge history and
// the first insight. A pure function, plus the rule for when a new snapshot is worth writing.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "BatteryCore/Battery/BatterySnapshot.h"
#include "BatteryCore/Processes/ProcessSampler.h"
#include "BatteryCore/Storage/HistoryRecords.h"
#include "TarvonaShared/WidgetSnapshot.h"

namespace tarvona::record {

struct SnapshotInput {
    Date now;
    BatterySnapshot battery;
    std::optional<double> systemWatts;
    std::vector<AppUsage> apps;               // heaviest first (name and watts are used)
    std::map<std::string, std::string> icons; // app name -> icon file name in the icons folder
    int64_t limit = 100;                      // the daemon's; 100 without one
    bool adapterCut = false;                  // the daemon holds the adapter off
    std::vector<PowerSample> history;         // the day's minutes, oldest first
    std::optional<std::string> insight;
};

// At most this many apps and history points go into a snapshot.
inline constexpr size_t kSnapshotApps = 3;
inline constexpr size_t kSnapshotPoints = 96;
// A snapshot is rewritten at least this often (machine time), even when nothing changed.
inline constexpr double kSnapshotMaxAge = 300;

[[nodiscard]] WidgetSnapshot buildSnapshot(const SnapshotInput& input);

// Whether `next` should replace the snapshot written last (at `lastWritten`).
[[nodiscard]] bool shouldWrite(const std::optional<WidgetSnapshot>& last, const WidgetSnapshot& next);

// "On battery · 5 h 20 m left", "Charging · 40 m to 80%", "Held at 80%", ...
[[nodiscard]] std::string statusText(WidgetSnapshot::Mode mode, int64_t percent, int64_t limit,
                                     std::optional<int64_t> minutesLeft);

} // namespace tarvona::record
