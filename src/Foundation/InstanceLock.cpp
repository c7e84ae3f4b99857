/*
 * Takes a per-kind lock with flock on a lock file and, on success, records the caller's pid in it.
 * When another process holds the lock, reads the holder's pid back from the file. pidIn is the
 * parser for that text.
 */
#include "Foundation/InstanceLock.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tarvona {

std::optional<pid_t> InstanceLock::pidIn(std::string_view text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    long long v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || p != text.data() + text.size() || v <= 0 || v > 0x7fffffff) return std::nullopt;
    return static_cast<pid_t>(v);
}

std::expected<InstanceLock, InstanceLock::Error> InstanceLock::acquire(const std::filesystem::path& file, mode_t mode)
{
    std::error_code ec;
    // Errors are ignored here, since a missing folder shows up as the open's failure.
    std::filesystem::create_directories(file.parent_path(), ec);
    // No O_TRUNC: the holder's pid must survive another process's attempt.
    UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, mode));
    if (!fd) return std::unexpected(Error{false, std::nullopt, file.string() + ": " + std::strerror(errno)});
    int rc;
    do rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        if (errno != EWOULDBLOCK) return std::unexpected(Error{false, std::nullopt, file.string() + ": " + std::strerror(errno)});
        char buffer[32] = {};
        const ssize_t n = ::pread(fd.get(), buffer, sizeof buffer - 1, 0);
        return std::unexpected(Error{true, n > 0 ? pidIn(std::string_view(buffer, static_cast<size_t>(n))) : std::nullopt, {}});
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Truncating before writing means a shorter pid leaves no digits of an older, longer one
    // behind. Write failures are ignored.
    if (::ftruncate(fd.get(), 0) == 0) (void)!::pwrite(fd.get(), pid.data(), pid.size(), 0);
    return InstanceLock(std::move(fd));
}

} // namespace tarvona
