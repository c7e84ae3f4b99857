// LinuxChargeSwitch: the charge switch of a Linux notebook, the charge_behaviour attribute of
// every system battery (a dual-battery machine's batteries switch together): a cut writes
// "force-discharge" (the battery runs down on the charger, as on a Mac) or, where the driver
// does not offer it or refuses it, "inhibit-charge" (the battery holds its level); restoring
// writes "auto". Which words a driver offers is read when the switch is made; a driver that
// shows only its current word is tried with both, in that order. A machine without
// charge_behaviour has no charge control: nothing is cut, and restoring has nothing to do.
//
// Whether an adapter is there is any Mains, USB or wireless supply's online (1, or 2 for a
// programmable USB PD source); the battery temperature is what the battery reading reported.
// Failures are worded "charge_behaviour write failed: ..." with the file and the kernel's
// reason. Every write goes through the SysfsWriter. Not thread-safe.
#pragma once

#include <filesystem>
#include <vector>

#include "Platform/ChargeSwitch.h"
#include "Platform/linux/PowerSupplyTree.h"

namespace tarvona {

class LinuxChargeSwitch final : public ChargeSwitch {
public:
    explicit LinuxChargeSwitch(std::filesystem::path root = "/", SysfsWriter writer = {});

    [[nodiscard]] std::optional<bool> isCut() override;
    [[nodiscard]] std::expected<void, std::string> set(bool cut) override;
    [[nodiscard]] Cut cut() override;
    [[nodiscard]] std::optional<bool> adapterPresent() override;
    [[nodiscard]] std::optional<double> batteryTemperature(std::optional<double> reported) override { return reported; }
    [[nodiscard]] std::string restoredLine() const override { return "restored charge_behaviour=auto"; }

private:
    [[nodiscard]] int writeAll(const char* word) const;
    [[nodiscard]] std::string failure(int error) const;

    PowerSupplyTree tree_;
    SysfsWriter writer_;
    std::vector<std::filesystem::path> behaviours_; // each battery's charge_behaviour
    std::string batteryName_;                       // the first battery's, for messages
    bool offersForceDischarge_ = false;
    bool offersInhibit_ = false;
    bool forceDischargeRefused_ = false;
};

} // namespace tarvona
