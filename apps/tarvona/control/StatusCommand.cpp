// tarvona status [--json]: the daemon's status, for people or as the daemon sends it.
#include <cstdio>

#include "command/ExitCodes.h"
#include "control/ControlCommands.h"
#include "control/StatusText.h"

namespace tarvona {

void addStatusCommand(CLI::App& app, AppContext& ctx)
{
    auto* cmd = app.add_subcommand("status", "Show the daemon's status and the settings in force");
    auto asJson = std::make_shared<bool>(false);
    cmd->add_flag("--json", *asJson, "Print the status as the daemon sends it (JSON)");
    ctx.runs(cmd, [&ctx, asJson] {
        auto status = ctx.helper().status();
        if (!status) return clientFailure(status.error());
        if (*asJson) std::printf("%s\n", status->encode().c_str());
        else std::fputs(statusText(*status, ctx.calendar(), ctx.now()).c_str(), stdout);
        return exitcode::ok;
    });
}

} // namespace tarvona
