// ActionCommand: the `tarvona act …` command line that carries out an insight card's action,
// as the insights page shows it under the card (the live commands carry it out). Names are
// quoted for a POSIX shell where they need it; a top-up's time is written in UTC
// ("2025-03-01T08:30:00Z"), which `act top-up` reads as it is. Pure; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "BatteryCore/Insights/Insight.h"

namespace tarvona::views {

// The text as one shell word: unchanged when it holds only safe characters, else in single
// quotes with every single quote written as '\''.
[[nodiscard]] inline std::string shellWord(std::string_view text)
{
    const bool plain = !text.empty() && text.front() != '-' &&
                       text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._+,:@%/=-") ==
                           std::string_view::npos;
    if (plain) return std::string(text);
    std::string out = text.front() == '-' ? "-- '" : "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

[[nodiscard]] inline std::string actionCommandLine(const Insight::Action& action)
{
    if (const auto* q = std::get_if<Insight::Action::QuitApp>(&action.value)) return "tarvona act quit-app " + shellWord(q->app);
    if (const auto* t = std::get_if<Insight::Action::TopUp>(&action.value)) {
        std::string line = "tarvona act top-up " + t->until.iso8601();
        if (t->target != 100) line += " --target " + std::to_string(t->target);
        return line;
    }
    return "tarvona act keyboard-light-off";
}

} // namespace tarvona::views
