#include "Foundation/AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "Foundation/Format.h"

namespace tarvona {

namespace {

struct Fd {
    int fd;
    ~Fd() { if (fd >= 0) ::close(fd); }
};

std::unexpected<std::string> failure(const char* step)
{
    return std::unexpected(std::string(step) + ": " + std::strerror(errno));
}

} // namespace

std::expected<void, std::string> writeFileAtomically(const std::filesystem::path& file, std::string_view bytes,
                                                     unsigned mode)
{
    const std::filesystem::path dir = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
    std::random_device random;
    const std::filesystem::path tmp = dir / ("." + file.filename().string() + format(".tmp-%08x%08x", random(), random()));
    {
        Fd f{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode)};
        if (f.fd < 0) return failure("open");
        // The mode given to open is filtered by the umask; the caller asked for exactly this one.
        (void)::fchmod(f.fd, mode);
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(f.fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (n == 0) errno = EIO;
                auto err = failure("write");
                ::unlink(tmp.c_str());
                return err;
            }
            done += static_cast<size_t>(n);
        }
        if (::fsync(f.fd) != 0) {
            auto err = failure("fsync");
            ::unlink(tmp.c_str());
            return err;
        }
    }
    if (::rename(tmp.c_str(), file.c_str()) != 0) {
        auto err = failure("rename");
        ::unlink(tmp.c_str());
        return err;
    }
    // Make the rename itself durable; a failure here still leaves a complete file.
    Fd d{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (d.fd >= 0) (void)::fsync(d.fd);
    return {};
}

} // namespace tarvona
