#include "tray/TrayCommand.h"

#include "tray/TrayProgram.h"

namespace tarvona {

void addTrayCommand(CLI::App& app, AppContext& ctx)
{
    auto* cmd = app.add_subcommand("tray", "Show the battery in the desktop's tray (StatusNotifierItem), with its controls in a menu");
    cmd->footer("Started by the user unit tarvona-tray.service (systemctl --user enable --now tarvona-tray) or the "
                "desktop's autostart; one per user. Exit status: 0 ended or already running, 1 no usable session bus.");
    auto options = std::make_shared<desktop::TrayOptions>();
    cmd->add_flag("--verbose", options->verbose, "Say on standard error what the tray hears and does");
    ctx.runs(cmd, [&ctx, options] { return desktop::runTray(ctx.machine(), *options); });
}

} // namespace tarvona
