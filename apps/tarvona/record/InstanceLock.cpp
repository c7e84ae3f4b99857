/*
 * Takes a per-user exclusive flock on a lock file and writes the holder's pid into it, which a
 * second caller reads back for its error message. The returned InstanceLock owns the descriptor,
 * so the lock lasts as long as it does.
 */
#include "record/InstanceLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace tarvona::record {

std::filesystem::path InstanceLock::defaultPath(const std::string& xdgRuntimeDir, const std::filesystem::path& fallbackFolder)
{
    // An empty runtime folder counts as none given.
    if (!xdgRuntimeDir.empty()) return std::filesystem::path(xdgRuntimeDir) / "tarvona-record.lock";
    return fallbackFolder / "record.lock";
}

std::expected<InstanceLock, std::string> InstanceLock::acquire(const std::filesystem::path& file)
{
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    // O_NOFOLLOW refuses a symbolic link at the lock path; O_CLOEXEC keeps the descriptor out of
    // any program this process execs.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected("cannot open the lock file " + file.string() + ": " + std::strerror(errno));
    // Wrapped before flock so every early return below closes the descriptor.
    InstanceLock lock{UniqueFd(fd)};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        if (e != EWOULDBLOCK) return std::unexpected("cannot lock " + file.string() + ": " + std::strerror(e));
        char buffer[32] = {};
        // Only the leading digits of at most 31 bytes are kept, so an empty or garbled file gives
        // a message without a pid.
        const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
        std::string holder;
        if (n > 0) {
            for (ssize_t i = 0; i < n && buffer[i] >= '0' && buffer[i] <= '9'; ++i) holder += buffer[i];
        }
        return std::unexpected("another recorder is already running for this user" +
                               (holder.empty() ? std::string() : " (pid " + holder + ")") + "; it holds " + file.string());
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Truncating first keeps a shorter pid from leaving digits of a longer earlier one; a failed
    // write costs only the pid in a second recorder's message.
    if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, pid.data(), pid.size(), 0);
    return lock;
}

} // namespace tarvona::record
