/*
 * Collects power events from two sources: kernel uevents from a netlink socket (or a given fd),
 * reduced to "power source changed", and logind's PrepareForSleep on the system bus. Sleep is held
 * back by a logind delay lock until allowSleep is called. create() registers an eventfd, the
 * uevent socket and the bus fd on one epoll instance. drain() clears the eventfd, runs pump() to
 * read both sources and hands over the queued events. Bus callbacks run inside sd_bus_process and
 * share logindOwner_, preparing_, pendingSleep_, inhibitor_ and inhibitRequested_ with the methods
 * here. The eventfd is written whenever work is left over, so epoll reports ready again.
 */
#include "Platform/linux/LinuxPowerEvents.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <systemd/sd-bus.h>
#include <unistd.h>
#include <utility>

namespace tarvona {

namespace {

constexpr const char* logind = "org.freedesktop.login1";
constexpr const char* logindPath = "/org/freedesktop/login1";
constexpr const char* logindManager = "org.freedesktop.login1.Manager";
constexpr const char* busDriver = "org.freedesktop.DBus";

// Bounds one drain() so that a flood on one source cannot hold up the run loop; what is left
// is picked up on the next turn.
constexpr int maxReadsPerDrain = 256;

// Start-up calls on the bus must not hold the daemon for the library's default 25 seconds.
constexpr uint64_t busCallTimeoutMicroseconds = 5'000'000;

// Takes a positive errno, so bus codes are negated by the callers.
std::string errnoText(int error) { return std::strerror(error); }

} // namespace

// Static callbacks for sd-bus; as a nested type they can touch the private state, with the object
// passed as userdata.
struct LinuxPowerEvents::Bus {
    static int onPrepareForSleep(sd_bus_message* message, void* self, sd_bus_error* error);
    static int onOwnerChanged(sd_bus_message* message, void* self, sd_bus_error* error);
    static int onInhibitReply(sd_bus_message* reply, void* self, sd_bus_error* error);
};

// "change@/devices/x/power_supply/BAT0" NUL "ACTION=change" NUL "SUBSYSTEM=power_supply" gives
// true; a header without '@', such as "libudev", or a message with no NUL gives false.
bool LinuxPowerEvents::isPowerSupplyChange(std::string_view message)
{
    // "action@devpath" NUL "KEY=VALUE" NUL ... (udev's own re-broadcasts start "libudev").
    const size_t headerEnd = message.find('\0');
    const std::string_view header = message.substr(0, headerEnd);
    const size_t at = header.find('@');
    if (at == std::string_view::npos || headerEnd == std::string_view::npos) return false;
    const std::string_view action = header.substr(0, at);
    if (action != "add" && action != "change" && action != "remove") return false;
    // headerEnd is known not to be npos here, so +1 stays within the message.
    std::string_view rest = message.substr(headerEnd + 1);
    while (!rest.empty()) {
        const size_t end = rest.find('\0');
        const std::string_view field = rest.substr(0, end);
        if (field == "SUBSYSTEM=power_supply") return true;
        // A last field with no trailing NUL ends the scan.
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

LinuxPowerEvents::Setup LinuxPowerEvents::create(const Options& options)
{
    // Events are set only when at least one source works; problems may be listed either way.
    Setup setup;
    // Taking ownership first means the given fd is closed on every early return, including the
    // epoll failure below.
    UniqueFd given(options.ueventFd); // ours from here on
    std::unique_ptr<LinuxPowerEvents> self(new LinuxPowerEvents());
    self->who_ = options.who;
    self->why_ = options.why;
    self->epoll_.reset(::epoll_create1(EPOLL_CLOEXEC));
    self->ready_.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    epoll_event readyEvent{};
    readyEvent.events = EPOLLIN;
    readyEvent.data.fd = self->ready_.get();
    if (!self->epoll_ || !self->ready_
        || ::epoll_ctl(self->epoll_.get(), EPOLL_CTL_ADD, self->ready_.get(), &readyEvent) != 0) {
        setup.problems.push_back("power events unavailable: epoll: " + errnoText(errno));
        return setup;
    }
    if (options.uevents) {
        if (auto problem = self->openUevents(std::move(given))) setup.problems.push_back(std::move(*problem));
    } else {
        // Uevents disabled: the given fd is closed, not left open.
        given.reset();
    }
    if (options.sleep) {
        if (auto problem = self->openBus(options)) setup.problems.push_back(std::move(*problem));
    }
    // A partial failure, such as a bus that fails while uevents work, still returns events, with
    // one problem listed.
    if (!self->followsSleep() && !self->followsUevents()) {
        if (setup.problems.empty()) setup.problems.push_back("power events unavailable: no source enabled");
        return setup;
    }
    // The start-up calls may have read messages off the bus already; the socket will not
    // announce those again.
    self->pump();
    // Wakes the loop for events queued during start-up, even if no fd becomes readable.
    if (!self->pending_.empty()) (void)::eventfd_write(self->ready_.get(), 1);
    setup.events = std::move(self);
    return setup;
}

LinuxPowerEvents::~LinuxPowerEvents()
{
    // The bus goes first; closing it also releases the sleep lock.
    closeBus();
    closeUevents();
}

std::optional<std::string> LinuxPowerEvents::openUevents(UniqueFd fd)
{
    // A given fd is only made non-blocking; it is not bound and its senders are not checked.
    if (fd) {
        const int flags = ::fcntl(fd.get(), F_GETFL);
        if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0)
            return "power-source events unavailable: " + errnoText(errno);
    } else {
        fd.reset(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT));
        if (!fd) return "power-source events unavailable: netlink socket: " + errnoText(errno);
        // Room for a burst of unrelated devices; forcing past the system cap needs root, so
        // fall back to what we may ask for. An overflow is still handled, as a change.
        const int size = 1 << 20;
        if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
            (void)::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        address.nl_groups = 1; // the kernel's own uevents: no udev daemon needed, sysfs already updated
        if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            return "power-source events unavailable: netlink bind: " + errnoText(errno);
        // Only a socket bound here gets the kernel-sender check in receiveUevents.
        ueventsFromKernel_ = true;
    }
    uevents_ = std::move(fd);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = uevents_.get();
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, uevents_.get(), &event) != 0) {
        const int e = errno;
        closeUevents();
        return "power-source events unavailable: epoll: " + errnoText(e);
    }
    return std::nullopt;
}

// opened.error() is taken as a negative errno, which is why r < 0 signals failure and -r feeds
// errnoText.
std::optional<std::string> LinuxPowerEvents::openBus(const Options& options)
{
    auto opened = tarvona::openBus(BusKind::system, options.busAddress);
    int r = opened ? 0 : opened.error();
    if (opened) bus_ = std::move(*opened);
    // The 5-second bound covers the synchronous GetNameOwner and Inhibit calls below.
    if (r >= 0) r = ::sd_bus_set_method_call_timeout(bus_.get(), busCallTimeoutMicroseconds);
    if (r < 0) {
        closeBus();
        return "sleep events unavailable: cannot connect to the bus: " + errnoText(-r);
    }

    // Follow who owns logind's name before asking, so that no change is missed in between.
    r = ::sd_bus_add_match(bus_.get(), nullptr,
                           "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                           "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
                           "arg0='org.freedesktop.login1'",
                           Bus::onOwnerChanged, this);
    // The match names logind's well-known name; onPrepareForSleep also compares the sender with
    // the unique owner.
    if (r >= 0) r = ::sd_bus_match_signal(bus_.get(), nullptr, logind, logindPath, logindManager, "PrepareForSleep",
                                          Bus::onPrepareForSleep, this);
    if (r < 0) {
        closeBus();
        return "sleep events unavailable: cannot subscribe to PrepareForSleep: " + errnoText(-r);
    }

    {
        BusError error;
        sd_bus_message* raw = nullptr;
        // Any failure leaves logindOwner_ empty, which is handled below.
        r = ::sd_bus_call_method(bus_.get(), busDriver, "/org/freedesktop/DBus", busDriver, "GetNameOwner", error.get(),
                                 &raw, "s", logind);
        const UniqueBusMessage reply(raw);
        const char* owner = nullptr;
        if (r >= 0 && ::sd_bus_message_read(reply.get(), "s", &owner) >= 0 && owner) logindOwner_ = owner;
    }

    std::optional<std::string> problem;
    // No lock is taken now, but the bus is still watched, so a later NameOwnerChanged can request
    // one.
    if (logindOwner_.empty()) {
        problem = "logind is not on the bus: sleep will not wait to " + why_ + " until it is";
    } else {
        BusError error;
        sd_bus_message* raw = nullptr;
        // A "delay" lock on "sleep" returns an fd; sleep waits until it is closed or logind's
        // delay limit runs out.
        r = ::sd_bus_call_method(bus_.get(), logind, logindPath, logindManager, "Inhibit", error.get(), &raw, "ssss",
                                 "sleep", who_.c_str(), why_.c_str(), "delay");
        const UniqueBusMessage reply(raw);
        int fd = -1;
        if (r >= 0) r = ::sd_bus_message_read(reply.get(), "h", &fd);
        if (r >= 0) {
            // The message owns the lock's fd; ours is a duplicate.
            const int lock = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
            if (lock < 0) r = -errno;
            else inhibitor_.reset(lock);
        }
        if (r < 0) problem = "no sleep delay lock (" + error.text(r) + "): sleep will not wait to " + why_;
    }
    // Registered even when a problem is returned, so owner changes and sleep signals are still
    // seen.
    watchBus();
    return problem;
}

void LinuxPowerEvents::closeUevents()
{
    if (!uevents_) return;
    (void)::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, uevents_.get(), nullptr);
    uevents_.reset();
}

void LinuxPowerEvents::closeBus()
{
    // Without the bus we would never see the sleep the lock delays, so let it go too.
    closeInhibitor();
    if (!bus_) return;
    // The fd is removed from epoll while still open, before the bus closes it.
    if (busFd_ >= 0) (void)::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, busFd_, nullptr);
    bus_.reset(); // drops the match and call slots without calling them
    busFd_ = -1;
    // All per-connection state is reset so a later connection starts clean.
    logindOwner_.clear();
    inhibitRequested_ = false;
    preparing_ = false;
    pendingSleep_.reset();
}

void LinuxPowerEvents::closeInhibitor()
{
    inhibitor_.reset();
}

// Turns sd-bus's wanted poll events into epoll flags and only calls epoll_ctl when the fd or the
// mask changes.
void LinuxPowerEvents::watchBus()
{
    if (!bus_) return;
    const int fd = ::sd_bus_get_fd(bus_.get());
    const int wanted = ::sd_bus_get_events(bus_.get());
    if (fd < 0 || wanted < 0) {
        closeBus();
        return;
    }
    // Writes left queued (a lock request) need the fd's writability too.
    const uint32_t events = ((wanted & POLLIN) ? EPOLLIN : 0u) | ((wanted & POLLOUT) ? EPOLLOUT : 0u);
    if (busFd_ == fd && events == busEvents_) return;
    epoll_event event{};
    event.events = events;
    event.data.fd = fd;
    // MOD for the same fd, ADD for a new one; any failure drops the whole bus source.
    if (::epoll_ctl(epoll_.get(), busFd_ == fd ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &event) != 0) {
        closeBus();
        return;
    }
    busFd_ = fd;
    busEvents_ = events;
}

// Returns true when the read cap was hit, meaning more may be waiting.
bool LinuxPowerEvents::receiveUevents()
{
    if (!uevents_) return false;
    bool changed = false;
    bool more = false;
    for (int reads = 0;; ++reads) {
        if (reads == maxReadsPerDrain) {
            more = true;
            break;
        }
        char buffer[8192];
        sockaddr_nl sender{};
        iovec iov{buffer, sizeof buffer};
        msghdr message{};
        message.msg_name = &sender;
        message.msg_namelen = sizeof sender;
        message.msg_iov = &iov;
        message.msg_iovlen = 1;
        const ssize_t n = ::recvmsg(uevents_.get(), &message, MSG_DONTWAIT);
        if (n < 0) {
            // An interrupted read still counts toward the cap, because continue advances reads.
            if (errno == EINTR) continue;
            if (errno == ENOBUFS) { // the kernel dropped messages; a change may be among them
                changed = true;
                continue;
            }
            // EAGAIN means the socket is drained; any other error closes the source for good.
            if (errno != EAGAIN && errno != EWOULDBLOCK) closeUevents();
            break;
        }
        // Anyone may send to our port; only the kernel's messages are uevents.
        if (ueventsFromKernel_ && (message.msg_namelen < sizeof sender || sender.nl_pid != 0)) continue;
        if (isPowerSupplyChange(std::string_view(buffer, static_cast<size_t>(n)))) changed = true;
    }
    // Many changes in one drain give one event, and none is added when the last queued event is
    // already a change; after a queued systemWillSleep a new change is still appended.
    if (changed && (pending_.empty() || pending_.back().kind != Kind::powerSourceChanged))
        pending_.push_back(Event{Kind::powerSourceChanged, 0});
    return more;
}

// sd_bus_process returns above 0 when it did work and 0 when idle; callbacks run here and append
// to pending_.
bool LinuxPowerEvents::processBus()
{
    if (!bus_) return false;
    bool more = false;
    for (int rounds = 0;; ++rounds) {
        if (rounds == maxReadsPerDrain) {
            more = true;
            break;
        }
        const int r = ::sd_bus_process(bus_.get(), nullptr);
        if (r < 0) {
            closeBus();
            return false;
        }
        if (r == 0) break;
    }
    // A connection closed by the peer is torn down like an error.
    if (!::sd_bus_is_open(bus_.get())) {
        closeBus();
        return false;
    }
    // Processing may queue writes, so the wanted events are read again.
    watchBus();
    return more;
}

void LinuxPowerEvents::pump()
{
    // Uevents are read before the bus in each pump.
    const bool moreUevents = receiveUevents();
    const bool moreBus = processBus();
    if (moreUevents || moreBus) (void)::eventfd_write(ready_.get(), 1);
}

// The counter is reset before pumping, so a write made by pump keeps the eventfd readable.
std::vector<PowerEvents::Event> LinuxPowerEvents::drain()
{
    eventfd_t ignored = 0;
    (void)::eventfd_read(ready_.get(), &ignored);
    pump();
    return std::exchange(pending_, {});
}

void LinuxPowerEvents::allowSleep(uint64_t sleepId)
{
    // Only the current sleep's id releases the lock; stale or repeated ids are ignored.
    if (!pendingSleep_ || *pendingSleep_ != sleepId) return;
    pendingSleep_.reset();
    closeInhibitor();
}

void LinuxPowerEvents::requestInhibitor()
{
    // No request while a lock is held, a request is in flight, or logind is absent.
    if (!bus_ || inhibitor_ || inhibitRequested_ || logindOwner_.empty()) return;
    // Asynchronous, so a wake-up is not held up waiting for logind's reply.
    const int r = ::sd_bus_call_method_async(bus_.get(), nullptr, logind, logindPath, logindManager, "Inhibit",
                                             Bus::onInhibitReply, this, "ssss", "sleep", who_.c_str(),
                                             why_.c_str(), "delay");
    // A failed send leaves the flag clear, so the next wake or owner change tries again.
    inhibitRequested_ = r >= 0;
}

int LinuxPowerEvents::Bus::onInhibitReply(sd_bus_message* reply, void* userdata, sd_bus_error*)
{
    auto* self = static_cast<LinuxPowerEvents*>(userdata);
    self->inhibitRequested_ = false;
    int fd = -1;
    // A refused lock is tried again after the next wake.
    if (::sd_bus_message_is_method_error(reply, nullptr) || ::sd_bus_message_read(reply, "h", &fd) < 0) return 0;
    // A lock already held wins; the new fd is not kept.
    if (self->inhibitor_) return 0;
    // A lock that arrives after this sleep was allowed would only hold it up.
    if (self->preparing_ && !self->pendingSleep_) return 0;
    self->inhibitor_.reset(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
    return 0;
}

int LinuxPowerEvents::Bus::onOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error*)
{
    auto* self = static_cast<LinuxPowerEvents*>(userdata);
    const char* sender = ::sd_bus_message_get_sender(message);
    // The match already names the bus driver; the sender is checked again here.
    if (!sender || std::strcmp(sender, busDriver) != 0) return 0;
    const char *name = nullptr, *oldOwner = nullptr, *newOwner = nullptr;
    if (::sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) < 0 || std::strcmp(name, logind) != 0)
        return 0;
    // When logind leaves, the new owner is empty, which stops sleep signals and lock requests
    // until it returns.
    self->logindOwner_ = newOwner;
    // logind keeps its locks across a restart; one that started after us still owes us one.
    if (!self->preparing_) self->requestInhibitor();
    return 0;
}

int LinuxPowerEvents::Bus::onPrepareForSleep(sd_bus_message* message, void* userdata, sd_bus_error*)
{
    auto* self = static_cast<LinuxPowerEvents*>(userdata);
    const char* sender = ::sd_bus_message_get_sender(message);
    // Compares the unique sender with the recorded owner; other peers' signals are ignored.
    if (self->logindOwner_.empty() || !sender || self->logindOwner_ != sender) return 0;
    int starting = 0;
    if (::sd_bus_message_read(message, "b", &starting) < 0) return 0;
    if (starting) {
        self->preparing_ = true;
        // Each sleep gets a fresh id; allowSleep must be passed this id to release the lock.
        self->pendingSleep_ = self->nextSleepId_++;
        self->pending_.push_back(Event{Kind::systemWillSleep, *self->pendingSleep_});
    } else {
        // A wake ends any pending sleep, so a late allowSleep for it does nothing.
        self->preparing_ = false;
        self->pendingSleep_.reset();
        self->pending_.push_back(Event{Kind::systemHasPoweredOn, 0});
        self->requestInhibitor(); // unless the last one was never released
    }
    return 0;
}

} // namespace tarvona
