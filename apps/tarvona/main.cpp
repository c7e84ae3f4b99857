// tarvona: the command-line client of the charge-control daemon, and the stand-in for the main
// application. Each part of the application adds its commands with one call
// (command/AppContext.h); main() builds the command line, parses it, and runs the chosen
// command's action. Exit codes: command/ExitCodes.h.
#include <cstdio>

#include <CLI/CLI.hpp>

#include "CIOReport/ioreport.h"
#include "ChargeControl/HelperConstants.h"
#include "Foundation/CommandLine.h"
#include "Machine/Machine.h"
#include "command/AppContext.h"
#include "command/ExitCodes.h"
#include "control/ControlCommands.h"
#include "live/LiveCommands.h"
#include "metrics/MetricsCommand.h"
#include "record/RecordCommand.h"
#include "tray/TrayCommand.h"
#include "views/ViewCommands.h"

using namespace tarvona;

int main(int argc, char** argv)
{
    CLI::App app{"Tarvona: keeps the battery at its charge limit through the cellwarden daemon."};
    app.set_version_flag("--version", "tarvona " + std::string(HelperConstants::version));
    app.require_subcommand(0, 1);
    app.failure_message(commandLineFailure);

    // The machine, chosen once; its energy library is loaded before anything samples energy.
    const auto machine = Machine::forThisProcess();
    if (const auto library = machine->energyLibrary()) ior_set_library_path(library->c_str());
    AppContext ctx(*machine);
    addControlCommands(app, ctx);
    addViewCommands(app, ctx);
    addMetricsCommand(app, ctx);   // under the views' `export`
    addLiveCommands(app, ctx);
    addRecordCommand(app, ctx);
    addTrayCommand(app, ctx);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? exitcode::ok : exitcode::usage;
    }
    if (!ctx.action()) {
        std::fprintf(stderr, "tarvona: a subcommand is required\n%s", app.help().c_str());
        return exitcode::usage;
    }
    return ctx.action()();
}
