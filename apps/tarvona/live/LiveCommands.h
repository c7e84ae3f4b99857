// The live commands of `tarvona`: `apps` (the applications using power now, refreshed like
// `top` on a terminal) and `act` (the insight cards' remedies: `top-up UNTIL [--target N]`,
// `keyboard-light-off`, `quit-app NAME|PID [--yes]`).
//
// `registerLiveCommands` adds them to the command line; after parsing, `run()` carries out the
// one chosen (absent when the command was none of these) and gives the exit status. Bad
// arguments are refused with a message and exitcode::usage before anything is read, sent or
// signalled. The top-up is a boost through the daemon: `run` is handed the program's own way
// of applying a configuration edit, so it changes the configuration exactly as `tarvona set
// boost` does. They act on the machine main() hands in.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "ConfigEdit.h"

namespace CLI {
class App;
}

namespace tarvona {

class Machine;

class LiveCommands {
public:
    using Edit = std::function<ConfigEdit::Result(ChargeConfig)>;
    // Applies an edit through the daemon and returns the exit status.
    using ApplyEdit = std::function<int(const Edit&)>;

    struct State;
    explicit LiveCommands(std::unique_ptr<State> state);
    LiveCommands(LiveCommands&&) noexcept;
    ~LiveCommands();
    [[nodiscard]] std::optional<int> run(const ApplyEdit& apply);

private:
    std::unique_ptr<State> state_;
};

[[nodiscard]] LiveCommands registerLiveCommands(CLI::App& app, Machine& machine);

} // namespace tarvona
