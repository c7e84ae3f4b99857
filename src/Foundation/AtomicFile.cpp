/*
 * Replaces a file's contents in one step. writeFileAtomically first refuses, for root, a folder
 * that others could rearrange. It then clears temporaries that dead writers of the same target
 * left behind, writes the bytes to a new uniquely named temporary beside the target, and renames
 * that temporary over the target. removeStaleTemporaries reads the pid from each temporary's name
 * and deletes only those whose process no longer exists. Each failure comes back as a step name
 * followed by the strerror text.
 */
#include "Foundation/AtomicFile.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "Foundation/FileDescriptor.h"
#include "Foundation/Format.h"

namespace tarvona {

namespace {

// Reads errno when called, so every caller builds its error before the cleanup unlink can
// overwrite errno.
std::unexpected<std::string> failure(const char* step)
{
    return std::unexpected(std::string(step) + ": " + std::strerror(errno));
}

std::string temporaryPrefix(const std::filesystem::path& file) { return "." + file.filename().string() + ".tmp-"; }

// Root must not write where another user can swap the folder's entries.
std::expected<void, std::string> folderIsSafe(const std::filesystem::path& dir)
{
    if (::geteuid() != 0) return {};
    struct stat st{};
    if (::stat(dir.c_str(), &st) != 0) return {}; // opening the temporary will say what is wrong
    if (st.st_uid != 0) return std::unexpected(dir.string() + ": folder owned by another user");
    // A folder writable by group or others passes only with the sticky bit set, because then other
    // users cannot remove or rename entries they do not own.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX))
        return std::unexpected(dir.string() + ": folder writable by other users");
    return {};
}

} // namespace

size_t removeStaleTemporaries(const std::filesystem::path& file)
{
    const std::filesystem::path dir = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
    const std::string prefix = temporaryPrefix(file);
    size_t removed = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        // ".<name>.tmp-<pid>-<random>": the writer's pid, then its own random part.
        const char* begin = name.data() + prefix.size();
        const char* end = name.data() + name.size();
        long pid = 0;
        auto [p, err] = std::from_chars(begin, end, pid);
        if (err != std::errc() || p == end || *p != '-' || pid <= 0) continue;
        // Signal 0 only probes for the process. A live process, or EPERM for another user's
        // process, keeps the file; only ESRCH proves that the writer is gone.
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue; // its writer may be at work
        if (::unlink(entry.path().c_str()) == 0) ++removed;
    }
    return removed;
}

std::expected<void, std::string> writeFileAtomically(const std::filesystem::path& file, std::string_view bytes,
                                                     unsigned mode, Durability durability)
{
    const std::filesystem::path dir = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
    if (auto safe = folderIsSafe(dir); !safe) return safe;
    removeStaleTemporaries(file);
    std::random_device random;
    const std::filesystem::path tmp =
        dir / (temporaryPrefix(file) + format("%d-%08x%08x", static_cast<int>(::getpid()), random(), random()));
    {
        UniqueFd f(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (!f) return failure("open");
        // The mode given to open is filtered by the umask; the caller asked for exactly this one.
        (void)::fchmod(f.get(), mode);
        size_t done = 0;
        // write may take fewer bytes than asked, so the loop advances by what each call accepted
        // and retries on EINTR. A zero return is reported as EIO so that the error text is not
        // stale.
        while (done < bytes.size()) {
            const ssize_t n = ::write(f.get(), bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (n == 0) errno = EIO;
                auto err = failure("write");
                ::unlink(tmp.c_str());
                return err;
            }
            done += static_cast<size_t>(n);
        }
        if (durability == Durability::durable && ::fsync(f.get()) != 0) {
            auto err = failure("fsync");
            ::unlink(tmp.c_str());
            return err;
        }
    }
    // The temporary's descriptor is closed by the scope above. The rename then swaps the whole
    // file in, so readers see either the old contents or the new.
    if (::rename(tmp.c_str(), file.c_str()) != 0) {
        auto err = failure("rename");
        ::unlink(tmp.c_str());
        return err;
    }
    if (durability == Durability::replaced) return {};
    // Make the rename itself durable; a failure here still leaves a complete file.
    UniqueFd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d) (void)::fsync(d.get());
    return {};
}

} // namespace tarvona
