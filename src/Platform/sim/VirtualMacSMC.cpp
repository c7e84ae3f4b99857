#include "Platform/sim/VirtualMacSMC.h"

#include <atomic>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <cstring>
#include <ctime>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "Foundation/FileDescriptor.h"
#include "Foundation/Format.h"
#include "Platform/sim/VirtualMac.h"

namespace tarvona {

namespace {

constexpr int64_t kSecond = 1'000'000'000;
constexpr int64_t kFirstBackoff = kSecond;
constexpr int64_t kMaxBackoff = 60 * kSecond;

std::filesystem::path g_root; // empty: TARVONA_VMAC_ROOT
uint32_t g_sequence = 0;

// Where the machine listens, kept from the last open so a reopen needs no allocation.
sockaddr_un g_address{};
std::atomic<bool> g_haveAddress{false};

// Reconnection state, touched by the call path (possibly in a signal handler): atomics only.
std::atomic<bool> g_lost{false};
std::atomic<int64_t> g_nextAttempt{0};
std::atomic<int64_t> g_backoff{kFirstBackoff};
// News for takeNotices(): counters and the last errors, compared with what was reported.
std::atomic<uint64_t> g_lostCount{0}, g_reopenCount{0}, g_failedAttempts{0};
std::atomic<int> g_lostErrno{0}, g_attemptErrno{0};
std::atomic<int> g_noticeFd{-1};

int64_t monotonicNow()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * kSecond + ts.tv_nsec;
}

void notify()
{
    const int fd = g_noticeFd.load();
    if (fd < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
}

bool connectionGone(int e) { return e == EPIPE || e == ECONNRESET || e == ENOTCONN; }

void markLost(int e)
{
    if (g_lost.exchange(true)) return;
    g_lostErrno = e;
    g_nextAttempt = 0; // the first attempt is at once
    g_backoff = kFirstBackoff;
    ++g_lostCount;
    notify();
}

// A new socket to the machine, put in place of `fd` (same number, so the caller's connection
// stays valid). Async-signal-safe, so raw calls only: `fresh` is closed by hand.
bool reopen(int fd)
{
    const int64_t now = monotonicNow();
    if (!g_haveAddress.load() || now < g_nextAttempt.load()) return false;
    int e = 0;
    const int fresh = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fresh < 0) {
        e = errno;
    } else {
        timeval tv{5, 0};
        ::setsockopt(fresh, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(fresh, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        if (::connect(fresh, reinterpret_cast<const sockaddr*>(&g_address), sizeof g_address) != 0 ||
            ::dup3(fresh, fd, O_CLOEXEC) < 0)
            e = errno;
        ::close(fresh);
    }
    if (e != 0) {
        const int64_t wait = g_backoff.load();
        g_nextAttempt = now + wait;
        g_backoff = wait * 2 > kMaxBackoff ? kMaxBackoff : wait * 2;
        g_attemptErrno = e;
        ++g_failedAttempts;
        notify();
        return false;
    }
    g_lost = false;
    g_backoff = kFirstBackoff;
    ++g_reopenCount;
    notify();
    return true;
}

csmc_return_t simOpen(void*, uint32_t* conn)
{
    std::optional<std::filesystem::path> root = g_root.empty() ? VirtualMac::rootFromEnvironment() : g_root;
    if (!root) return CSMC_NOT_FOUND;
    const std::string path = VirtualMac::socketPath(*root).string();
    if (path.size() < sizeof g_address.sun_path && !g_haveAddress.load()) {
        g_address.sun_family = AF_UNIX;
        std::memcpy(g_address.sun_path, path.c_str(), path.size() + 1);
        g_haveAddress = true;
    }
    auto fd = VirtualMac::connect(*root, std::chrono::seconds(5));
    if (!fd) return CSMC_NOT_FOUND;
    *conn = static_cast<uint32_t>(fd->release()) + 1; // simClose takes it back
    return CSMC_SUCCESS;
}

void simClose(void*, uint32_t conn)
{
    if (conn > 0) UniqueFd(static_cast<int>(conn - 1)).reset(); // the socket simOpen released
}

enum class Exchange { done, gone, failed };

// One request and its answer. Async-signal-safe: stack buffers, send/recv only.
Exchange exchange(int fd, const csmc_param_block* in, csmc_param_block* out, csmc_return_t& kr)
{
    const uint32_t seq = __atomic_add_fetch(&g_sequence, 1, __ATOMIC_RELAXED);
    unsigned char request[VirtualMac::smcRequestSize];
    std::memcpy(request, VirtualMac::smcTag, 4);
    std::memcpy(request + 4, &seq, 4);
    std::memcpy(request + 8, in, sizeof *in);
    ssize_t sent;
    do sent = ::send(fd, request, sizeof request, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (sent < 0 && connectionGone(errno)) {
        markLost(errno);
        return Exchange::gone;
    }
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
        if (n < 0) return Exchange::failed; // no answer in time: the machine is there but slow
        kr = CSMC_ERROR;
        if (n != static_cast<ssize_t>(sizeof reply) || std::memcmp(reply, VirtualMac::smcTag, 4) != 0)
            return Exchange::failed;
        uint32_t answered;
        std::memcpy(&answered, reply + 4, 4);
        if (answered != seq) continue; // the answer to a request cut short by a signal
        std::memcpy(&kr, reply + 8, 4);
        std::memcpy(out, reply + 12, sizeof *out);
        return Exchange::done;
    }
}

csmc_return_t simCall(void*, uint32_t conn, const csmc_param_block* in, csmc_param_block* out)
{
    if (conn == 0) return CSMC_BAD_ARGUMENT;
    const int fd = static_cast<int>(conn - 1);
    csmc_return_t kr = CSMC_NOT_RESPONDING;
    if (g_lost.load() && !reopen(fd)) return CSMC_NOT_RESPONDING;
    const Exchange e = exchange(fd, in, out, kr);
    if (e != Exchange::gone) return kr;
    // The machine restarted under us: a fresh connection, and the request once more.
    if (!reopen(fd)) return CSMC_NOT_RESPONDING;
    (void)exchange(fd, in, out, kr);
    return kr;
}

const csmc_transport g_transport = {nullptr, simOpen, simClose, simCall};

// What takeNotices() has reported so far.
uint64_t g_reportedLost = 0, g_reportedReopen = 0, g_reportedFailures = 0;

} // namespace

const csmc_transport* VirtualMacSMC::transport() { return &g_transport; }

void VirtualMacSMC::useRoot(const std::filesystem::path& root)
{
    g_root = root;
    g_haveAddress = false;
}

int VirtualMacSMC::noticeFd()
{
    int fd = g_noticeFd.load();
    if (fd >= 0) return fd;
    UniqueFd made(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!made) return -1;
    if (!g_noticeFd.compare_exchange_strong(fd, made.get())) return fd; // another thread's came first
    return made.release(); // kept for the life of the process
}

VirtualMacSMC::Notices VirtualMacSMC::takeNotices()
{
    if (const int fd = g_noticeFd.load(); fd >= 0) {
        uint64_t n;
        while (::read(fd, &n, sizeof n) > 0) {}
    }
    Notices out;
    const uint64_t lost = g_lostCount.load(), reopened = g_reopenCount.load(), failures = g_failedAttempts.load();
    if (lost != g_reportedLost)
        out.lines.push_back(std::string("SMC connection to the virtual Mac lost (") + std::strerror(g_lostErrno.load()) +
                            "); reopening");
    // One line per failed attempt: the back-off spaces them out to one a minute at most.
    if (failures != g_reportedFailures && g_lost.load()) {
        const int64_t wait = std::max<int64_t>(0, g_nextAttempt.load() - monotonicNow());
        out.lines.push_back(format("SMC connection not reopened yet (%s); next try in %lld s",
                                   std::strerror(g_attemptErrno.load()),
                                   static_cast<long long>((wait + kSecond - 1) / kSecond)));
    }
    if (reopened != g_reportedReopen) {
        out.lines.push_back("SMC connection to the virtual Mac reopened");
        out.reopened = true;
    }
    g_reportedLost = lost;
    g_reportedReopen = reopened;
    g_reportedFailures = failures;
    return out;
}

} // namespace tarvona
