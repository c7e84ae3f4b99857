// tarvona-record: the slim program `tarvona record` becomes (by exec) for as long as it records.
// It links the recorder and what it needs (SQLite, sd-bus, the platform backends) and none of
// the views' libraries (ICU, cairo, X), so the long-running process maps only what it uses.
// Private to `tarvona`: started as `tarvona-record --client TARVONA record [options]`, with the
// same options and exit codes as `tarvona record` (command/ExitCodes.h).
#include <cstdio>
#include <string>

#include <CLI/CLI.hpp>

#include "CIOReport/ioreport.h"
#include "ChargeControl/HelperConstants.h"
#include "Machine/Machine.h"
#include "command/AppContext.h"
#include "command/ExitCodes.h"
#include "record/RecordCommand.h"

using namespace tarvona;

int main(int argc, char** argv)
{
    CLI::App app{"The recorder behind `tarvona record`."};
    app.set_version_flag("--version", "tarvona-record " + std::string(HelperConstants::version));
    app.require_subcommand(1, 1);
    std::string client = "/proc/self/exe";
    app.add_option("--client", client, "The tarvona program that carries out the notifications' actions");

    const auto machine = Machine::forThisProcess();
    if (const auto library = machine->energyLibrary()) ior_set_library_path(library->c_str());
    AppContext ctx(*machine);
    addRecordCommand(app, ctx, std::filesystem::path(client));

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? exitcode::ok : exitcode::usage;
    }
    if (!ctx.action()) return exitcode::usage;
    return ctx.action()();
}
