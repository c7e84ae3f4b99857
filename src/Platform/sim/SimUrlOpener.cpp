/*
 * Records each URL as a line of the machine's opened-urls log instead of opening it. A URL with a
 * line break fails as openFailed, and any folder, open or write error fails as recordFailed.
 */
#include "Platform/sim/SimUrlOpener.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "Foundation/FileDescriptor.h"

namespace tarvona {

SimUrlOpener::SimUrlOpener(std::filesystem::path machineRoot) : root_(std::move(machineRoot)) {}

std::filesystem::path SimUrlOpener::logFile(const std::filesystem::path& machineRoot)
{
    return machineRoot / ".vmac" / "opened-urls.log";
}

std::expected<void, UrlOpener::Error> SimUrlOpener::open(const std::string& url)
{
    // A line break inside the URL would forge a second entry.
    if (url.find_first_of("\r\n") != std::string::npos) return std::unexpected(Error::openFailed);
    const auto file = logFile(root_);
    std::error_code ec;
    // The error_code overload reports a failure without throwing. A folder that already exists
    // passes.
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return std::unexpected(Error::recordFailed);
    // O_APPEND puts the line at the current end of the file; 0644 applies only when the file is
    // created.
    const UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (!fd) return std::unexpected(Error::recordFailed);
    const std::string line = url + "\n";
    ssize_t n;
    // A write interrupted by a signal is retried.
    do n = ::write(fd.get(), line.data(), line.size());
    while (n < 0 && errno == EINTR);
    // A short write is reported as recordFailed.
    if (n != static_cast<ssize_t>(line.size())) return std::unexpected(Error::recordFailed);
    return {};
}

} // namespace tarvona
