// The tarvona:// links the widget's controls open, and what each asks of the configuration.
//
//   tarvona://limit/on    the charge limit on: back to 80 % when no limit is set (a limit in
//                         force is kept)
//   tarvona://limit/off   the charge limit off: limit 100 %
//   tarvona://full        charge to 100 % for the next 24 hours (a boost); pressed again while
//                         that boost runs, it cancels it
//   tarvona://open        open Tarvona: the command-line stand-in prints the status
//
// The scheme is matched without regard to case; the rest exactly. Anything else (another
// scheme, an unknown command, a query, a fragment, a trailing slash) is refused. Pure.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "ChargeControl/ChargeConfig.h"
#include "Foundation/Date.h"

namespace tarvona::TarvonaUrl {

enum class Command { limitOn, limitOff, full, open };

inline constexpr int64_t kLimitWhenTurnedOn = 80;
inline constexpr double kFullHours = 24;

// The link's command, or why it is refused.
[[nodiscard]] std::expected<Command, std::string> parse(std::string_view url);

// The configuration after the command (not for `open`, which changes nothing).
[[nodiscard]] ChargeConfig applied(Command command, ChargeConfig config, Date now);

} // namespace tarvona::TarvonaUrl
