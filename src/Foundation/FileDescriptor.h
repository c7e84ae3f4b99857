// UniqueFd: the one owner of an OS file descriptor (file, socket, pipe, epoll, eventfd...).
//
// Move-only; the descriptor is closed when the owner is destroyed or reset. A failed close is
// not reported and not retried, EINTR included: on Linux close always releases the number, and
// retrying could close a descriptor another thread has just been given. A negative value means
// "no descriptor". `release()` hands the number to another owner (sd-event, sd-bus...).
// Thread rules: like an int; one owner per thread at a time, and closing a descriptor another
// thread may still be using is the caller's sequencing to get right.
#pragma once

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
    void reset(int fd = -1) noexcept;

private:
    int fd_ = -1;
};

} // namespace tarvona
