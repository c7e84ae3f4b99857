#include "ExecutableWatch.h"

#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvona {

std::optional<ExecutableStamp> executableStamp(const std::filesystem::path& path)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return ExecutableStamp{static_cast<int64_t>(st.st_ino), static_cast<int64_t>(st.st_size),
                           static_cast<int64_t>(st.st_mtim.tv_sec)};
}

std::optional<std::filesystem::path> runningExecutable()
{
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || p.empty()) return std::nullopt;
    return p;
}

WatchEvents readWatchEvents(std::span<const std::byte> buffer, std::string_view name)
{
    WatchEvents out;
    size_t at = 0;
    while (buffer.size() - at >= sizeof(inotify_event)) {
        inotify_event e;
        std::memcpy(&e, buffer.data() + at, sizeof e);
        const size_t next = at + sizeof e + e.len;
        if (next > buffer.size()) break; // torn: the kernel never does this
        if (e.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_Q_OVERFLOW)) out.watchLost = true;
        if (e.len > 0) {
            const char* text = reinterpret_cast<const char*>(buffer.data() + at + sizeof e);
            if (std::string_view(text, ::strnlen(text, e.len)) == name) out.named = true;
        }
        at = next;
    }
    return out;
}

std::expected<ExecutableWatch, std::string> ExecutableWatch::create(const std::filesystem::path& executable)
{
    UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fd) return std::unexpected(std::string("inotify: ") + std::strerror(errno));
    ExecutableWatch watch(std::move(fd), executable.filename().string());
    // No IN_MODIFY: every write to any file in the folder (a package manager unpacking beside
    // us) would wake the daemon, and a new file at our name is announced by its creation or
    // rename and its closing anyway (the running file itself cannot be written).
    const uint32_t mask = IN_CLOSE_WRITE | IN_ATTRIB | IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                          IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    if (::inotify_add_watch(watch.fd(), executable.parent_path().c_str(), mask) < 0)
        return std::unexpected(executable.parent_path().string() + ": " + std::strerror(errno));
    return watch;
}

WatchEvents ExecutableWatch::drain()
{
    WatchEvents all;
    alignas(inotify_event) std::byte buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const auto e = readWatchEvents(std::span(buffer, static_cast<size_t>(n)), name_);
        all.named |= e.named;
        all.watchLost |= e.watchLost;
    }
    return all;
}

} // namespace tarvona
