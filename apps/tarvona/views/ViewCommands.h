// The application's views as `tarvona` subcommands: report (with --html), insights, today,
// predict, advise, health, app NAME, devices, conflicts, charger, probe, and export
// samples|hours|apps. Each prints a page for people, or JSON with --json.
//
// `registerViewCommands` adds them to the command line; after parsing, `run()` carries out the
// one chosen (absent when the command was not one of these) and gives the exit status. Bad
// arguments are refused with a message and exitcode::usage before anything is read or
// written. The views read the machine main() hands in.
#pragma once

#include <functional>
#include <memory>
#include <optional>

namespace CLI {
class App;
}

namespace tarvona::exitcode {
inline constexpr int history = 4;   // the history could not be read (set aside when not ours)
inline constexpr int output = 5;    // the output file could not be written; nothing was left behind
} // namespace tarvona::exitcode

namespace tarvona {

class Machine;

class ViewCommands {
public:
    struct State;
    explicit ViewCommands(std::unique_ptr<State> state);
    ViewCommands(ViewCommands&&) noexcept;
    ~ViewCommands();
    [[nodiscard]] std::optional<int> run();

private:
    std::unique_ptr<State> state_;
};

[[nodiscard]] ViewCommands registerViewCommands(CLI::App& app, Machine& machine);

} // namespace tarvona
