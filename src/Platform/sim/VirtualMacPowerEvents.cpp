#include "Platform/sim/VirtualMacPowerEvents.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

#include "Platform/sim/VirtualMac.h"

namespace tarvona {

std::unique_ptr<VirtualMacPowerEvents> VirtualMacPowerEvents::subscribe(const std::filesystem::path& root)
{
    auto fd = VirtualMac::connect(root, std::chrono::seconds(5));
    if (!fd) return nullptr;
    const std::string hello = R"({"op":"subscribe"})";
    auto answer = ::send(*fd, hello.data(), hello.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(hello.size())
                      ? VirtualMac::receive(*fd) : std::unexpected(std::string("send failed"));
    auto j = answer ? json::parse(*answer) : std::unexpected(json::DecodeError{answer.error()});
    if (!j || !j->is_object() || !j->value("ok", false)) {
        ::close(*fd);
        return nullptr;
    }
    return std::unique_ptr<VirtualMacPowerEvents>(new VirtualMacPowerEvents(*fd));
}

VirtualMacPowerEvents::~VirtualMacPowerEvents()
{
    if (fd_ >= 0) ::close(fd_);
}

std::vector<PowerEvents::Event> VirtualMacPowerEvents::drain()
{
    std::vector<Event> events;
    if (fd_ < 0) return events;
    for (;;) {
        char buf[4096];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) { // the machine went away: nothing further
            ::close(fd_);
            fd_ = -1;
            break;
        }
        if (n < 0) break;
        auto j = json::parse(std::string_view(buf, static_cast<size_t>(n)));
        if (!j || !j->is_object()) continue;
        const std::string name = j->value("event", std::string());
        Event e;
        if (name == "powerSourceChanged") e.kind = Kind::powerSourceChanged;
        else if (name == "canSystemSleep") e.kind = Kind::canSystemSleep;
        else if (name == "systemWillSleep") e.kind = Kind::systemWillSleep;
        else if (name == "systemHasPoweredOn") e.kind = Kind::systemHasPoweredOn;
        else continue;
        if (auto id = j->find("id"); id != j->end() && id->is_number_unsigned()) e.sleepId = id->get<uint64_t>();
        events.push_back(e);
    }
    return events;
}

void VirtualMacPowerEvents::allowSleep(uint64_t sleepId)
{
    if (fd_ < 0) return;
    const std::string ack = json::dump(json::Json{{"op", "ack"}, {"id", sleepId}});
    (void)::send(fd_, ack.data(), ack.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

} // namespace tarvona
