// The recorder's decisions, apart from the loop that carries them out: which clock it runs on,
// when the next reading is taken (and that none is taken of a moment that has not come yet),
// what counts as a clock jump, what is taken before a sleep and after a wake, when the periodic
// chores fall due, and which application counts as draining the battery.
//
// Pure: every input is explicit (times are the recorder's clock unless said otherwise), no
// failure paths beyond the plain outputs. Any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "BatteryCore/Alerts/AlertEngine.h"
#include "Foundation/Date.h"

namespace tarvona::record {

constexpr double kFlushInterval = 60;      // one history row per minute
constexpr double kTickInterval = 10;       // machine seconds between readings
constexpr double kClockJump = 30;          // s of wall clock unexplained by the monotonic clock
constexpr double kRunawayWatts = 2.5;      // an app averaging this over kRunawaySpan drains the battery
constexpr double kRunawaySpan = 600;       // s
constexpr double kTopAppsSpan = 600;       // s of history behind the widget's app list

// ---- the clock ------------------------------------------------------------------------------

struct ClockPlan {
    bool wall = true;                 // the wall clock itself (normal speed)
    Date start;                       // otherwise: the machine time at the moment the clock begins
    std::optional<std::string> refusal; // set when this run cannot be recorded honestly
};

// A machine running faster than real time would record minutes that have not happened yet
// if its clock began at the present: it begins `duration` earlier instead, so the recording ends
// now; without a duration it has no honest start, and is refused. A slower machine starts at the
// present (or `duration` earlier with `endNow`), and a normal one runs on the wall clock.
[[nodiscard]] ClockPlan planClock(double speed, std::optional<double> duration, bool endNow, Date present);

// ---- readings ---------------------------------------------------------------------------------

struct Reading {
    enum class Kind { read, wait, finish };
    Kind kind = Kind::wait;
    Date at;          // read: the moment the reading stands for
    double wait = 0;  // wait: machine seconds until it is due
    bool operator==(const Reading&) const = default;
};

// On a sped-up machine readings are taken at exact steps of its time; `step` is the next one.
// A timer may fire before the step is due (its base is the loop's last wake-up, not the
// present), so a step still ahead of `now` waits: a reading never stands for a moment that has
// not come. `end`: the moment the recording stops, if it has one.
[[nodiscard]] Reading steppedReading(Date step, Date now, std::optional<Date> end);
// The step after a reading at `step`, never past `end`.
[[nodiscard]] Date followingStep(Date step, std::optional<Date> end);

// At normal speed the reading stands for the present itself.
[[nodiscard]] Reading wallReading(Date now, std::optional<Date> end);
// Seconds until the next reading at normal speed: the usual cadence, or just after the open
// window falls due, or just after the end.
[[nodiscard]] double wallDelay(Date now, std::optional<Date> windowStart, std::optional<Date> end);

// The steps not yet taken up to a sleep at `sleepAt`: they lie before it, so they are taken
// then instead of being lost to the sleep (a loaded machine leaves readings behind its time).
[[nodiscard]] std::vector<Date> stepsBeforeSleep(Date step, Date sleepAt, std::optional<Date> end);
// The next step after waking at `wokeAt`: from the moment of waking (a whole second, so window
// arithmetic stays exact), never back to a step already passed.
[[nodiscard]] Date stepAfterWake(Date step, Date wokeAt);

// ---- the wall clock -----------------------------------------------------------------------------

struct ClockMark {
    Date wall;          // the wall clock
    double monotonic;   // the monotonic clock, s
};

// Seconds the wall clock moved that the monotonic clock did not see between two readings
// (the clock was set, or the machine slept unannounced), when that is a jump: more than
// kClockJump either way, or any step backwards. Absent: no jump.
[[nodiscard]] std::optional<double> clockJump(const ClockMark& before, const ClockMark& now);

// ---- chores -----------------------------------------------------------------------------------

// Whether a chore done `every` seconds is due again; a clock that went back makes it due, so a
// chore never waits for the clock to catch up with where it was.
[[nodiscard]] bool due(std::optional<Date> last, Date now, double every);

// Whether to ask the daemon for its settings after a flush (they feed the flush's alerts and
// snapshot): at most every kDaemonEvery real seconds, and never on a timer of its own, so the
// recorder wakes once per reading. `lastAsk`, `now`: the monotonic clock, s.
constexpr double kDaemonEvery = 15;
[[nodiscard]] bool daemonAskDue(std::optional<double> lastAsk, double now);

// The span of history behind the widget's app list: what has been recorded, between one minute
// and ten.
[[nodiscard]] double topAppsSpan(Date begin, Date now);

// ---- the draining application ---------------------------------------------------------------------

// The heaviest application of the last kRunawaySpan seconds (its energy in that span, J) counts
// as draining the battery when it averaged kRunawayWatts or more.
[[nodiscard]] std::optional<AlertInput::Runaway> runawayApp(const std::optional<std::string>& app, double joules);

} // namespace tarvona::record
