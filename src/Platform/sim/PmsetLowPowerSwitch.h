// PmsetLowPowerSwitch: Low Power Mode through a Mac's "pmset -a lowpowermode 1|0" (the
// virtual Mac's tool under its root), run without a shell and waited for (30 s at most). A
// tool that cannot be launched is "pmset failed: " and why. Not thread-safe.
#pragma once

#include <filesystem>

#include "Platform/LowPowerSwitch.h"

namespace tarvona {

class PmsetLowPowerSwitch final : public LowPowerSwitch {
public:
    explicit PmsetLowPowerSwitch(std::filesystem::path pmset) : pmset_(std::move(pmset)) {}
    [[nodiscard]] std::expected<void, std::string> set(bool on) override;

private:
    std::filesystem::path pmset_;
};

} // namespace tarvona
