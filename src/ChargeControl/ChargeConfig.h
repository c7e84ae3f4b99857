// ChargeConfig: the user's charging policy, and HelperStatus's companion record.
//
// A plain value: the charge limit, the sail band below it and the optional features (discharge
// target, heat pause, weekly top-up, one-time boost, calibration run, Low Power Mode threshold,
// the value held in the system's own limit). The daemon keeps it as helper-config.json and it
// travels as JSON between the daemon and its clients, so its JSON form is fixed: keys in field
// order, compact, optional fields written only when set, time points as seconds since 2001.
//
// Decoding is strict and total: a missing `limit`, a wrong type, an unknown enumeration text or a
// nested record without a required key rejects the whole document with a DecodeError, and there is
// no partial result. Out-of-range numbers are not errors: `sanitized` brings them into range.
// Copyable, comparable, thread-safe (no shared state).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "Foundation/Date.h"
#include "Foundation/Json.h"

namespace tarvona {

struct ChargeConfig {
    // What the charge indicator light shows.
    enum class LEDMode { system, off };
    static constexpr std::array<LEDMode, 2> allLEDModes{LEDMode::system, LEDMode::off};

    // A weekly schedule that raises the limit before given times.
    struct TopUp {
        std::set<int64_t> weekdays; // 1 = Sunday ... 7 = Saturday
        int64_t hour = 0;           // 0...23
        int64_t minute = 0;         // 0...59
        int64_t target = 100;       // percent to reach by that time

        static constexpr double lead = 10800;  // the raised limit applies from 3 h before...
        static constexpr double grace = 3600;  // ...until 1 h after each scheduled time

        bool operator==(const TopUp&) const = default;
        [[nodiscard]] json::Json toJson() const;
        [[nodiscard]] static json::Decoded<TopUp> fromJson(const json::Json& j);
    };

    // A one-time raised limit until a moment.
    struct Boost {
        int64_t target = 100;
        Date until;

        static constexpr double maxDuration = 172800; // 48 hours

        bool operator==(const Boost&) const = default;
        [[nodiscard]] json::Json toJson() const;
        [[nodiscard]] static json::Decoded<Boost> fromJson(const json::Json& j);
    };

    // A calibration run in progress: discharging -> charging -> resting -> cleared.
    struct Calibration {
        enum class Phase { discharging, charging, resting };

        Phase phase = Phase::discharging;
        std::optional<Date> restUntil; // set when the resting phase begins

        static constexpr int64_t dischargeTarget = 15; // percent
        static constexpr double rest = 3600;           // seconds at 100 %

        bool operator==(const Calibration&) const = default;
        [[nodiscard]] json::Json toJson() const;
        [[nodiscard]] static json::Decoded<Calibration> fromJson(const json::Json& j);
    };

    int64_t limit = 100;
    int64_t sailRange = 5;
    std::optional<int64_t> dischargeTo;
    LEDMode led = LEDMode::system;
    std::optional<int64_t> heatLimit;
    std::optional<TopUp> topUp;
    std::optional<Calibration> calibration;
    std::optional<Boost> boost;
    std::optional<int64_t> lowPowerAt;
    std::optional<int64_t> nativeHold; // 80, 85, 90 or 95 once sanitized

    // Closed ranges for clients' controls and for `sanitized`.
    struct Range {
        int64_t lower, upper;
        [[nodiscard]] constexpr int64_t clamp(int64_t v) const { return v < lower ? lower : v > upper ? upper : v; }
        [[nodiscard]] constexpr bool contains(int64_t v) const { return v >= lower && v <= upper; }
    };
    static constexpr Range limitRange{20, 100};
    static constexpr Range sailRangeRange{1, 20};
    static constexpr Range heatLimitRange{30, 50};

    // Limit 100, sail range 5, light under system control, nothing else set: what the daemon
    // runs with when no configuration file can be read or decoded.
    [[nodiscard]] static ChargeConfig defaultConfig() { return ChargeConfig{}; }

    // A copy brought inside its bounds as of `now`; an expired boost is dropped and a boost
    // is never longer than 48 hours from `now`.
    [[nodiscard]] ChargeConfig sanitized(Date now) const;

    // The percent at which charging resumes after the limit was reached (never below 15).
    [[nodiscard]] int64_t resumeAt() const;

    // Whether Low Power Mode is wanted: absent when no threshold is set, never while plugged in.
    [[nodiscard]] std::optional<bool> lowPowerWanted(int64_t percent, bool pluggedIn) const;

    bool operator==(const ChargeConfig&) const = default;

    [[nodiscard]] json::Json toJson() const;
    [[nodiscard]] std::string encode() const; // compact JSON text
    [[nodiscard]] static json::Decoded<ChargeConfig> fromJson(const json::Json& j);
    [[nodiscard]] static json::Decoded<ChargeConfig> decode(std::string_view bytes);
};

// Larger documents are refused before parsing; a real configuration or status is a few
// hundred bytes.
inline constexpr size_t kChargeDocumentMaxBytes = 64 * 1024;

[[nodiscard]] std::string_view text(ChargeConfig::LEDMode mode);
[[nodiscard]] std::string_view text(ChargeConfig::Calibration::Phase phase);
[[nodiscard]] std::optional<ChargeConfig::LEDMode> ledModeNamed(std::string_view name);
[[nodiscard]] std::optional<ChargeConfig::Calibration::Phase> phaseNamed(std::string_view name);

} // namespace tarvona
