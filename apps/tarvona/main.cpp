// tarvona: the command-line client of the charge-control daemon, and the stand-in for the main
// application. Each subcommand lives in a file of its own and registers itself (Subcommands.h);
// main() only builds the command line, parses it, and runs the chosen subcommand's action.
//
// Exit codes (ExitCodes.h): 0 done, 1 the daemon refused or answered nonsense, 2 a bad command
// line or value (nothing sent), 3 no daemon to talk to.
#include <cstdio>
#include <filesystem>

#include <CLI/CLI.hpp>

#include "ChargeControl/HelperConstants.h"
#include "CIOReport/ioreport.h"
#include "ExitCodes.h"
#include "Machine/Machine.h"
#include "ConfigChange.h"
#include "Subcommands.h"
#include "live/LiveCommands.h"
#include "metrics/MetricsCommand.h"
#include "record/RecordCommand.h"
#include "views/ViewCommands.h"

using namespace tarvona;


int main(int argc, char** argv)
{
    CLI::App app{"Tarvona: keeps the battery at its charge limit through the cellwarden daemon."};
    app.set_version_flag("--version", "tarvona " + std::string(HelperConstants::version));
    app.require_subcommand(0, 1);

    // The machine, chosen once; its energy library is loaded before anything samples energy.
    const auto machine = Machine::forThisProcess();
    if (const auto library = machine->energyLibrary()) ior_set_library_path(library->c_str());
    AppContext ctx(*machine);
    Subcommands::registerAll(app, ctx);
    ViewCommands views = registerViewCommands(app, *machine);
    LiveCommands live = registerLiveCommands(app, *machine);
    RecordCommand record = registerRecordCommand(app, *machine);
    MetricsCommand metrics = registerMetricsCommand(app, *machine);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? exitcode::ok : exitcode::usage;
    }
    if (auto code = metrics.run()) return *code;
    if (auto code = views.run()) return *code;
    if (auto code = record.run()) return *code;
    if (auto code = live.run([&ctx](const LiveCommands::Edit& e) { return ConfigChange::run(ctx, e); })) return *code;
    if (!ctx.action()) {
        std::fprintf(stderr, "tarvona: a subcommand is required\n%s", app.help().c_str());
        return exitcode::usage;
    }
    return ctx.action()();
}
