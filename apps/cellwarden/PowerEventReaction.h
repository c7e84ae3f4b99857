// PowerEventReaction: what the daemon does about one power message, decided from the message and
// what the controller knows, with no machine in reach:
//   - a power-source change marks the charge light for rewriting, and evaluates unless the
//     daemon's own switch caused it (a switch less than 5 s ago is left to the settle time);
//   - a can-sleep question is answered at once;
//   - going to sleep with the adapter cut and the battery below 30 % (or unknown) gives the
//     adapter back first, then lets the sleep go ahead; at 30 % or more the sleeping machine
//     keeps running from its battery;
//   - waking reads the switch again (firmware may have reset it), writes the built-in limit
//     again (drivers forget it on resume) and evaluates at once.
// Pure; thread-safe.
#pragma once

#include <cstdint>
#include <optional>

#include "Platform/PowerEvents.h"

namespace tarvona {

struct PowerEventReaction {
    // What the controller knows when the message arrives.
    struct Situation {
        bool adapterCut = false;
        std::optional<int64_t> lastPercent;
        double sinceLastSwitch = 0; // seconds, on the controller's clock
        bool operator==(const Situation&) const = default;
    };

    bool noteAdapterChanged = false;
    bool restoreAdapterForSleep = false; // and log "sleep: battery low, adapter ON for sleep"
    bool allowSleep = false;
    bool reloadAfterWake = false;        // read the switch again, write the built-in limit again
    bool evaluate = false;

    static constexpr double settleSeconds = 5;
    static constexpr double sleepLowPercent = 30;

    [[nodiscard]] static PowerEventReaction to(PowerEvents::Kind kind, const Situation& s);
    bool operator==(const PowerEventReaction&) const = default;
};

inline PowerEventReaction PowerEventReaction::to(PowerEvents::Kind kind, const Situation& s)
{
    PowerEventReaction r;
    switch (kind) {
    case PowerEvents::Kind::powerSourceChanged:
        r.noteAdapterChanged = true;
        // Changes caused by our own switching are left to the settle time.
        r.evaluate = s.sinceLastSwitch >= settleSeconds;
        break;
    case PowerEvents::Kind::canSystemSleep: r.allowSleep = true; break;
    case PowerEvents::Kind::systemWillSleep:
        r.restoreAdapterForSleep = s.adapterCut && (!s.lastPercent || *s.lastPercent < sleepLowPercent);
        r.allowSleep = true;
        break;
    case PowerEvents::Kind::systemHasPoweredOn:
        r.reloadAfterWake = true;
        r.evaluate = true;
        break;
    }
    return r;
}

} // namespace tarvona
