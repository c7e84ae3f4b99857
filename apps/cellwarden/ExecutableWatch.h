// The daemon's watch on its own executable: identity of the file (inode, size, modification
// time in whole seconds) taken at start-up and compared every 30 seconds. A differing or newly
// readable stamp means the program was replaced and the daemon should make way for the new one.
// An unreadable stamp means "no change" (never restart on a guess). Pure apart from stat(2).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>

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

} // namespace tarvona
