// `tarvona record [--for DURATION] [--end-now] [--quiet]`: the long-running recorder as a
// subcommand (see Recording.h). `registerRecordCommand` adds it to the command line; after
// parsing, `run()` carries it out on the machine it was given when it was chosen (absent otherwise) and gives the exit
// status. A duration that is not one is refused with exitcode::usage.
#pragma once

#include <memory>
#include <optional>

namespace CLI {
class App;
}

namespace tarvona {

class Machine;

class RecordCommand {
public:
    struct State;
    explicit RecordCommand(std::unique_ptr<State> state);
    RecordCommand(RecordCommand&&) noexcept;
    ~RecordCommand();
    [[nodiscard]] std::optional<int> run();

private:
    std::unique_ptr<State> state_;
};

[[nodiscard]] RecordCommand registerRecordCommand(CLI::App& app, Machine& machine);

} // namespace tarvona
