#include "BatteryCore/Processes/ProcfsFile.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace tarvona::procfs {

UniqueFd openAt(int folder, const char* relativePath)
{
    return UniqueFd(::openat(folder, relativePath, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
}

std::optional<std::string_view> readFrom(int fd, std::span<char> buffer)
{
    // One read: procfs hands over the whole of one of these files at once, and a regular file
    // that is shorter than the buffer comes back whole too.
    for (;;) {
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (static_cast<size_t>(n) >= buffer.size()) {
            errno = EFBIG;
            return std::nullopt; // as long as the buffer, or longer
        }
        return std::string_view(buffer.data(), static_cast<size_t>(n));
    }
}

std::optional<std::string_view> readAt(int folder, const char* relativePath, std::span<char> buffer)
{
    const UniqueFd fd = openAt(folder, relativePath);
    if (!fd) return std::nullopt;
    return readFrom(fd.get(), buffer);
}

std::optional<std::string_view> readHeadAt(int folder, const char* relativePath, std::span<char> buffer)
{
    const UniqueFd fd = openAt(folder, relativePath);
    if (!fd) return std::nullopt;
    for (;;) {
        const ssize_t n = ::pread(fd.get(), buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        return std::string_view(buffer.data(), static_cast<size_t>(n));
    }
}

bool isProcfs(int folder)
{
    struct statfs fs {};
    return ::fstatfs(folder, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

} // namespace tarvona::procfs
