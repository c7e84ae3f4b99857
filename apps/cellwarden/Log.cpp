/*
 * Writes timestamped lines to stderr and rate-limits lines by kind, the text before their first
 * digit. Each kind may log `burst_` lines per `window_`; later lines in that window are only
 * counted, and the count is reported once the window has passed. That happens when the kind logs
 * again, on `flush`, or when the table grows past 1024 kinds. `log` returns when a count falls
 * due, and `nextFlush` returns the earliest such time, so a caller can time the next `flush`. A
 * mutex guards the table.
 */
#include "Log.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <unistd.h>

#include "Foundation/Format.h"

namespace tarvona {

std::string logLine(Date now, std::string_view message)
{
    std::string line;
    line.reserve(message.size() + 24);
    line += '[';
    line += now.iso8601();
    line += "] ";
    line += message;
    line += '\n';
    return line;
}

void log(std::string_view message)
{
    const std::string line = logLine(Date::now(), message);
    ssize_t n;
    do {
        n = ::write(STDERR_FILENO, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
}

// "peer 4211 refused" and "peer 17 refused" share the kind "peer ", while a line without digits is
// a kind of its own.
std::string LogLimiter::kindOf(std::string_view line)
{
    const auto digit = std::find_if(line.begin(), line.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    return std::string(line.begin(), digit);
}

void LogLimiter::report(Budget& b)
{
    if (b.suppressed > 0)
        sink_(format("suppressed %llu lines like: %s", static_cast<unsigned long long>(b.suppressed), b.example.c_str()));
    b.suppressed = 0;
}

std::optional<double> LogLimiter::log(const std::string& line, double now)
{
    std::lock_guard g(lock_);
    // Only the kinds seen lately are kept: a window with nothing suppressed is forgotten.
    if (kinds_.size() > 1024) flushLocked(now);
    // A kind's first window starts with its first line, whatever the clock's origin.
    Budget& b = kinds_.try_emplace(kindOf(line), Budget{now}).first->second;
    // A clock that went back (now before the window's start) also starts a new window, so a kind
    // is never kept silent for a long stretch.
    if (now - b.windowStart >= window_ || now < b.windowStart) {
        report(b);
        b.windowStart = now;
        b.used = 0;
    }
    if (b.used < burst_) {
        ++b.used;
        sink_(line);
        return std::nullopt;
    }
    // Only the first suppressed line in a window returns a due time, so the caller arms one timer
    // per window; later ones only add to the count.
    if (b.suppressed++ > 0) return std::nullopt;
    b.example = line;
    return b.windowStart + window_;
}

void LogLimiter::flush(double now)
{
    std::lock_guard g(lock_);
    flushLocked(now);
}

std::optional<double> LogLimiter::nextFlush()
{
    std::lock_guard g(lock_);
    std::optional<double> due;
    for (const auto& [kind, b] : kinds_)
        if (b.suppressed > 0 && (!due || b.windowStart + window_ < *due)) due = b.windowStart + window_;
    return due;
}

void LogLimiter::flushLocked(double now)
{
    for (auto it = kinds_.begin(); it != kinds_.end();) {
        Budget& b = it->second;
        // Kinds whose window has passed are reported and dropped; those still inside it,
        // suppressed or not, stay.
        if (now - b.windowStart >= window_ || now < b.windowStart) {
            report(b);
            it = kinds_.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace tarvona
