#include "record/RecordCommand.h"

#include <CLI/CLI.hpp>

#include "record/Duration.h"
#include "record/Recording.h"

namespace tarvona {

struct RecordCommand::State {
    CLI::App* command = nullptr;
    std::string duration;
    record::RecordOptions options;
    Machine* machine = nullptr;
};

RecordCommand::RecordCommand(std::unique_ptr<State> state) : state_(std::move(state)) {}
RecordCommand::RecordCommand(RecordCommand&&) noexcept = default;
RecordCommand::~RecordCommand() = default;

std::optional<int> RecordCommand::run()
{
    if (!state_->command || !state_->command->parsed()) return std::nullopt;
    if (!state_->duration.empty()) state_->options.duration = record::parseDuration(state_->duration);
    return record::runRecorder(state_->options, *state_->machine);
}

RecordCommand registerRecordCommand(CLI::App& app, Machine& machine)
{
    auto state = std::make_unique<RecordCommand::State>();
    RecordCommand::State& s = *state;
    s.machine = &machine;
    s.command = app.add_subcommand("record", "Record the battery and the apps' energy into the history, minute by minute "
                                             "(runs until stopped; a systemd user service)");
    auto* duration = s.command->add_option("--for", s.duration, "Stop after this much of the machine's time (90m, 3h, 2d)");
    duration->check([](const std::string& text) -> std::string {
        return record::parseDuration(text) ? "" : "give a duration such as 90m, 3h or 2d";
    });
    s.command->add_flag("--end-now", s.options.endNow,
                        "With --for on a sped-up virtual Mac: start that long ago, so the recording ends at the present")
        ->needs(duration);
    s.command->add_flag("--quiet", s.options.quiet, "No status line on the terminal");
    return RecordCommand(std::move(state));
}

} // namespace tarvona
