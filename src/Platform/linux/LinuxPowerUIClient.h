// LinuxPowerUIClient: the charge-limit client over the battery's charge_control_end_threshold.
// The limit is on while the threshold is below 100. A limit set while it is off is kept by
// this client object and written when it is enabled (there is one kernel knob for both).
// make() gives no client when the battery has no threshold. Not thread-safe.
#pragma once

#include <filesystem>
#include <memory>

#include "Platform/PowerUIClient.h"

namespace tarvona {

class LinuxPowerUIClient final : public PowerUIClient {
public:
    [[nodiscard]] static std::unique_ptr<PowerUIClient> make(const std::filesystem::path& root = "/");

    [[nodiscard]] std::optional<uint64_t> isMCLCurrentlyEnabled() override;
    [[nodiscard]] std::optional<uint8_t> getMCLLimit() override;
    [[nodiscard]] bool setMCLLimit(uint8_t percent) override;
    [[nodiscard]] bool enableMCL() override;
    [[nodiscard]] bool disableMCL() override;

private:
    explicit LinuxPowerUIClient(std::filesystem::path file) : file_(std::move(file)) {}
    [[nodiscard]] std::optional<int64_t> threshold() const;
    [[nodiscard]] bool write(int64_t value) const;
    std::filesystem::path file_;
    std::optional<uint8_t> pending_;
};

} // namespace tarvona
