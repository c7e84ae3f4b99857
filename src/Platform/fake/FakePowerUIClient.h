// FakePowerUIClient: an in-memory charge-limit client for tests. Holds enabled / limit,
// records every call by name (with its argument), and fails any operation named in `failing`.
// Not thread-safe.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "Platform/PowerUIClient.h"

namespace tarvona {

class FakePowerUIClient final : public PowerUIClient {
public:
    bool enabled = false;
    uint8_t limit = 80;
    std::set<std::string> failing; // "isMCLCurrentlyEnabled", "getMCLLimit", "setMCLLimit", "enableMCL", "disableMCL"
    std::vector<std::string> calls; // "setMCLLimit(85)", "enableMCL", ...

    [[nodiscard]] std::optional<uint64_t> isMCLCurrentlyEnabled() override
    {
        calls.push_back("isMCLCurrentlyEnabled");
        if (failing.count("isMCLCurrentlyEnabled")) return std::nullopt;
        return enabled ? 1 : 0;
    }
    [[nodiscard]] std::optional<uint8_t> getMCLLimit() override
    {
        calls.push_back("getMCLLimit");
        if (failing.count("getMCLLimit")) return std::nullopt;
        return limit;
    }
    [[nodiscard]] bool setMCLLimit(uint8_t percent) override
    {
        calls.push_back("setMCLLimit(" + std::to_string(percent) + ")");
        if (failing.count("setMCLLimit")) return false;
        limit = percent;
        return true;
    }
    [[nodiscard]] bool enableMCL() override
    {
        calls.push_back("enableMCL");
        if (failing.count("enableMCL")) return false;
        enabled = true;
        return true;
    }
    [[nodiscard]] bool disableMCL() override
    {
        calls.push_back("disableMCL");
        if (failing.count("disableMCL")) return false;
        enabled = false;
        return true;
    }
};

} // namespace tarvona
