/*
 * Implements ChargeSwitch over each system battery's charge_behaviour file. The constructor finds
 * those files once and records whether any of them offers force-discharge or inhibit-charge. cut
 * picks a strategy from those flags, and set writes the chosen word to every file in turn through
 * writer_. If a listed forced discharge is refused with an error that is not about permissions,
 * and inhibit-charge is offered, forceDischargeRefused_ is set for the rest of the object's life.
 * From then on cut reports hold and set writes inhibit-charge. Adapter presence comes from the
 * online attribute of each adapter.
 */
#include "Platform/linux/LinuxChargeSwitch.h"

#include <cerrno>
#include <cstring>

namespace tarvona {

namespace {

// These errno values are worded as "requires root" instead of the kernel's text.
bool permissionError(int e) { return e == EACCES || e == EPERM || e == EROFS; }

} // namespace

LinuxChargeSwitch::LinuxChargeSwitch(std::filesystem::path root, SysfsWriter writer) : tree_{std::move(root)}, writer_(writer)
{
    const auto batteries = tree_.batteries();
    // Used only for messages; an empty battery list leaves it empty.
    if (!batteries.empty()) batteryName_ = batteries.front().filename().string();
    for (const auto& bat : batteries) {
        const auto text = PowerSupplyTree::text(bat, "charge_behaviour");
        // Batteries without charge_behaviour are not switched at all.
        if (!text) continue;
        behaviours_.push_back(bat / "charge_behaviour");
        // The flags are OR-ed across batteries: a word offered by any one battery counts as
        // offered.
        for (const auto& w : PowerSupplyTree::parseChoices(*text)) {
            if (w == "force-discharge") offersForceDischarge_ = true;
            if (w == "inhibit-charge") offersInhibit_ = true;
        }
        // A driver that shows only its current word lists nothing: both are tried, in order.
        if (text->find('[') == std::string::npos) offersForceDischarge_ = offersInhibit_ = true;
    }
}

ChargeSwitch::Cut LinuxChargeSwitch::cut()
{
    if (behaviours_.empty()) return Cut::none;
    // For example, a driver listing both words gives discharge until a refusal sets
    // forceDischargeRefused_, and hold after that.
    if (offersForceDischarge_ && !forceDischargeRefused_) return Cut::discharge;
    return offersInhibit_ ? Cut::hold : Cut::none;
}

std::optional<bool> LinuxChargeSwitch::isCut()
{
    if (behaviours_.empty()) return false;
    // Only the first battery's current word is read; set writes all batteries together, so they
    // are taken to match.
    const auto word = PowerSupplyTree::choice(behaviours_.front().parent_path(), "charge_behaviour");
    if (!word) return std::nullopt;
    return *word == "force-discharge" || *word == "inhibit-charge";
}

int LinuxChargeSwitch::writeAll(const char* word) const
{
    // Stops at the first failing file and returns its errno; files written before it keep the new
    // word.
    for (const auto& file : behaviours_)
        if (int e = writer_(file.c_str(), word)) return e;
    return 0;
}

std::string LinuxChargeSwitch::failure(int e) const
{
    // The message always names the /sys/class/power_supply path, even when root_ points at another
    // tree.
    const std::string file = "/sys/class/power_supply/" + batteryName_ + "/charge_behaviour";
    if (permissionError(e)) return "charge_behaviour write failed: writing " + file + " requires root";
    return "charge_behaviour write failed: " + file + ": " + std::strerror(e);
}

std::expected<void, std::string> LinuxChargeSwitch::set(bool cutting)
{
    if (cut() == Cut::none) {
        if (!cutting) return {}; // nothing can be cut, so nothing is
        return std::unexpected(std::string("charge_behaviour write failed: the driver offers no charge_behaviour"));
    }
    if (!cutting) {
        if (int e = writeAll("auto")) return std::unexpected(failure(e));
        return {};
    }
    if (offersForceDischarge_ && !forceDischargeRefused_) {
        const int e = writeAll("force-discharge");
        if (!e) return {};
        // A permission error would fail inhibit-charge too, and without inhibit-charge there is no
        // fallback, so both cases fail here.
        if (permissionError(e) || !offersInhibit_) return std::unexpected(failure(e));
        // The firmware refused a forced discharge it listed: hold the level instead, from now on.
        forceDischargeRefused_ = true;
    }
    // Also reached directly when force-discharge is not offered or was refused earlier.
    if (int e = writeAll("inhibit-charge")) return std::unexpected(failure(e));
    return {};
}

std::optional<bool> LinuxChargeSwitch::adapterPresent()
{
    bool readable = false;
    for (const auto& a : tree_.adapters()) {
        const auto online = PowerSupplyTree::number(a, "online");
        if (!online) continue;
        readable = true;
        // Any online value of 1 or more counts, so a USB PD source's 2 counts as well.
        if (*online >= 1) return true;
    }
    // Unknown only when no adapter's online could be read at all.
    if (!readable) return std::nullopt;
    return false;
}

} // namespace tarvona
