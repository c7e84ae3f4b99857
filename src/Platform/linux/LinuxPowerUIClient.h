// LinuxPowerUIClient: the charge-limit client over the kernel's thresholds
// (LinuxChargeThreshold). The limit is on while a threshold below 100 is in force. A limit set
// while it is off is kept by this client object and written when it is enabled (there is one
// kernel knob for both). Every change is read back: a limit the driver rounds or refuses is a
// failed command (the earlier thresholds are put back), so callers hold it by other means;
// `lastFailure` says why. make() gives no client when no battery has a threshold. Not
// thread-safe.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "Platform/PowerUIClient.h"
#include "Platform/linux/LinuxChargeThreshold.h"

namespace tarvona {

class LinuxPowerUIClient final : public PowerUIClient {
public:
    [[nodiscard]] static std::unique_ptr<PowerUIClient> make(const std::filesystem::path& root = "/", SysfsWriter writer = {});
    // The same, typed, for callers that want `lastFailure`.
    [[nodiscard]] static std::unique_ptr<LinuxPowerUIClient> open(const std::filesystem::path& root = "/", SysfsWriter writer = {});

    [[nodiscard]] std::optional<uint64_t> isMCLCurrentlyEnabled() override;
    [[nodiscard]] std::optional<uint8_t> getMCLLimit() override;
    [[nodiscard]] bool setMCLLimit(uint8_t percent) override;
    [[nodiscard]] bool enableMCL() override;
    [[nodiscard]] bool disableMCL() override;

    [[nodiscard]] const std::optional<LinuxChargeThreshold::Failure>& lastFailure() const { return lastFailure_; }

private:
    explicit LinuxPowerUIClient(LinuxChargeThreshold threshold) : threshold_(std::move(threshold)) {}
    [[nodiscard]] bool done(std::expected<void, LinuxChargeThreshold::Failure> r);
    LinuxChargeThreshold threshold_;
    std::optional<uint8_t> pending_;
    std::optional<LinuxChargeThreshold::Failure> lastFailure_;
};

} // namespace tarvona
