/*
 * Takes the one-daemon lock by creating or opening the lock file, trying an exclusive non-blocking
 * flock on it, and then writing the winner's pid into it; a loser reads that pid back so its error
 * can name the holder.
 */
#include "InstanceLock.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "Foundation/FileRead.h"

namespace tarvona {

namespace {

// Trailing newlines and spaces are trimmed and the rest must be one positive number up to
// 0x7fffffff: "4211\n" gives 4211, while "", "12a" or "0" give nothing.
std::optional<pid_t> pidIn(const std::string& text)
{
    long long v = 0;
    const char* end = text.data() + text.size();
    while (end > text.data() && (end[-1] == '\n' || end[-1] == ' ')) --end;
    auto [p, ec] = std::from_chars(text.data(), end, v);
    if (ec != std::errc() || p != end || v <= 0 || v > 0x7fffffff) return std::nullopt;
    return static_cast<pid_t>(v);
}

} // namespace

std::filesystem::path InstanceLock::besideSocket(const std::filesystem::path& socket)
{
    return socket.parent_path() / (socket.stem().string() + ".lock");
}

std::expected<InstanceLock, InstanceLock::Error> InstanceLock::acquire(const std::filesystem::path& file)
{
    std::error_code ec;
    // The error is ignored here, because a missing folder makes the open below fail with its own
    // message.
    std::filesystem::create_directories(file.parent_path(), ec);
    // No O_TRUNC: the holder's pid must survive a second daemon's attempt.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0) return std::unexpected(Error{std::nullopt, file.string() + ": " + std::strerror(errno)});
    // From here the lock owns the descriptor, so every early return closes it.
    InstanceLock lock{UniqueFd(fd)};
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        if (errno != EWOULDBLOCK) return std::unexpected(Error{std::nullopt, file.string() + ": " + std::strerror(errno)});
        Held held{std::nullopt};
        if (auto text = readFileBounded(file, 64)) held.holder = pidIn(*text);
        return std::unexpected(Error{held, "another cellwarden is running" +
                                               (held.holder ? " (pid " + std::to_string(*held.holder) + ")" : std::string()) +
                                               "; it holds " + file.string()});
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    // The file is emptied only after the flock is held, so only the holder replaces the old pid; a
    // failed write merely leaves the pid unknown to a second daemon.
    if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, pid.data(), pid.size(), 0);
    return lock;
}

} // namespace tarvona
