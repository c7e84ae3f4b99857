// AppleChargeLimit: reads and sets the system's user-visible charge limit through its
// charge-limit client (the PowerUIClient seam). A null client means the machine has none:
// every read is absent and every change false. Client failures are absent / false, never
// thrown. Not thread-safe beyond what the client is; callers make one client per operation.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "Platform/PowerUIClient.h"

namespace tarvona {

struct AppleChargeLimit {
    struct State {
        bool enabled = false;
        int64_t limit = 0; // percent
        bool operator==(const State&) const = default;
    };

    // The values the system accepts.
    static constexpr std::array<int64_t, 4> steps = {80, 85, 90, 95};

    // The accepted step at or below `percent`; absent outside 80...99.
    [[nodiscard]] static std::optional<int64_t> step(int64_t percent);
    [[nodiscard]] static std::optional<State> read(PowerUIClient* client);
    // Holds the battery at `percent` (one of `steps`); true on success.
    [[nodiscard]] static bool hold(PowerUIClient* client, int64_t percent);
    // Switches the limit off; true when it is off afterwards.
    [[nodiscard]] static bool release(PowerUIClient* client);
};

} // namespace tarvona
