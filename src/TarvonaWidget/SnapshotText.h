// SnapshotText: the texts and colours that the widget derives from a snapshot (symbol name,
// mode title, time line, durations, wattage, level tint and label tint).
//
// Pure functions of the snapshot; computed texts are shown verbatim, never translated.
// Thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "TarvonaShared/WidgetSnapshot.h"
#include "TarvonaWidget/View.h"

namespace tarvona::widget {

// The symbol for the mode ("bolt.fill", "battery.50percent", ...).
[[nodiscard]] std::string symbol(const WidgetSnapshot& s);
// "Charging", "On battery", "Charged", "Paused at limit", "Held at 80%", "Not charging".
[[nodiscard]] std::string modeTitle(const WidgetSnapshot& s);
// "5h 20m left", "80% in 1h 5m", "Full in 1h 5m", "On power adapter", "Estimating…".
[[nodiscard]] std::string timeLine(const WidgetSnapshot& s);
// "45m", "5h 20m", "2h 0m".
[[nodiscard]] std::string duration(int64_t minutes);
// "6.4 W", "12 W", "—" when absent.
[[nodiscard]] std::string watts(std::optional<double> value);
// The level bar's tint: green, primary, orange, red or blue.
[[nodiscard]] ColorName levelTint(const WidgetSnapshot& s);
// The mode label's colour: as the level tint, but secondary above 20 % on battery.
[[nodiscard]] ColorName labelTint(const WidgetSnapshot& s);

} // namespace tarvona::widget
