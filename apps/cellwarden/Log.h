// The daemon's log: one line per event on standard error.
//
// A line is "[" + the time in ISO 8601, UTC, whole seconds, suffix Z + "] " + message + "\n",
// written with a single write(2) so lines from the IPC thread and the main thread never
// interleave. Where standard error goes is the service manager's business. Thread-safe;
// a failed write is dropped (there is nowhere else to report it).
//
// `LogLimiter` keeps lines that outsiders can provoke (a loop of refused connections) from
// flooding the log: per kind of line, at most `burst` lines in each window of `window` seconds;
// the rest are counted, and the count is logged ("suppressed 1234 lines like: ...") when the
// window has passed, at the next line of that kind or at the next `flush`. Nothing needs a
// timer while nothing is left out: `log` says when a line starts a count (the owner then arranges
// a `flush` at that time), and `nextFlush` when the earliest count falls due, so an idle daemon
// never wakes for the limiter. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Foundation/Date.h"

namespace tarvona {

[[nodiscard]] std::string logLine(Date now, std::string_view message);
void log(std::string_view message);

class LogLimiter {
public:
    using Sink = std::function<void(const std::string& line)>;
    LogLimiter(Sink sink, size_t burst = 20, double window = 10) : sink_(std::move(sink)), burst_(burst), window_(window) {}

    // Logs `line` unless its kind has had its share of this window. `now` in seconds. When this
    // line is the first one left out of its window: the time at which `flush` will report it.
    std::optional<double> log(const std::string& line, double now);
    // Reports what was suppressed in windows that have ended.
    void flush(double now);
    // When the earliest window holding left-out lines ends; absent while nothing is left out.
    [[nodiscard]] std::optional<double> nextFlush();
    // Lines of one kind share a budget: the text before its first digit (so "refused client pid
    // 42: no signature" and "... pid 43: ..." are one kind).
    [[nodiscard]] static std::string kindOf(std::string_view line);

private:
    struct Budget {
        double windowStart = 0;
        size_t used = 0;
        uint64_t suppressed = 0;
        std::string example;
    };
    void report(Budget& b);
    void flushLocked(double now);
    Sink sink_;
    size_t burst_;
    double window_;
    std::mutex lock_;
    std::map<std::string, Budget> kinds_;
};

} // namespace tarvona
