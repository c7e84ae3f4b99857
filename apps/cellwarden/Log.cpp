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

void LogLimiter::log(const std::string& line, double now)
{
    std::lock_guard g(lock_);
    // Only the kinds seen lately are kept: a window with nothing suppressed is forgotten.
    if (kinds_.size() > 1024) flushLocked(now);
    Budget& b = kinds_[kindOf(line)];
    if (now - b.windowStart >= window_ || now < b.windowStart) {
        report(b);
        b.windowStart = now;
        b.used = 0;
    }
    if (b.used < burst_) {
        ++b.used;
        sink_(line);
        return;
    }
    if (b.suppressed++ == 0) b.example = line;
}

void LogLimiter::flush(double now)
{
    std::lock_guard g(lock_);
    flushLocked(now);
}

void LogLimiter::flushLocked(double now)
{
    for (auto it = kinds_.begin(); it != kinds_.end();) {
        Budget& b = it->second;
        if (now - b.windowStart >= window_ || now < b.windowStart) {
            report(b);
            it = kinds_.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace tarvona
