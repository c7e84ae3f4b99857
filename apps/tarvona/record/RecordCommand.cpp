/*
 * Adds the record subcommand: its options fill a shared RecordWords, and its action either execs
 * the slim tarvona-record program with the same words or, when given a client or when the exec
 * does not happen, parses the duration and runs the recorder in this process.
 */
#include "record/RecordCommand.h"

#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "record/Duration.h"
#include "record/Recording.h"

namespace tarvona {

namespace {

// The raw --for text is kept so it can be handed unchanged to the slim recorder's command line.
struct RecordWords {
    std::string duration;
    record::RecordOptions options;
};

// Replaces this process with the slim recorder when there is one; returns only when there is
// none or it could not be run.
void execSlimRecorder(const RecordWords& words)
{
    std::error_code ec;
    // The running executable's path finds the slim recorder beside it and is passed on as
    // --client, so the notifications' actions are carried out by this full program.
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || self.empty()) return;
    std::vector<std::string> args{"tarvona-record", "--client", self.string(), "record"};
    if (!words.duration.empty()) args.insert(args.end(), {"--for", words.duration});
    if (words.options.endNow) args.emplace_back("--end-now");
    if (words.options.quiet) args.emplace_back("--quiet");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Tried beside the executable, then in the installed libexec folder; execv returns only on
    // failure, so the next candidate is tried and, after both, the function returns.
    for (const auto& candidate : {self.parent_path() / "tarvona-record", self.parent_path() / "../libexec/tarvona/tarvona-record"})
        if (::access(candidate.c_str(), X_OK) == 0) ::execv(candidate.c_str(), argv.data());
}

} // namespace

void addRecordCommand(CLI::App& app, AppContext& ctx, std::optional<std::filesystem::path> client)
{
    // Owned by the action, which outlives the parse.
    auto words = std::make_shared<RecordWords>();
    auto* command = app.add_subcommand("record", "Record the battery and the apps' energy into the history, minute by minute "
                                                 "(runs until stopped; a systemd user service)");
    auto* duration = command->add_option("--for", words->duration, "Stop after this much of the machine's time (90m, 3h, 2d); "
                                                          "on a sped-up virtual Mac it is required, and the recording ends at the present");
    // Checked at parse time, so the parseDuration in the action has a value for any non-empty
    // text.
    duration->check([](const std::string& text) -> std::string {
        return record::parseDuration(text) ? "" : "give a duration such as 90m, 3h or 2d";
    });
    command->add_flag("--end-now", words->options.endNow,
                      "With --for on a virtual Mac: start that long ago, so the recording ends at the present "
                      "(always so on one faster than real time)")
        ->needs(duration);
    command->add_flag("--quiet", words->options.quiet, "No status line on the terminal");
    ctx.runs(command, [words, &ctx, client] {
        // Given a client, this process is the slim recorder and records; otherwise it first tries
        // to become it, going on here only when that failed.
        if (client) words->options.client = *client;
        else execSlimRecorder(*words);
        if (!words->duration.empty()) words->options.duration = record::parseDuration(words->duration);
        return record::runRecorder(words->options, ctx.machine());
    });
}

} // namespace tarvona
