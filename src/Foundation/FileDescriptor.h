// UniqueFd: the one owner of an OS file descriptor (file, socket, pipe, epoll, eventfd...).
//
// Move-only; the descriptor is closed when the owner is destroyed or reset. A negative value
// means "no descriptor". `release()` hands the number to another owner (sd-event, sd-bus, a C
// handle). Failures: a failed close is neither reported nor retried, EINTR included: on Linux
// close always releases the number, and a retry could close one another thread was just given.
// Thread rules: those of an int. One thread at a time changes an owner; closing a descriptor
// that another thread may still be polling is the caller's sequencing to get right.
// Header-only, so that sources compiled on their own into other libraries need nothing more.
#pragma once

#include <unistd.h>
#include <utility>

namespace tarvona {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    [[nodiscard]] int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    [[nodiscard]] int release() { return std::exchange(fd_, -1); }
    // Closes the descriptor held (if any), then holds `fd`.
    void reset(int fd = -1) noexcept
    {
        const int old = std::exchange(fd_, fd);
        if (old >= 0 && old != fd) (void)::close(old);
    }

private:
    int fd_ = -1;
};

} // namespace tarvona
