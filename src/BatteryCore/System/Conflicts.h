// ConflictDetector: other charge-limiting tools installed on this machine. Two programs writing the
// SMC charge-control keys fight (one stops charging, the other restarts it), so the
// application warns about each one found, with advice on switching it off.
//
// A pure function over a file-existence test the caller supplies (resolving paths for the
// virtual Mac, if need be), so it touches no disk itself. Thread-safe; it cannot fail.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tarvona {

struct ConflictingTool {
    std::string name; // identifies the tool
    std::string advice;
    bool operator==(const ConflictingTool&) const = default;
};

struct ConflictDetector {
    // The known tools found, in table order: AlDente, Battery Toolkit, batt. For each tool its
    // paths are tried in order and the first one that exists settles it.
    [[nodiscard]] static std::vector<ConflictingTool> detect(const std::function<bool(const std::string&)>& fileExists);

    // What a Linux machine shows of other tools that write the batteries' charge_behaviour or
    // charge_control_*_threshold, as read by `linuxFacts` (and UPower over the bus).
    struct LinuxFacts {
        std::vector<std::pair<std::string, std::string>> tlpConfigs; // path, text: /etc/tlp.conf, /etc/tlp.d/*.conf
        std::vector<std::pair<std::string, std::string>> units;      // path, text: systemd units, udev rules, tmpfiles
        bool upowerChargeThreshold = false; // UPower's ChargeThresholdEnabled is on for a battery
        std::function<bool(const std::string&)> fileExists;
    };
    // In order: TLP with charge thresholds set, UPower's charge threshold, known services
    // (asusd, system76-power, TUXEDO Control Center), then any other unit or rule that writes
    // those attributes, one result per file. Our own units are not counted.
    [[nodiscard]] static std::vector<ConflictingTool> detectLinux(const LinuxFacts& facts);
    // The files under `root` that detectLinux looks at (each read bounded); UPower is left false.
    [[nodiscard]] static LinuxFacts linuxFacts(const std::string& root);
};

} // namespace tarvona
