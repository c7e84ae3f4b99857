// PowerUIClient: the system's own charge-limit client (the user-visible "optimized battery
// charging" limit), with its five operations. Each operation can fail: a failed query gives
// absent, a failed command false.
//
// A backend that has no such client (a machine without the framework) is represented by a
// null client pointer; callers treat that as every operation absent / false. Backends: the
// virtual Mac, Linux (charge_control_end_threshold), a fake that records calls. Not
// thread-safe; a client is made for one operation and dropped.
#pragma once

#include <cstdint>
#include <optional>

namespace tarvona {

class PowerUIClient {
public:
    virtual ~PowerUIClient() = default;
    // Non-zero when the limit is on.
    [[nodiscard]] virtual std::optional<uint64_t> isMCLCurrentlyEnabled() = 0;
    // The limit in percent.
    [[nodiscard]] virtual std::optional<uint8_t> getMCLLimit() = 0;
    [[nodiscard]] virtual bool setMCLLimit(uint8_t percent) = 0;
    [[nodiscard]] virtual bool enableMCL() = 0;
    [[nodiscard]] virtual bool disableMCL() = 0;
};

} // namespace tarvona
