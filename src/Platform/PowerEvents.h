// PowerEvents: the system's power messages, for one subscriber: power-source changes and the
// sleep / wake cycle (can-sleep and will-sleep requests that wait for an acknowledgement, then
// has-powered-on).
//
// Shaped for a run loop: `fd()` becomes readable when messages are waiting, `drain()` returns
// them without blocking, and a sleep request is answered with `allowSleep(id)` from the
// handler itself. Backends: the virtual Mac (its event stream), Linux (udev power_supply
// events; logind PrepareForSleep with a delay inhibitor released as the acknowledgement).
// Not thread-safe: owned and used by the main thread. A backend that cannot subscribe is
// created absent by its factory; an established stream that breaks reports nothing further.
#pragma once

#include <cstdint>
#include <vector>

namespace tarvona {

class PowerEvents {
public:
    enum class Kind {
        powerSourceChanged, // adapter plugged or unplugged, or the power source's state changed
        canSystemSleep,     // idle sleep is being considered; acknowledge
        systemWillSleep,    // the machine is going to sleep once acknowledged (or timed out)
        systemHasPoweredOn, // the machine woke
    };
    struct Event {
        Kind kind = Kind::powerSourceChanged;
        uint64_t sleepId = 0; // for canSystemSleep / systemWillSleep: what to acknowledge
        bool operator==(const Event&) const = default;
    };

    virtual ~PowerEvents() = default;
    // Readable when events are waiting; -1 when the backend has no descriptor.
    [[nodiscard]] virtual int fd() const = 0;
    // The events received since the last call, oldest first. Never blocks.
    [[nodiscard]] virtual std::vector<Event> drain() = 0;
    // Lets a pending sleep go ahead. Unknown or repeated ids are ignored.
    virtual void allowSleep(uint64_t sleepId) = 0;
};

} // namespace tarvona
