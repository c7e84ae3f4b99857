#include "Log.h"

#include <cerrno>
#include <unistd.h>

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

} // namespace tarvona
