// LinuxBuiltInLimit: the kernel's charge threshold as the machine's built-in limit
// (LinuxChargeThreshold: charge_control_end_threshold of every system battery, read back after
// each write). What it holds is read live.
//
// Before its first write it remembers the thresholds as they were, in the state folder
// ("charge-thresholds-before.json" in /var/lib/tarvona), so that `putBack` (the limit turned
// off, `cellwarden --restore --thresholds`) writes them back; they are then forgotten. Lifting
// the limit for a while (`release`) writes 100 and keeps them remembered.
//
// A limit the driver rounds or refuses is not held (the earlier thresholds are put back). The
// failure says what happened and, since sysfs lists no allowed values, what the driver keeps of
// the limits a charge limit can be held at (80, 85, 90 and 95 %), found by writing each and
// reading it back, then putting back what was there: "Kernel charge threshold not set: the
// driver refused charge_control_end_threshold 85% (Invalid argument); of 80, 85, 90 and 95%
// this machine holds 80% only". Every write goes through the SysfsWriter. Not thread-safe.
#pragma once

#include <filesystem>

#include "Platform/BuiltInLimit.h"
#include "Platform/linux/LinuxChargeThreshold.h"

namespace tarvona {

class LinuxBuiltInLimit final : public BuiltInLimit {
public:
    static constexpr const char* rememberedFile = "charge-thresholds-before.json";

    LinuxBuiltInLimit(std::filesystem::path root, std::filesystem::path stateFolder, SysfsWriter writer = {});

    [[nodiscard]] std::optional<int64_t> held() override;
    [[nodiscard]] bool live() const override { return true; }
    [[nodiscard]] std::expected<void, std::string> hold(int64_t percent) override;
    [[nodiscard]] std::expected<void, std::string> release() override;
    [[nodiscard]] std::expected<bool, std::string> putBack() override;

    // The thresholds remembered from before the first write, if any.
    [[nodiscard]] std::optional<LinuxChargeThreshold::Settings> remembered() const;

private:
    [[nodiscard]] LinuxChargeThreshold threshold() const { return LinuxChargeThreshold(root_, writer_); }
    void remember(const LinuxChargeThreshold& threshold) const;
    void forget() const;
    // Which of the steps the driver keeps as written; the thresholds are put back afterwards.
    [[nodiscard]] std::vector<int64_t> keptSteps(LinuxChargeThreshold& threshold) const;

    std::filesystem::path root_;
    std::filesystem::path file_;
    SysfsWriter writer_;
};

} // namespace tarvona
