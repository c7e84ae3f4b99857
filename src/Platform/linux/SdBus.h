// SdBus: the one way this code base owns sd-bus handles, as UniqueFd does for descriptors: a
// bus connection (closed and released without waiting to flush, so a stuck bus never holds up
// its owner; our calls wait for their replies, so nothing is left to send), a bus connection that
// sends what it has queued first (a bus that emits signals and replies nobody waits for: the
// tray's item, the tests' stand-in services), a message, a slot (a match or an asynchronous call,
// released with it), and the bus error (freed); plus opening a bus: the system or the user's
// session bus, or one at a given address (tests, private buses).
//
// Owners are move-only and release nothing when empty. Thread-safety is sd-bus's: one bus and
// its messages on one thread at a time.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include <systemd/sd-bus.h>

namespace tarvona {

struct SdBusRelease {
    void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
// Flushes before closing: a signal just emitted still reaches its listeners. Flushing waits
// for the bus to take the queue, so it is for buses whose other end reads (a session bus).
struct SdBusFlushRelease {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using UniqueBus = std::unique_ptr<sd_bus, SdBusRelease>;
using UniqueFlushingBus = std::unique_ptr<sd_bus, SdBusFlushRelease>;
using UniqueBusMessage = std::unique_ptr<sd_bus_message, SdBusRelease>;
using UniqueBusSlot = std::unique_ptr<sd_bus_slot, SdBusRelease>;

// An sd_bus_error that frees itself. Pass get() where sd-bus fills one in.
class BusError {
public:
    BusError() = default;
    ~BusError() { sd_bus_error_free(&error_); }
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;

    [[nodiscard]] sd_bus_error* get() { return &error_; }
    [[nodiscard]] bool isSet() const { return sd_bus_error_is_set(&error_) > 0; }
    [[nodiscard]] const char* name() const { return error_.name; }
    // The error's message, else the text of `r` (a negative errno from the call).
    [[nodiscard]] std::string text(int r) const;

private:
    sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

enum class BusKind { system, session };
// A connected bus: the system or session bus when `address` is empty, else the bus at `address`
// as a client. The error is the negative errno.
[[nodiscard]] std::expected<UniqueBus, int> openBus(BusKind kind, const std::string& address = {});
// The same, flushed when it closes; `description` names the connection in sd-bus's debug output
// (busctl).
[[nodiscard]] std::expected<UniqueFlushingBus, int> openFlushingBus(BusKind kind, const std::string& address = {},
                                                                   const std::string& description = {});

} // namespace tarvona
