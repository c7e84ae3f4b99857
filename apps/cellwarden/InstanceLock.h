// InstanceLock: one daemon per machine.
//
// An exclusive, non-blocking flock(2) on a lock file in the runtime folder beside the client
// socket ("<service>.lock"), taken before the SMC is touched and held until the process ends
// (the kernel drops it however the process ends, so a crashed daemon never leaves it behind).
// The holder writes its pid into the file, so a second daemon can say who holds it. The lock
// covers the socket too: whoever holds it may replace a socket file left by a daemon that is
// gone, and nobody else may touch it.
//
// Failures: `acquire` says why (the folder or file cannot be made, or another process holds
// the lock, with its pid when readable). Owns its file descriptor; move-only; one thread.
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
    struct Held {
        std::optional<pid_t> holder; // the pid written by the holder, when readable
    };
    struct Error {
        std::optional<Held> held; // set when another process holds the lock
        std::string message;      // for the log
    };

    [[nodiscard]] static std::expected<InstanceLock, Error> acquire(const std::filesystem::path& file);
    // The lock file beside the socket at `socket`.
    [[nodiscard]] static std::filesystem::path besideSocket(const std::filesystem::path& socket);

    InstanceLock(InstanceLock&&) noexcept = default;
    InstanceLock& operator=(InstanceLock&&) = delete;
    InstanceLock(const InstanceLock&) = delete;

private:
    explicit InstanceLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_; // the lock lasts as long as the descriptor
};

} // namespace tarvona
