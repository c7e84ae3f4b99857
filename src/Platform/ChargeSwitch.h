// ChargeSwitch: what keeps the battery from charging although the adapter is there. On a Mac
// it disables the adapter (the battery runs the machine and sails down); on Linux it is the
// batteries' charge_behaviour (force-discharge, which runs the battery down, or where the
// driver lacks or refuses it inhibit-charge, which holds its level). A "cut" stops charging;
// "restore" gives charging back to the firmware.
//
// Each switch words its own failure, ready for the status's lastError ("CHIE write failed:
// ..." on a Mac, "charge_behaviour write failed: ..." on Linux), and its line for the log once
// charging is restored on the way out. It also answers what the controller reads around the
// switch: whether an adapter is there while the battery reading cannot say so, and the battery
// temperature the controller acts on.
//
// Backends: the virtual Mac's SMC (SMCChargeControl), Linux sysfs (LinuxChargeSwitch), a fake
// for tests. Reads never fail (absent when unknown); nothing is retried. Not thread-safe: the
// daemon's main thread owns it.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tarvona {

class ChargeSwitch {
public:
    // What a cut does on this machine.
    enum class Cut {
        discharge, // the battery runs down while plugged in (as on a Mac)
        hold,      // charging only stops: the battery holds its level
        none       // nothing: the firmware offers no charge control
    };
    // News about the switch since it was last asked: lines for the log, and whether its state
    // must be read afresh (the switch came back after going away).
    struct Notices {
        std::vector<std::string> lines;
        bool stateLost = false;
    };

    virtual ~ChargeSwitch() = default;
    // Whether charging is cut now; absent when that cannot be read.
    [[nodiscard]] virtual std::optional<bool> isCut() = 0;
    [[nodiscard]] virtual std::expected<void, std::string> set(bool cut) = 0;
    [[nodiscard]] virtual Cut cut() = 0;
    // Whether an adapter is connected, as the switch's side sees it; absent when it cannot tell.
    [[nodiscard]] virtual std::optional<bool> adapterPresent() = 0;
    // The battery temperature the controller acts on (°C), given what the battery reading
    // itself reported; absent when unknown.
    [[nodiscard]] virtual std::optional<double> batteryTemperature(std::optional<double> reported) = 0;
    // Logged once charging was restored before the daemon ends.
    [[nodiscard]] virtual std::string restoredLine() const = 0;

    // Readable when there are notices; -1 for a switch that has none.
    [[nodiscard]] virtual int noticeFd() const { return -1; }
    [[nodiscard]] virtual Notices takeNotices() { return {}; }
};

// ChargeLight: the charge indicator light, where the machine has one the daemon may keep dark.
// Not thread-safe.
class ChargeLight {
public:
    virtual ~ChargeLight() = default;
    // Dark (true) or driven by the firmware (false); the failure in the machine's words.
    [[nodiscard]] virtual std::expected<void, std::string> set(bool dark) = 0;
};

} // namespace tarvona
