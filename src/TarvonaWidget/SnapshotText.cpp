/*
 * Maps a snapshot's mode, percent, limit, time estimate and wattage to the widget's symbol name,
 * texts and tint colours. Each function switches on the mode and reads only the fields that mode
 * uses; a value outside the enum falls through to a fixed default.
 */
#include "TarvonaWidget/SnapshotText.h"

#include "Foundation/Format.h"

namespace tarvona::widget {

using Mode = WidgetSnapshot::Mode;

std::string symbol(const WidgetSnapshot& s)
{
    switch (s.mode) {
    case Mode::charging: return "bolt.fill";
    case Mode::full: return "checkmark";
    case Mode::held:
    case Mode::sailing: return "pause.fill";
    case Mode::onBattery:
        // On battery the percent picks the nearest quarter icon using thresholds at 13, 38, 63 and
        // 88: 37 shows battery.25percent and 88 shows battery.100percent.
        if (s.percent < 13) return "battery.0percent";
        if (s.percent < 38) return "battery.25percent";
        if (s.percent < 63) return "battery.50percent";
        if (s.percent < 88) return "battery.75percent";
        return "battery.100percent";
    }
    return "battery.100percent";
}

std::string modeTitle(const WidgetSnapshot& s)
{
    switch (s.mode) {
    case Mode::charging: return "Charging";
    case Mode::onBattery: return "On battery";
    case Mode::full: return "Charged";
    case Mode::sailing: return "Paused at limit";
    // A limit above 99 gives "Not charging"; a limit of 80 gives "Held at 80%".
    case Mode::held: return s.limit > 99 ? "Not charging" : "Held at " + std::to_string(s.limit) + "%";
    }
    return "";
}

std::string timeLine(const WidgetSnapshot& s)
{
    switch (s.mode) {
    case Mode::held:
    case Mode::full:
    case Mode::sailing: return "On power adapter";
    case Mode::onBattery:
        if (!s.minutesLeft) return "Estimating\u2026";
        // A missing estimate shows "Estimating…"; 320 minutes give "5h 20m left".
        return duration(*s.minutesLeft) + " left";
    case Mode::charging:
        if (!s.minutesLeft) return "Estimating\u2026";
        if (s.limit > 99) return "Full in " + duration(*s.minutesLeft);
        return std::to_string(s.limit) + "% in " + duration(*s.minutesLeft);
    }
    return "";
}

std::string duration(int64_t minutes)
{
    if (minutes < 60) return std::to_string(minutes) + "m";
    // Hours and minutes come from integer division: 125 gives "2h 5m" and 120 gives "2h 0m"; below
    // 60 only minutes show.
    return std::to_string(minutes / 60) + "h " + std::to_string(minutes % 60) + "m";
}

std::string watts(std::optional<double> value)
{
    if (!value) return "\u2014";
    // One decimal below 10 W and none from 10 up: 6.42 gives "6.4 W" and 12.4 gives "12 W".
    return *value < 10 ? format("%.1f W", *value) : format("%.0f W", *value);
}

ColorName levelTint(const WidgetSnapshot& s)
{
    switch (s.mode) {
    case Mode::charging:
    case Mode::full: return ColorName::green;
    case Mode::held:
    case Mode::sailing: return ColorName::blue;
    case Mode::onBattery:
        // Above 20 % keeps the plain ink, 11 to 20 turns orange, and 10 and below turns red.
        if (s.percent > 20) return ColorName::primary;
        if (s.percent > 10) return ColorName::orange;
        return ColorName::red;
    }
    return ColorName::primary;
}

ColorName labelTint(const WidgetSnapshot& s)
{
    const ColorName level = levelTint(s);
    // Only primary becomes secondary; the coloured tints pass through unchanged.
    return level == ColorName::primary ? ColorName::secondary : level;
}

} // namespace tarvona::widget
