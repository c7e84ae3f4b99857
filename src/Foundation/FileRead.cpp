/*
 * Opens the path without blocking and checks that it is a regular file within the bound. It then
 * reads the file to end-of-file in 16 KiB chunks. Any failure along the way gives nullopt.
 */
#include "Foundation/FileRead.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Foundation/FileDescriptor.h"

namespace tarvona {

std::optional<std::string> readFileBounded(const std::filesystem::path& file, size_t maxBytes, FileRead options)
{
    // O_NONBLOCK keeps open from waiting on a FIFO, and O_NOFOLLOW makes a final symbolic link
    // fail the open.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (options.followSymlinks ? 0 : O_NOFOLLOW);
    const UniqueFd owner(::open(file.c_str(), flags));
    if (!owner) return std::nullopt;
    const int fd = owner.get();
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // Checked before reading, so an oversized file is refused without reading any of it.
    if (st.st_size < 0 || static_cast<size_t>(st.st_size) > maxBytes) return std::nullopt;
    std::string bytes;
    bytes.reserve(static_cast<size_t>(st.st_size));
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        bytes.append(buf, static_cast<size_t>(n));
        if (bytes.size() > maxBytes) return std::nullopt; // grew while being read
    }
    return bytes;
}

} // namespace tarvona
