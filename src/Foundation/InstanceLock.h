// InstanceLock: one process of a kind at a time (the daemon per machine, the recorder per
// user), held for the life of the process.
//
// An exclusive, non-blocking flock(2) on a lock file (its folder made when missing), retried
// when a signal interrupts it; the kernel lets go when the process ends, however it ends, so a
// crashed holder never leaves it behind. The holder writes its pid into the file (never
// truncated by someone who fails to take the lock), so the next one can say who holds it. The
// file is opened without following a symbolic link and made with the mode given.
//
// Failures: another process holds the lock (`held`, with its pid when the file names one), or
// the folder or file cannot be made or locked (`message`, for the log). Owns its descriptor;
// move-only; one thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

#include "Foundation/FileDescriptor.h"

namespace tarvona {

class InstanceLock {
public:
    struct Error {
        bool held = false;           // another process holds the lock
        std::optional<pid_t> holder; // its pid, when it wrote one
        std::string message;         // what failed otherwise ("/run/x.lock: Permission denied")
    };

    [[nodiscard]] static std::expected<InstanceLock, Error> acquire(const std::filesystem::path& file, mode_t mode = 0644);
    // The holder's pid as a lock file states it: decimal digits and a newline; absent otherwise.
    [[nodiscard]] static std::optional<pid_t> pidIn(std::string_view text);

    InstanceLock(InstanceLock&&) noexcept = default;
    InstanceLock& operator=(InstanceLock&&) = delete;
    InstanceLock(const InstanceLock&) = delete;

private:
    explicit InstanceLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_; // the lock lasts as long as the descriptor
};

} // namespace tarvona
