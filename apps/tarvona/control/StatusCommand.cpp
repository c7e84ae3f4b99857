// tarvona status [--json | --format waybar|plain [--follow]]: the daemon's status, for people,
// as the daemon sends it, or as one line for a status bar (glance/StatusLine.h).
#include <cstdio>

#include "BatteryCore/Battery/BatteryReader.h"
#include "command/ExitCodes.h"
#include "control/ControlCommands.h"
#include "control/StatusText.h"
#include "glance/StatusLine.h"

namespace tarvona {

void addStatusCommand(CLI::App& app, AppContext& ctx)
{
    auto* cmd = app.add_subcommand("status", "Show the daemon's status and the settings in force");
    auto asJson = std::make_shared<bool>(false);
    auto* json = cmd->add_flag("--json", *asJson, "Print the status as the daemon sends it (JSON)");
    // For status bars: waybar's custom module (JSON) or a plain line (polybar, i3blocks, i3status-rust).
    auto bar = std::make_shared<std::string>();
    auto follow = std::make_shared<bool>(false);
    auto* format = cmd->add_option("--format", *bar, "One line for a status bar: waybar (JSON) or plain")
                       ->check(CLI::IsMember({"waybar", "plain"}))
                       ->excludes(json);
    cmd->add_flag("--follow", *follow, "With --format: print a new line each time it changes (never polls)")->needs(format);
    ctx.runs(cmd, [&ctx, asJson, bar, follow] {
        if (!bar->empty()) {
            const auto f = *desktop::barFormatNamed(*bar);
            const Wording w = ctx.machine().wording();
            return *follow ? desktop::followStatusLine(ctx.folders, w, f) : desktop::printStatusLine(ctx.folders, w, ctx.helper(), f);
        }
        auto status = ctx.helper().status();
        if (!status) return clientFailure(status.error(), ctx);
        if (*asJson) std::printf("%s\n", status->encode().c_str());
        else {
            const Date now = ctx.now();
            std::optional<BatterySnapshot> battery;
            if (auto b = BatteryReader(ctx.machine().battery()).snapshot(std::nullopt, now)) battery = *b;
            std::fputs(statusText(*status, ctx.calendar(), now, battery).c_str(), stdout);
        }
        return exitcode::ok;
    });
}

} // namespace tarvona
