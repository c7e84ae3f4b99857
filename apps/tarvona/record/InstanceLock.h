// One recorder per user: an exclusive flock on a lock file, held for the life of the process
// (the kernel lets go when the process ends, however it ends). The file holds the owner's pid
// so that a second recorder can say who holds it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "Foundation/FileDescriptor.h"

namespace tarvona::record {

class InstanceLock {
public:
    // Takes the lock at `file` (making its folder); the error says why not, naming the holder.
    [[nodiscard]] static std::expected<InstanceLock, std::string> acquire(const std::filesystem::path& file);
    // $XDG_RUNTIME_DIR/tarvona-record.lock when the runtime folder is given, else
    // `fallbackFolder`/record.lock.
    [[nodiscard]] static std::filesystem::path defaultPath(const std::string& xdgRuntimeDir,
                                                           const std::filesystem::path& fallbackFolder);

    InstanceLock(InstanceLock&&) noexcept = default;
    InstanceLock& operator=(InstanceLock&&) = delete;
    InstanceLock(const InstanceLock&) = delete;

private:
    explicit InstanceLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_; // the lock lasts as long as the descriptor
};

} // namespace tarvona::record
