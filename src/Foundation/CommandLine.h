// CommandLine: what a program says about a command line it cannot run, in the words of its own
// commands. CLI11's own texts name neither the command at fault nor the choices ("A subcommand
// is required", "The following arguments were not expected: bogus control"); these do:
// "control: say which: limit, full or open", "unknown command "control": choose act, advise, ...".
//
// Header-only, for programs' main(): install with `app.failure_message(commandLineFailure)`.
// Pure over the parsed app; no thread rules beyond CLI11's.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace tarvona {

// "a, b or c" over a command's visible subcommands, in the order they were added.
[[nodiscard]] inline std::string subcommandChoices(const CLI::App& command)
{
    std::vector<std::string> names;
    for (const CLI::App* sub : command.get_subcommands([](const CLI::App* s) { return !s->get_group().empty(); }))
        names.push_back(sub->get_name());
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) out += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    return out;
}

// Range checks worded as every range message of ours is: "must be a whole number from 1 to 366,
// not "0"", "must be a number from 0.25 to 8, not "9"" (CLI11 puts the option's name first).
// Not CLI::Range, which says "0.250000 to 8.000000" and lets "nan" through.
[[nodiscard]] inline CLI::Validator wholeNumberFrom(long long lo, long long hi, std::string unit = {})
{
    return CLI::Validator(
        [lo, hi, unit](std::string& text) -> std::string {
            long long v = 0;
            const char* end = text.data() + text.size();
            auto [p, ec] = std::from_chars(text.data(), end, v);
            if (text.empty() || ec != std::errc() || p != end || v < lo || v > hi)
                return "must be a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) + unit + ", not \"" + text + "\"";
            return {};
        },
        std::to_string(lo) + "-" + std::to_string(hi));
}

[[nodiscard]] inline CLI::Validator numberFrom(double lo, double hi, std::string unit = {})
{
    const auto shown = [](double v) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%g", v);
        return std::string(buffer);
    };
    return CLI::Validator(
        [lo, hi, unit, shown](std::string& text) -> std::string {
            char* end = nullptr;
            const double v = std::strtod(text.c_str(), &end);
            if (text.empty() || *end != '\0' || !std::isfinite(v) || v < lo || v > hi)
                return "must be a number from " + shown(lo) + " to " + shown(hi) + unit + ", not \"" + text + "\"";
            return {};
        },
        shown(lo) + "-" + shown(hi));
}

[[nodiscard]] inline std::string commandLineFailure(const CLI::App* app, const CLI::Error& e)
{
    // The deepest command that was given: the one the line went wrong in.
    const CLI::App* at = app;
    for (auto given = at->get_subcommands(); !given.empty(); given = at->get_subcommands()) at = given.front();
    const std::string where = at == app ? std::string() : at->get_name() + ": ";
    const std::string more = "Run with --help for more information.\n";
    const bool hasChoices = !subcommandChoices(*at).empty();

    if (dynamic_cast<const CLI::RequiredError*>(&e) && std::string(e.what()).find("subcommand") != std::string::npos && hasChoices) {
        // A word that is not one of the choices leaves the command without one: name it.
        const auto extras = at->remaining();
        if (!extras.empty()) return where + "unknown command \"" + extras.front() + "\": choose " + subcommandChoices(*at) + "\n" + more;
        return where + "say which: " + subcommandChoices(*at) + "\n" + more;
    }
    if (dynamic_cast<const CLI::ExtrasError*>(&e) && hasChoices) {
        const auto extras = at->remaining();
        if (!extras.empty()) return where + "unknown command \"" + extras.front() + "\": choose " + subcommandChoices(*at) + "\n" + more;
    }
    return CLI::FailureMessage::simple(app, e);
}

} // namespace tarvona
