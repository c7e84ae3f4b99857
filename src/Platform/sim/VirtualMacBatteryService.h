// VirtualMacBatteryService: the battery of a virtual Mac: its battery service's property
// dictionary, read over the machine's socket as a binary property list and parsed here
// (AppleSmartBattery). A machine that cannot be reached, or that was told to have no battery,
// gives noBattery; one told to make its battery unreadable gives its code. Stateless;
// thread-safe.
#pragma once

#include <filesystem>

#include "Platform/BatteryService.h"

namespace tarvona {

class VirtualMacBatteryService final : public BatteryService {
public:
    explicit VirtualMacBatteryService(std::filesystem::path root) : root_(std::move(root)) {}
    [[nodiscard]] std::expected<BatterySnapshot, Failure> read() const override;

private:
    std::filesystem::path root_;
};

} // namespace tarvona
