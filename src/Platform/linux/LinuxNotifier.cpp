/*
 * Posts desktop notifications over the session bus with sd-bus and, once followActions has
 * supplied a run loop, turns the service's button signals into calls of the chooser. connection()
 * opens one connection lazily and reuses it, while drop() discards it together with everything
 * tied to it: the capability answer, the service's name, the offered buttons, the signal slots and
 * the loop watch. post() goes through connection() and offersActions(), builds the Notify call by
 * hand and records the id that comes back. shown_ survives drop(), so replacing an earlier bubble
 * still works after a reconnect.
 */
#include "Platform/linux/LinuxNotifier.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include <systemd/sd-bus.h>

#include "Platform/linux/BusOnLoop.h"

namespace tarvona {

namespace {

// sd-bus reports negative errno values; the sign is dropped before strerror.
std::string errorText(int r) { return std::strerror(r < 0 ? -r : r); }

// The service must not be flooded with our notifications should something repeat them.
constexpr size_t kMaxRemembered = 256;

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

} // namespace

// A friend struct lets the C callback reach the private onSignal, with the notifier passed as
// userdata.
struct NotifierSignals {
    static int handle(sd_bus_message* m, void* userdata, sd_bus_error*)
    {
        static_cast<LinuxNotifier*>(userdata)->onSignal(m);
        return 0;
    }
};

LinuxNotifier::LinuxNotifier(std::string busAddress, std::chrono::milliseconds timeout)
    : address_(std::move(busAddress)), timeout_(timeout)
{
    // The address is resolved once; if neither variable is set it stays empty and every
    // connection() call reports that.
    if (address_.empty()) {
        const char* dbus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        address_ = sessionBusAddress(dbus ? dbus : "", runtime ? runtime : "");
    }
}

LinuxNotifier::~LinuxNotifier() { drop(); }

// ("", "/run/user/1000") gives "unix:path=/run/user/1000/bus"; a set DBUS_SESSION_BUS_ADDRESS
// always wins; both empty give "".
std::string LinuxNotifier::sessionBusAddress(const std::string& dbusSessionBusAddress, const std::string& xdgRuntimeDir)
{
    if (!dbusSessionBusAddress.empty()) return dbusSessionBusAddress;
    if (!xdgRuntimeDir.empty()) return "unix:path=" + xdgRuntimeDir + "/bus";
    return {};
}

void LinuxNotifier::drop()
{
    // The loop's watch and the subscriptions go before the connection they belong to.
    served_.reset();
    invokedSlot_.reset();
    closedSlot_.reset();
    bus_.reset();
    // The capability is asked again on the next connection; shown_ and address_ are deliberately
    // kept.
    actions_.reset();
    service_.clear();
    offered_.clear();
}

std::expected<sd_bus*, std::string> LinuxNotifier::connection()
{
    // An existing connection is reused only while sd-bus still reports it open.
    if (bus_ && ::sd_bus_is_open(bus_.get()) > 0) return bus_.get();
    // Clears slots and state that belong to the dead connection before a new one is made.
    drop();
    if (address_.empty()) return std::unexpected(std::string("no session bus (neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set)"));
    sd_bus* raw = nullptr;
    int r = ::sd_bus_new(&raw);
    if (r < 0) return std::unexpected("cannot create a bus connection: " + errorText(r));
    UniqueBus bus(raw);
    // 1000 ms becomes 1000000 microseconds, the unit sd-bus takes.
    const auto usec = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(timeout_).count());
    // The chain stops at the first failing step, leaving that step's error in r; UniqueBus frees
    // the half-made connection on that path.
    if ((r = ::sd_bus_set_address(raw, address_.c_str())) < 0 || (r = ::sd_bus_set_bus_client(raw, 1)) < 0
        || (r = ::sd_bus_set_method_call_timeout(raw, usec)) < 0 || (r = ::sd_bus_start(raw)) < 0)
        return std::unexpected("cannot reach the session bus: " + errorText(r));
    bus_ = std::move(bus);
    // After followActions, each fresh connection gets its subscriptions and loop watch at once.
    if (loop_) follow(bus_.get());
    return bus_.get();
}

bool LinuxNotifier::offersActions(sd_bus* bus)
{
    // Cached per connection, so the service is asked at most once per connection.
    if (actions_) return *actions_;
    BusError error;
    sd_bus_message* raw = nullptr;
    const int r = ::sd_bus_call_method(bus, kService, kPath, kInterface, "GetCapabilities", error.get(), &raw, "");
    UniqueBusMessage reply(raw);
    bool found = false;
    // An error or an empty list leaves found false, and false is cached too.
    if (r >= 0 && ::sd_bus_message_enter_container(reply.get(), 'a', "s") > 0) {
        const char* capability = nullptr;
        while (::sd_bus_message_read(reply.get(), "s", &capability) > 0)
            if (std::string_view(capability) == "actions") found = true;
    }
    // A service that did not answer is asked again on the next connection, not on every post.
    actions_ = found;
    return found;
}

void LinuxNotifier::follow(sd_bus* bus)
{
    sd_bus_slot* slot = nullptr;
    // No sender is given to the match, so onSignal checks the sender itself; a failed match just
    // leaves that slot empty.
    if (::sd_bus_match_signal(bus, &slot, nullptr, kPath, kInterface, "ActionInvoked", &NotifierSignals::handle, this) >= 0)
        invokedSlot_.reset(slot);
    slot = nullptr;
    if (::sd_bus_match_signal(bus, &slot, nullptr, kPath, kInterface, "NotificationClosed", &NotifierSignals::handle, this) >= 0)
        closedSlot_.reset(slot);
    // BusOnLoop is handed drop() as its callback.
    served_ = std::make_unique<BusOnLoop>(*loop_, bus, [this] { drop(); });
}

void LinuxNotifier::followActions(RunLoop& loop, ActionChosen chosen)
{
    loop_ = &loop;
    chosen_ = std::move(chosen);
    // A connection made before following had no subscriptions; served_ prevents subscribing twice.
    if (bus_ && !served_) follow(bus_.get());
    (void)connection(); // subscribe now; a bus that is not there yet is tried at the next post
}

void LinuxNotifier::onSignal(sd_bus_message* m)
{
    auto* self = this;
    // Only the service that showed our notifications speaks for their buttons.
    const char* sender = ::sd_bus_message_get_sender(m);
    // service_ is the unique name taken from the last Notify reply, so before any successful post
    // every signal is ignored.
    if (!sender || self->service_.empty() || self->service_ != sender) return;
    uint32_t id = 0;
    if (::sd_bus_message_is_signal(m, kInterface, "NotificationClosed")) {
        // Forgetting a closed notification makes a late ActionInvoked for it a no-op.
        if (::sd_bus_message_read(m, "u", &id) > 0) self->offered_.erase(id);
        return;
    }
    const char* key = nullptr;
    // ActionInvoked carries (id, key); keys other than ours, including the spec's "default", are
    // ignored.
    if (::sd_bus_message_read(m, "us", &id, &key) <= 0 || !key || std::string_view(key) != kActionKey) return;
    const auto it = self->offered_.find(id);
    if (it == self->offered_.end()) return;
    // Copied before the erase, which invalidates the iterator.
    const Notification chosen = it->second;
    self->offered_.erase(it); // one press, one action
    if (self->chosen_) self->chosen_(chosen);
    return;
}

std::expected<void, std::string> LinuxNotifier::post(const Notification& n)
{
    auto bus = connection();
    if (!bus) return std::unexpected(bus.error());
    // A button needs an action with a non-empty label and a service that lists "actions".
    const bool button = n.action && !n.action->label.empty() && offersActions(*bus);

    sd_bus_message* raw = nullptr;
    int r = ::sd_bus_message_new_method_call(*bus, &raw, kService, kPath, kInterface, "Notify");
    UniqueBusMessage request(raw);
    const auto known = shown_.find(n.id);
    // 0 asks the service for a new bubble; a remembered id replaces that one.
    const uint32_t replaces = known == shown_.end() ? 0 : known->second;
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout (-1: the server's default)
    if (r >= 0) r = ::sd_bus_message_append(raw, "susss", "Tarvona", replaces, "battery", n.title.c_str(), n.body.c_str());
    if (r >= 0) {
        // The actions array alternates key and label, so one button is the two strings key and
        // label.
        if (button) r = ::sd_bus_message_append(raw, "as", 2, kActionKey, n.action->label.c_str());
        else r = ::sd_bus_message_append(raw, "as", 0);
    }
    // An empty hints dictionary.
    if (r >= 0) r = ::sd_bus_message_append(raw, "a{sv}i", 0, -1);
    if (r < 0) return std::unexpected("cannot build the notification: " + errorText(r));

    // sd_bus_call waits at most the connection's method-call time-out set above.
    BusError error;
    sd_bus_message* rawReply = nullptr;
    // A usec of 0 means the connection's own method-call time-out applies.
    r = ::sd_bus_call(*bus, raw, 0, error.get(), &rawReply);
    UniqueBusMessage reply(rawReply);
    if (served_) served_->kick(); // signals may have come in while we waited
    if (r < 0) {
        const std::string why = error.text(r);
        // The connection is dropped only if it closed; a refusal by the service keeps it.
        if (::sd_bus_is_open(*bus) <= 0) drop();
        return std::unexpected("the notification service did not take it: " + why);
    }
    uint32_t id = 0;
    // A reply without an id still counts as success, but nothing is remembered for it.
    if (::sd_bus_message_read(reply.get(), "u", &id) > 0) {
        // With 256 entries, a 257th distinct id clears the map before being added; updating an
        // existing id never clears.
        if (shown_.size() >= kMaxRemembered && !shown_.contains(n.id)) shown_.clear();
        shown_[n.id] = id;
        if (const char* sender = ::sd_bus_message_get_sender(reply.get())) service_ = sender;
        // The replaced bubble's button is forgotten, since the service may return a different id.
        if (replaces) offered_.erase(replaces);
        if (button) {
            // Same bound as shown_: at 256 offered buttons the whole map is cleared before adding
            // one.
            if (offered_.size() >= kMaxRemembered) offered_.clear();
            offered_[id] = n;
        }
    }
    return {};
}

} // namespace tarvona
