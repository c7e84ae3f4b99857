/*
 * Serves SMC calls over the virtual Mac's socket using the binary SMC1 framing. open() gives each
 * caller its own connection, keyed by a counter. call() sends a request through exchange(); if the
 * machine closed the socket, it reopens once and repeats the request. markLost() and reopen()
 * share the lost_ flag and the back-off; each bumps a counter and signals the notices_ eventfd.
 * takeNotices() turns counter changes since its last call into log lines.
 */
#include "Platform/sim/VirtualMacSMC.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Foundation/Format.h"
#include "Platform/sim/VirtualMac.h"

namespace tarvona {

namespace {

constexpr int64_t kSecond = 1'000'000'000;
constexpr int64_t kFirstBackoff = kSecond;
constexpr int64_t kMaxBackoff = 60 * kSecond;
constexpr auto kTimeout = std::chrono::seconds(5);

// Nanoseconds from an unspecified start; only differences and comparisons with nextAttempt_ are
// used.
int64_t monotonicNow()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * kSecond + ts.tv_nsec;
}

// These errors mean the peer closed the connection. Any other error is treated as a failed
// exchange on a live machine.
bool connectionGone(int e) { return e == EPIPE || e == ECONNRESET || e == ENOTCONN; }

} // namespace

VirtualMacSMC::VirtualMacSMC(std::filesystem::path root)
    : root_(std::move(root)), notices_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), backoff_(kFirstBackoff)
{
}

VirtualMacSMC::~VirtualMacSMC() = default;

csmc_return_t VirtualMacSMC::open(uint32_t* conn)
{
    auto fd = VirtualMac::connect(root_, kTimeout);
    // Any connect failure is reported as CSMC_NOT_FOUND, and the reason is dropped.
    if (!fd) return CSMC_NOT_FOUND;
    *conn = nextConnection_++;
    connections_.emplace(*conn, std::move(*fd));
    return CSMC_SUCCESS;
}

void VirtualMacSMC::close(uint32_t conn) { connections_.erase(conn); }

void VirtualMacSMC::notify() const
{
    if (!notices_) return;
    const uint64_t one = 1;
    // Each write adds 1 to the eventfd counter, which takeNotices() reads back to zero. The result
    // is ignored, so a failed write loses only a wake-up.
    [[maybe_unused]] auto n = ::write(notices_.get(), &one, sizeof one);
}

void VirtualMacSMC::markLost(int e)
{
    // Only the first failure of a loss counts. Later ones, while still lost, neither restart the
    // back-off nor add a loss line.
    if (lost_) return;
    lost_ = true;
    lostErrno_ = e;
    // 0 lies before any monotonic now, so reopen() connects at once.
    nextAttempt_ = 0; // the first attempt is at once
    backoff_ = kFirstBackoff;
    ++lostCount_;
    notify();
}

bool VirtualMacSMC::reopen(UniqueFd& socket)
{
    const int64_t now = monotonicNow();
    // Inside the back-off window, calls fail at once instead of each waiting up to kTimeout to
    // connect.
    if (now < nextAttempt_) return false;
    auto fresh = VirtualMac::connect(root_, kTimeout);
    // errno is taken straight after connect. A zero errno becomes ECONNREFUSED, so the notice
    // always has a reason.
    const int e = errno;
    if (!fresh) {
        attemptErrno_ = e ? e : ECONNREFUSED;
        nextAttempt_ = now + backoff_;
        // In seconds the back-off runs 1, 2, 4, 8, 16, 32, then stays at 60, stored as
        // nanoseconds.
        backoff_ = std::min(backoff_ * 2, kMaxBackoff);
        ++failedAttempts_;
        notify();
        return false;
    }
    // Assigning into the map's UniqueFd closes the old socket, and this connection number keeps
    // working on the new one.
    socket = std::move(*fresh);
    lost_ = false;
    backoff_ = kFirstBackoff;
    ++reopenCount_;
    notify();
    return true;
}

VirtualMacSMC::Exchange VirtualMacSMC::exchange(int fd, const csmc_param_block& in, csmc_param_block& out, csmc_return_t& kr)
{
    // The request is "SMC1", then the sequence at offset 4, then the block at offset 8, 88 bytes
    // in all, in host byte order.
    const uint32_t seq = ++sequence_;
    unsigned char request[VirtualMac::smcRequestSize];
    std::memcpy(request, VirtualMac::smcTag, 4);
    std::memcpy(request + 4, &seq, 4);
    std::memcpy(request + 8, &in, sizeof in);
    ssize_t sent;
    do sent = ::send(fd, request, sizeof request, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (sent < 0 && connectionGone(errno)) {
        markLost(errno);
        return Exchange::gone;
    }
    // kr is preset so that a short send or a receive error returns CSMC_NOT_RESPONDING. It becomes
    // CSMC_ERROR once a reply of the wrong size or tag arrives.
    kr = CSMC_NOT_RESPONDING;
    if (sent != static_cast<ssize_t>(sizeof request)) return Exchange::failed;
    for (;;) {
        unsigned char reply[VirtualMac::smcReplySize];
        const ssize_t n = ::recv(fd, reply, sizeof reply, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (n < 0 && connectionGone(errno))) {
            markLost(n == 0 ? ECONNRESET : errno);
            return Exchange::gone;
        }
        // A receive error other than a lost connection leaves the connection in place for the next
        // call.
        if (n < 0) return Exchange::failed; // no answer in time: the machine is there but slow
        kr = CSMC_ERROR;
        if (n != static_cast<ssize_t>(sizeof reply) || std::memcmp(reply, VirtualMac::smcTag, 4) != 0)
            return Exchange::failed;
        uint32_t answered;
        std::memcpy(&answered, reply + 4, 4);
        // If request 7 timed out and 8 was then sent, a reply tagged 7 that arrives first is
        // skipped and the loop waits for 8.
        if (answered != seq) continue; // a late answer to an earlier request that timed out
        // The reply is "SMC1", the sequence at 4, the return code at 8 and the block at 12, 92
        // bytes in all.
        std::memcpy(&kr, reply + 8, 4);
        std::memcpy(&out, reply + 12, sizeof out);
        return Exchange::done;
    }
}

csmc_return_t VirtualMacSMC::call(uint32_t conn, const csmc_param_block& in, csmc_param_block& out)
{
    const auto it = connections_.find(conn);
    if (it == connections_.end()) return CSMC_BAD_ARGUMENT;
    UniqueFd& socket = it->second;
    csmc_return_t kr = CSMC_NOT_RESPONDING;
    // While lost and inside the back-off window, no socket I/O happens at all.
    if (lost_ && !reopen(socket)) return CSMC_NOT_RESPONDING;
    // A failed or completed exchange returns the kr it set. Only a lost connection is retried.
    if (exchange(socket.get(), in, out, kr) != Exchange::gone) return kr;
    // The machine restarted under us: a fresh connection, and the request once more.
    if (!reopen(socket)) return CSMC_NOT_RESPONDING;
    (void)exchange(socket.get(), in, out, kr);
    // If the retry finds the machine gone again, kr is still CSMC_NOT_RESPONDING and lost_ is set
    // once more.
    return kr;
}

VirtualMacSMC::Notices VirtualMacSMC::takeNotices()
{
    if (notices_) {
        uint64_t n;
        // The eventfd is emptied so a poller stops seeing it readable. Because it is non-blocking,
        // the loop ends at EAGAIN.
        while (::read(notices_.get(), &n, sizeof n) > 0) {}
    }
    Notices out;
    if (lostCount_ != reportedLost_)
        out.lines.push_back(std::string("SMC connection to the virtual Mac lost (") + std::strerror(lostErrno_) + "); reopening");
    // One line per failed attempt: the back-off spaces them out to one a minute at most.
    if (failedAttempts_ != reportedFailures_ && lost_) {
        // The wait is rounded up to whole seconds: 1.2 s left prints 2, and a wait already past
        // prints 0.
        const int64_t wait = std::max<int64_t>(0, nextAttempt_ - monotonicNow());
        out.lines.push_back(format("SMC connection not reopened yet (%s); next try in %lld s", std::strerror(attemptErrno_),
                                   static_cast<long long>((wait + kSecond - 1) / kSecond)));
    }
    // reopened tells the caller that a fresh connection is now in use.
    if (reopenCount_ != reportedReopen_) {
        out.lines.push_back("SMC connection to the virtual Mac reopened");
        out.reopened = true;
    }
    // The reported marks catch up, so each change is told once, and several losses between two
    // calls give one line.
    reportedLost_ = lostCount_;
    reportedReopen_ = reopenCount_;
    reportedFailures_ = failedAttempts_;
    return out;
}

} // namespace tarvona
