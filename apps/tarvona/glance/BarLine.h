// BarLine: the battery at a glance as one line for a status bar that runs a command.
//
//   waybar  {"text":"79% charging","alt":"charging","tooltip":"79% · Charging · ...\n<why>",
//            "class":["charging"],"percentage":79}     (the custom module's JSON, one a line)
//   plain   79% · Charging · 80% in 26 min · Using 20 W   (polybar, i3blocks, i3status-rust)
//
// A problem with the daemon adds the class "problem" and, in the plain line, a short word for
// it; a snapshot too old to trust adds the class "stale". Pure; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "glance/Glance.h"

namespace tarvona::desktop {

enum class BarFormat { waybar, plain };
[[nodiscard]] std::optional<BarFormat> barFormatNamed(std::string_view name);

// The line, without its newline.
[[nodiscard]] std::string barLine(const Glance& glance, BarFormat format);

} // namespace tarvona::desktop
