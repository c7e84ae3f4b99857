/*
 * Keeps a subscription to a virtual Mac's power and sleep events alive across machine restarts.
 * subscribe() builds one epoll set over the event stream and a timerfd, so callers poll a single
 * descriptor. drain() reads event packets; on end of stream it calls lose(), which drops the
 * stream and arms the timer. Later drains call resubscribe() once the timer has fired, doubling
 * the back-off after each failure, and report a successful return as a power-source change.
 * allowSleep() writes acknowledgements on the same stream.
 */
#include "Platform/sim/VirtualMacPowerEvents.h"

#include <cerrno>
#include <cmath>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include "Foundation/Format.h"
#include "Platform/sim/VirtualMac.h"

namespace tarvona {

namespace {

constexpr double kMaxBackoff = 60;

// A connection that has subscribed to the machine's events, or none.
UniqueFd openStream(const std::filesystem::path& root)
{
    auto fd = VirtualMac::connect(root, std::chrono::seconds(5));
    if (!fd) return {};
    const std::string hello = R"({"op":"subscribe"})";
    auto answer = ::send(fd->get(), hello.data(), hello.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(hello.size())
                      ? VirtualMac::receive(fd->get()) : std::unexpected(std::string("send failed"));
    // A receive error is wrapped as a DecodeError, so one check below covers send, receive and
    // parse failures.
    auto j = answer ? json::parse(*answer) : std::unexpected(json::DecodeError{answer.error()});
    if (!j || !j->is_object() || !j->value("ok", false)) return {};
    return std::move(*fd);
}

} // namespace

std::unique_ptr<VirtualMacPowerEvents> VirtualMacPowerEvents::subscribe(const std::filesystem::path& root, Notice notice)
{
    UniqueFd stream = openStream(root);
    if (!stream) return nullptr;
    std::unique_ptr<VirtualMacPowerEvents> e(new VirtualMacPowerEvents());
    e->root_ = root;
    e->notice_ = std::move(notice);
    e->stream_ = std::move(stream);
    e->epoll_.reset(::epoll_create1(EPOLL_CLOEXEC));
    // The timer is non-blocking, so resubscribe()'s read returns at once when the timer has not
    // fired.
    e->timer_.reset(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
    // On any failure here, e's destructor closes the descriptors already opened, the stream
    // included.
    if (!e->epoll_ || !e->timer_) return nullptr;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = e->stream_.get();
    if (::epoll_ctl(e->epoll_.get(), EPOLL_CTL_ADD, e->stream_.get(), &ev) != 0) return nullptr;
    ev.data.fd = e->timer_.get();
    if (::epoll_ctl(e->epoll_.get(), EPOLL_CTL_ADD, e->timer_.get(), &ev) != 0) return nullptr;
    return e;
}

VirtualMacPowerEvents::~VirtualMacPowerEvents() = default;

void VirtualMacPowerEvents::armTimer()
{
    itimerspec when{};
    // The back-off is split into whole seconds and nanoseconds; 4 gives 4 s and 0 ns. It is never
    // 0 here, which would disarm the timer instead.
    when.it_value.tv_sec = static_cast<time_t>(backoff_);
    when.it_value.tv_nsec = static_cast<long>((backoff_ - std::floor(backoff_)) * 1e9);
    ::timerfd_settime(timer_.get(), 0, &when, nullptr);
}

void VirtualMacPowerEvents::lose()
{
    stream_.reset(); // also leaves the epoll set
    // Each loss restarts the back-off at 1 s and counts failed attempts from zero for the "back
    // after" line.
    backoff_ = 1;
    failures_ = 0;
    say("virtual Mac event stream lost; resubscribing");
    armTimer();
}

bool VirtualMacPowerEvents::resubscribe()
{
    uint64_t expirations = 0;
    // The read also consumes the expiration, so the level-triggered epoll stops waking on the
    // timer. A stream that is already present means there is nothing to redo.
    if (::read(timer_.get(), &expirations, sizeof expirations) <= 0 || stream_) return false; // not yet time
    UniqueFd stream = openStream(root_);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = stream.get();
    // A stream that connects but cannot join the epoll set is dropped as well, because drain()
    // would never be woken for it.
    if (!stream || ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, stream.get(), &ev) != 0) {
        stream.reset();
        ++failures_;
        // The back-off runs 1, 2, 4, 8, 16, 32 and then 60 seconds, staying at the cap.
        backoff_ = std::min(backoff_ * 2, kMaxBackoff);
        armTimer();
        return false;
    }
    stream_ = std::move(stream);
    say(format("virtual Mac event stream back after %u failed attempts", failures_));
    return true;
}

std::vector<PowerEvents::Event> VirtualMacPowerEvents::drain()
{
    std::vector<Event> events;
    // Changes may have happened while we were away: the caller looks again.
    if (!stream_ && resubscribe()) events.push_back(Event{Kind::powerSourceChanged, 0});
    // Reads until the socket has nothing more. Each recv returns one packet, and MSG_DONTWAIT
    // keeps the main thread from blocking even if the socket itself blocks.
    while (stream_) {
        char buf[4096];
        const ssize_t n = ::recv(stream_.get(), buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 is end of stream. A receive error other than "would block" is treated the
        // same way, as the machine going away.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) { // the machine went away
            lose();
            break;
        }
        if (n < 0) break;
        auto j = json::parse(std::string_view(buf, static_cast<size_t>(n)));
        // Unparsable packets, non-objects and unknown event names are skipped without ending the
        // drain.
        if (!j || !j->is_object()) continue;
        const std::string name = j->value("event", std::string());
        Event e;
        if (name == "powerSourceChanged") e.kind = Kind::powerSourceChanged;
        else if (name == "canSystemSleep") e.kind = Kind::canSystemSleep;
        else if (name == "systemWillSleep") e.kind = Kind::systemWillSleep;
        else if (name == "systemHasPoweredOn") e.kind = Kind::systemHasPoweredOn;
        else continue;
        // Only an unsigned number is taken as the sleep id; otherwise sleepId is left as
        // constructed.
        if (auto id = j->find("id"); id != j->end() && id->is_number_unsigned()) e.sleepId = id->get<uint64_t>();
        events.push_back(e);
    }
    return events;
}

void VirtualMacPowerEvents::allowSleep(uint64_t sleepId)
{
    // With no stream the ack is dropped, and the machine holds the sleep until its own time-out.
    if (!stream_) return;
    // The send does not block and its result is ignored. A dead stream is then found by the next
    // drain's recv.
    const std::string ack = json::dump(json::Json{{"op", "ack"}, {"id", sleepId}});
    (void)::send(stream_.get(), ack.data(), ack.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

} // namespace tarvona
