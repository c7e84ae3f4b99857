/*
 * Makes single D-Bus method calls through sd-bus without ever waiting past the time-out.
 * connection() opens one connection lazily and keeps it. call() sends each request asynchronously
 * and pumps the connection until onReply marks it done or the deadline passes. Each public method
 * takes the mutex, calls, and reads one typed value out of the reply. Any failure gives a null
 * message and so an absent result. A broken connection is dropped so that the next call opens a
 * fresh one. call() and connection() expect the lock to be held already.
 */
#include "Platform/linux/LinuxSystemStateBus.h"

namespace tarvona {

namespace {

// Used whenever the constructor is given an empty address.
constexpr const char* systemBusAddress = "unix:path=/run/dbus/system_bus_socket";

struct Pending {
    sd_bus_message* reply = nullptr; // owned once set
    bool done = false;
};

// Marks done on every reply, error replies included, so the wait loop stops. Only a non-error
// reply is kept. The extra reference lets it outlive the callback, and the Message returned by
// call() takes it over.
int onReply(sd_bus_message* message, void* userdata, sd_bus_error*)
{
    auto* pending = static_cast<Pending*>(userdata);
    pending->done = true;
    if (!::sd_bus_message_is_method_error(message, nullptr)) pending->reply = ::sd_bus_message_ref(message);
    return 0;
}

} // namespace

LinuxSystemStateBus::LinuxSystemStateBus(std::string address, std::chrono::milliseconds timeout)
    : address_(address.empty() ? systemBusAddress : std::move(address)), timeout_(timeout)
{
}

LinuxSystemStateBus::~LinuxSystemStateBus() = default;

sd_bus* LinuxSystemStateBus::connection()
{
    // An open connection is reused; a closed or broken one is released before a new one is made.
    if (bus_ && ::sd_bus_is_open(bus_.get()) > 0) return bus_.get();
    bus_.reset();
    sd_bus* raw = nullptr;
    if (::sd_bus_new(&raw) < 0) return nullptr;
    UniqueBus bus(raw);
    const auto usec = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(timeout_).count());
    // Setting the bus-client flag makes the connection say hello to a bus daemon. The method-call
    // time-out bounds sd-bus's own wait. If any step fails, `bus` frees the half-built connection
    // and the caller gets null.
    if (::sd_bus_set_address(raw, address_.c_str()) < 0 || ::sd_bus_set_bus_client(raw, 1) < 0
        || ::sd_bus_set_method_call_timeout(raw, usec) < 0 || ::sd_bus_start(raw) < 0)
        return nullptr;
    bus_ = std::move(bus);
    return bus_.get();
}

LinuxSystemStateBus::Message LinuxSystemStateBus::call(const char* destination, const char* path, const char* interface,
                                                       const char* method, std::optional<int32_t> argument,
                                                       const char* property, const char* propertyInterface)
{
    sd_bus* bus = connection();
    if (!bus) return nullptr;
    sd_bus_message* raw = nullptr;
    // `request` owns the message from here, so every early return below frees it.
    int r = ::sd_bus_message_new_method_call(bus, &raw, destination, path, interface, method);
    Message request(raw);
    // Properties.Get takes (interface, property) in that order, hence propertyInterface is
    // appended first.
    if (r >= 0 && property) r = ::sd_bus_message_append(raw, "ss", propertyInterface, property);
    if (r >= 0 && argument) r = ::sd_bus_message_append(raw, "i", *argument);
    if (r < 0) return nullptr;

    const auto usec = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(timeout_).count());
    Pending pending;
    sd_bus_slot* rawSlot = nullptr;
    // sd-bus gets the same time-out, so a time-out that fires inside sd-bus also ends in onReply.
    r = ::sd_bus_call_async(bus, &rawSlot, raw, onReply, &pending, usec);
    UniqueBusSlot slot(rawSlot); // dropping it cancels a late reply
    // Failing to send means the connection is unusable; dropping it makes the next call reconnect.
    if (r < 0) {
        bus_.reset();
        return nullptr;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    // sd_bus_process returning > 0 means it did work and may have more, so it loops without
    // waiting. Returning 0 means nothing is ready, so it waits only for what is left. Example: 250
    // ms time-out, 100 ms spent, so it waits at most 150000 µs.
    while (!pending.done) {
        r = ::sd_bus_process(bus, nullptr);
        if (r < 0) break;
        if (r > 0) continue;
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        r = ::sd_bus_wait(bus, static_cast<uint64_t>(left.count()));
        if (r < 0) break;
    }
    slot.reset();
    // Running out of time leaves r non-negative, so a merely slow service keeps the connection;
    // only a processing or wait error drops it.
    if (r < 0) bus_.reset(); // the connection broke: open a new one next time
    // Null when no reply came, or when the reply was an error.
    return Message(pending.reply);
}

std::optional<bool> LinuxSystemStateBus::boolProperty(const char* destination, const char* path, const char* interface,
                                                      const char* property)
{
    std::lock_guard guard(mutex_);
    // Get answers a variant. Entering it as "b" fails when the property has another type, which
    // gives absent rather than a wrong value.
    Message reply = call(destination, path, "org.freedesktop.DBus.Properties", "Get", std::nullopt, property, interface);
    int value = 0;
    if (!reply || ::sd_bus_message_enter_container(reply.get(), 'v', "b") <= 0 || ::sd_bus_message_read(reply.get(), "b", &value) <= 0)
        return std::nullopt;
    return value != 0;
}

std::optional<std::string> LinuxSystemStateBus::stringProperty(const char* destination, const char* path,
                                                               const char* interface, const char* property)
{
    std::lock_guard guard(mutex_);
    Message reply = call(destination, path, "org.freedesktop.DBus.Properties", "Get", std::nullopt, property, interface);
    const char* value = nullptr;
    if (!reply || ::sd_bus_message_enter_container(reply.get(), 'v', "s") <= 0 || ::sd_bus_message_read(reply.get(), "s", &value) <= 0
        || !value)
        return std::nullopt;
    return std::string(value);
}

std::optional<int32_t> LinuxSystemStateBus::callInt(const char* destination, const char* path, const char* interface,
                                                    const char* method)
{
    std::lock_guard guard(mutex_);
    Message reply = call(destination, path, interface, method);
    int32_t value = 0;
    // Only the first argument is read; a reply that does not start with an int32 gives absent.
    if (!reply || ::sd_bus_message_read(reply.get(), "i", &value) <= 0) return std::nullopt;
    return value;
}

bool LinuxSystemStateBus::callWithInt(const char* destination, const char* path, const char* interface, const char* method,
                                      int32_t value)
{
    std::lock_guard guard(mutex_);
    // True only when a non-error reply came back in time.
    return call(destination, path, interface, method, value) != nullptr;
}

std::optional<std::vector<linuxsystem::Inhibitor>> LinuxSystemStateBus::listInhibitors()
{
    std::lock_guard guard(mutex_);
    Message reply = call("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "ListInhibitors");
    // Each entry is (what, who, why, mode, uid, pid).
    if (!reply || ::sd_bus_message_enter_container(reply.get(), 'a', "(ssssuu)") <= 0) return std::nullopt;
    std::vector<linuxsystem::Inhibitor> out;
    for (;;) {
        const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
        uint32_t uid = 0, pid = 0;
        const int r = ::sd_bus_message_read(reply.get(), "(ssssuu)", &what, &who, &why, &mode, &uid, &pid);
        // A malformed entry discards the whole list rather than returning a partial one. r == 0
        // marks the array's end. Null strings are stored as empty.
        if (r < 0) return std::nullopt;
        if (r == 0) break;
        out.push_back({what ? what : "", who ? who : "", why ? why : "", mode ? mode : "", uid, pid});
    }
    return out;
}

} // namespace tarvona
