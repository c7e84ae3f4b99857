// LinuxChargeThreshold: the kernel's own charge limit, charge_control_end_threshold (with
// charge_control_start_threshold and, on Dell machines, charge_types) of every system battery.
//
// Drivers do not take every value: they round to what the firmware can hold (Apple silicon
// turns any end threshold up to 95 into its single 80 % limit), refuse values the firmware
// lacks (some ASUS firmware knows only 40, 60 and 80), or apply the thresholds only in a charge
// type ("Custom" on Dell). So `hold` reads every value back after writing; when the kernel does
// not end up holding exactly the asked limit, the earlier values are written back and the
// reason comes back as an error, so the caller can hold the limit by other means. A
// dual-battery machine (BAT0 + BAT1) is one pack: each battery gets the same thresholds.
//
// Reads never fail (absent when unreadable). Writes go through a SysfsWriter. Not
// thread-safe; cheap to make per operation.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Platform/linux/PowerSupplyTree.h"

namespace tarvona {

class LinuxChargeThreshold {
public:
    struct Failure {
        enum class Kind { unavailable, notPermitted, refused, notHeld };
        Kind kind = Kind::unavailable;
        int64_t asked = 0;
        std::optional<int64_t> kept; // notHeld: the value the driver kept
        int error = 0;               // notPermitted, refused: the errno
        // In the words of a Linux machine, for status and log lines.
        [[nodiscard]] std::string description() const;
        bool operator==(const Failure&) const = default;
    };

    // The thresholds of each battery as they are, to be put back later.
    struct Setting {
        std::string battery; // the supply's name: "BAT0"
        std::optional<int64_t> end, start;
        std::optional<std::string> chargeType; // where the driver has charge types
        bool operator==(const Setting&) const = default;
    };
    using Settings = std::vector<Setting>;

    explicit LinuxChargeThreshold(std::filesystem::path root = "/", SysfsWriter writer = {});

    // Some system battery has an end threshold.
    [[nodiscard]] bool available() const { return !batteries_.empty(); }
    // The end threshold the kernel applies now: below 100, and the charge type Custom where the
    // driver has charge types. Absent when no limit is in force or it cannot be read.
    [[nodiscard]] std::optional<int64_t> inForce() const;
    // The end threshold as written (100 when the limit is off), of the first battery.
    [[nodiscard]] std::optional<int64_t> end() const;
    // The start threshold of the first battery, where the driver has one.
    [[nodiscard]] std::optional<int64_t> start() const;

    // Makes `percent` the end threshold of every battery (a start threshold at or above it is
    // lowered first, as drivers refuse start ≥ end; Dell's charge type becomes Custom).
    [[nodiscard]] std::expected<void, Failure> hold(int64_t percent);
    // End threshold 100 and start threshold 0 where there is one (charging as without a limit;
    // a start value the driver refuses is left), charge type Standard where it was Custom.
    [[nodiscard]] std::expected<void, Failure> release();

    [[nodiscard]] Settings settings() const;
    // Writes `saved` back to the batteries of the same names (best effort, in the order
    // drivers accept). True when every battery then shows the saved end threshold.
    bool restore(const Settings& saved) const;
    // One setting list as JSON, and back (strict: absent when it is not one).
    [[nodiscard]] static std::string encode(const Settings& settings);
    [[nodiscard]] static std::optional<Settings> decode(std::string_view text);

private:
    [[nodiscard]] int write(const std::filesystem::path& battery, const char* attribute, const std::string& text) const;
    [[nodiscard]] static bool customTypes(const std::filesystem::path& battery);

    std::filesystem::path root_;
    std::vector<std::filesystem::path> batteries_; // those with charge_control_end_threshold
    SysfsWriter writer_;
};

} // namespace tarvona
