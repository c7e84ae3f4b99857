// The daemon's watch on its own executable.
//
// Identity of the file (inode, size, modification time in whole seconds) is taken at start-up.
// A differing or newly readable stamp means the program was replaced and the daemon should make
// way for the new one; an unreadable stamp means "no change" (never restart on a guess).
//
// The file's folder is watched with inotify, so nothing wakes the daemon while nobody touches
// the file: an event naming the file (closed after writing, renamed onto, attributes changed, linked
// or removed) asks the caller to compare stamps a moment later, once the writer is done
// (`kSettleSeconds` after the last event). `create` fails when inotify cannot watch the folder,
// and a watch can end (the folder itself moved away); the caller then compares stamps on a
// timer instead (`kPollSeconds`).
//
// `readWatchEvents` is a pure reading of the kernel's event buffer, tested on literal bytes.
// The watch owns its inotify descriptor; move-only; main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Foundation/FileDescriptor.h"

namespace tarvona {

using ExecutableStamp = std::array<int64_t, 3>; // inode, size, modification time (s)

// The stamp of the file at `path`; absent when it cannot be read.
[[nodiscard]] std::optional<ExecutableStamp> executableStamp(const std::filesystem::path& path);
// The path of the running executable (/proc/self/exe's target); absent when unknown.
[[nodiscard]] std::optional<std::filesystem::path> runningExecutable();

// Whether a stamp taken now says the executable was replaced since `initial` was taken.
[[nodiscard]] inline bool executableReplaced(const std::optional<ExecutableStamp>& initial,
                                             const std::optional<ExecutableStamp>& now)
{
    if (!now) return false;
    return !initial || *initial != *now;
}

// What a buffer of inotify events (struct inotify_event as read(2) returns them) says: whether
// one names `name`, and whether the watch ended (the folder was removed or moved, or the queue
// overflowed), after which only looking at the file again can tell.
struct WatchEvents {
    bool named = false;
    bool watchLost = false;
    bool operator==(const WatchEvents&) const = default;
};
[[nodiscard]] WatchEvents readWatchEvents(std::span<const std::byte> buffer, std::string_view name);

class ExecutableWatch {
public:
    static constexpr double kPollSeconds = 30;    // without inotify
    static constexpr double kSettleSeconds = 1;   // after the last event, before comparing

    // Watches the folder holding `executable`.
    [[nodiscard]] static std::expected<ExecutableWatch, std::string> create(const std::filesystem::path& executable);

    ExecutableWatch(ExecutableWatch&&) noexcept = default;
    ExecutableWatch& operator=(ExecutableWatch&&) = delete;
    ExecutableWatch(const ExecutableWatch&) = delete;

    // The descriptor to wait on (readable when events are queued).
    [[nodiscard]] int fd() const { return fd_.get(); }
    // Reads every queued event: whether one concerns the executable, whether the watch ended.
    [[nodiscard]] WatchEvents drain();

private:
    ExecutableWatch(UniqueFd fd, std::string name) : fd_(std::move(fd)), name_(std::move(name)) {}
    UniqueFd fd_;
    std::string name_;
};

} // namespace tarvona
