#include "record/RecordCommand.h"

#include <memory>
#include <string>

#include "record/Duration.h"
#include "record/Recording.h"

namespace tarvona {

namespace {

struct RecordWords {
    std::string duration;
    record::RecordOptions options;
};

} // namespace

void addRecordCommand(CLI::App& app, AppContext& ctx)
{
    // Owned by the action, which outlives the parse.
    auto words = std::make_shared<RecordWords>();
    auto* command = app.add_subcommand("record", "Record the battery and the apps' energy into the history, minute by minute "
                                                 "(runs until stopped; a systemd user service)");
    auto* duration = command->add_option("--for", words->duration, "Stop after this much of the machine's time (90m, 3h, 2d); "
                                                          "on a sped-up virtual Mac it is required, and the recording ends at the present");
    duration->check([](const std::string& text) -> std::string {
        return record::parseDuration(text) ? "" : "give a duration such as 90m, 3h or 2d";
    });
    command->add_flag("--end-now", words->options.endNow,
                      "With --for on a virtual Mac: start that long ago, so the recording ends at the present "
                      "(always so on one faster than real time)")
        ->needs(duration);
    command->add_flag("--quiet", words->options.quiet, "No status line on the terminal");
    ctx.runs(command, [words, &ctx] {
        if (!words->duration.empty()) words->options.duration = record::parseDuration(words->duration);
        return record::runRecorder(words->options, ctx.machine());
    });
}

} // namespace tarvona
