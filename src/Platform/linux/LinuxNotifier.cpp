#include "Platform/linux/LinuxNotifier.h"

#include <cstdlib>
#include <cstring>

#include <systemd/sd-bus.h>

namespace tarvona {

namespace {

struct MessageUnref {
    void operator()(sd_bus_message* m) const { ::sd_bus_message_unref(m); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

std::string errorText(int r) { return std::strerror(r < 0 ? -r : r); }

// The service must not be flooded with our notifications should something repeat them.
constexpr size_t kMaxRemembered = 256;

} // namespace

void LinuxNotifier::BusClose::operator()(sd_bus* bus) const { ::sd_bus_flush_close_unref(bus); }

LinuxNotifier::LinuxNotifier(std::string busAddress, std::chrono::milliseconds timeout)
    : address_(std::move(busAddress)), timeout_(timeout)
{
    if (address_.empty()) {
        const char* dbus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        address_ = sessionBusAddress(dbus ? dbus : "", runtime ? runtime : "");
    }
}

LinuxNotifier::~LinuxNotifier() = default;

std::string LinuxNotifier::sessionBusAddress(const std::string& dbusSessionBusAddress, const std::string& xdgRuntimeDir)
{
    if (!dbusSessionBusAddress.empty()) return dbusSessionBusAddress;
    if (!xdgRuntimeDir.empty()) return "unix:path=" + xdgRuntimeDir + "/bus";
    return {};
}

std::expected<sd_bus*, std::string> LinuxNotifier::connection()
{
    if (bus_ && ::sd_bus_is_open(bus_.get()) > 0) return bus_.get();
    bus_.reset();
    if (address_.empty()) return std::unexpected(std::string("no session bus (neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set)"));
    sd_bus* raw = nullptr;
    int r = ::sd_bus_new(&raw);
    if (r < 0) return std::unexpected("cannot create a bus connection: " + errorText(r));
    std::unique_ptr<sd_bus, BusClose> bus(raw);
    const auto usec = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(timeout_).count());
    if ((r = ::sd_bus_set_address(raw, address_.c_str())) < 0 || (r = ::sd_bus_set_bus_client(raw, 1)) < 0
        || (r = ::sd_bus_set_method_call_timeout(raw, usec)) < 0 || (r = ::sd_bus_start(raw)) < 0)
        return std::unexpected("cannot reach the session bus: " + errorText(r));
    bus_ = std::move(bus);
    return bus_.get();
}

std::expected<void, std::string> LinuxNotifier::post(const Notification& n)
{
    auto bus = connection();
    if (!bus) return std::unexpected(bus.error());

    sd_bus_message* raw = nullptr;
    int r = ::sd_bus_message_new_method_call(*bus, &raw, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                             "org.freedesktop.Notifications", "Notify");
    Message request(raw);
    const auto known = shown_.find(n.id);
    const uint32_t replaces = known == shown_.end() ? 0 : known->second;
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout (-1: the server's default)
    if (r >= 0)
        r = ::sd_bus_message_append(raw, "susssasa{sv}i", "Tarvona", replaces, "battery", n.title.c_str(), n.body.c_str(), 0,
                                    0, -1);
    if (r < 0) return std::unexpected("cannot build the notification: " + errorText(r));

    // sd_bus_call waits at most the connection's method-call time-out set above.
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* rawReply = nullptr;
    r = ::sd_bus_call(*bus, raw, 0, &error, &rawReply);
    Message reply(rawReply);
    if (r < 0) {
        std::string why = error.message ? error.message : errorText(r);
        ::sd_bus_error_free(&error);
        if (::sd_bus_is_open(*bus) <= 0) bus_.reset();
        return std::unexpected("the notification service did not take it: " + why);
    }
    uint32_t id = 0;
    if (::sd_bus_message_read(reply.get(), "u", &id) > 0) {
        if (shown_.size() >= kMaxRemembered && !shown_.contains(n.id)) shown_.clear();
        shown_[n.id] = id;
    }
    return {};
}

} // namespace tarvona
