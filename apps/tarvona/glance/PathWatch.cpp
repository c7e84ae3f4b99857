/*
 * Watches for a file appearing or changing through one nonblocking inotify descriptor that the run
 * loop reports as readable. The constructor opens the descriptor, has the loop call drain() when
 * it is readable, and arms a watch on the deepest existing folder on the file's path. drain()
 * reads every queued event and decides whether any concerns the file or a folder on its way. It
 * re-arms when the watched folder goes away or a deeper one appears, then calls the callback at
 * most once per batch.
 */
#include "glance/PathWatch.h"

#include <array>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

namespace tarvona::desktop {

namespace {

constexpr uint32_t kFileEvents = IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE | IN_MOVED_FROM;
constexpr uint32_t kSelfEvents = IN_DELETE_SELF | IN_MOVE_SELF;

} // namespace

PathWatch::PathWatch(RunLoop& loop, std::filesystem::path file, std::function<void()> changed)
    : file_(std::move(file).lexically_normal()), changed_(std::move(changed)),
      fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK))
{
    // When the descriptor could not be made, no source or watch is set up, so watch_ stays -1 and
    // watching() reports false.
    if (!fd_) return;
    source_ = loop.onReadable(fd_.get(), [this](uint32_t) { drain(); });
    arm();
}

void PathWatch::arm()
{
    if (watch_ >= 0) ::inotify_rm_watch(fd_.get(), watch_);
    watch_ = -1;
    std::error_code ec;
    // The deepest folder on the way that exists.
    std::filesystem::path folder = file_.parent_path();
    while (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
        // The root is its own parent, so the walk stops there instead of looping forever.
        if (folder == folder.parent_path()) break;
        folder = folder.parent_path();
    }
    // A relative path whose folders do not exist walks up to an empty path. For example, "a/b/f"
    // with no "a" ends up watching the current directory.
    if (folder.empty()) folder = ".";
    watch_ = ::inotify_add_watch(fd_.get(), folder.c_str(), kFileEvents | kSelfEvents | IN_ONLYDIR);
    watched_ = folder;
}

void PathWatch::drain()
{
    alignas(inotify_event) std::array<char, 4096> buf;
    bool relevant = false, rearm = false;
    for (;;) {
        const ssize_t n = ::read(fd_.get(), buf.data(), buf.size());
        if (n <= 0) break;
        for (ssize_t off = 0; off < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf.data() + off);
            off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            // Events still queued for an earlier watch are skipped, including the IN_IGNORED that
            // inotify_rm_watch in arm() produces for the old descriptor.
            if (e->wd != watch_) continue;
            if (e->mask & (kSelfEvents | IN_IGNORED)) {
                rearm = relevant = true;
                continue;
            }
            if (e->len == 0) continue;
            const std::filesystem::path child = watched_ / e->name;
            // For /run/x/s with /run/x watched, only an event named "s" counts. With /run watched,
            // only a creation or move-in of "x" counts, and it re-arms one level deeper.
            if (watched_ == file_.parent_path()) {
                if (child == file_) relevant = true;
            } else if (file_.native().starts_with(child.native() + "/") && (e->mask & (IN_CREATE | IN_MOVED_TO))) {
                rearm = relevant = true; // a folder on the way appeared
            }
        }
    }
    // The watch is re-armed before the callback runs, so a change made after the callback reads
    // again is still caught.
    if (rearm) arm();
    if (relevant && changed_) changed_();
}

} // namespace tarvona::desktop
