// tarvona open-url URL: carries out a tarvona:// link (the desktop's x-scheme-handler/tarvona
// entry runs it). A link that is not one of ours is refused, exit 2, nothing changed.
#include <cstdio>

#include "command/ExitCodes.h"
#include "command/TarvonaUrl.h"
#include "control/ConfigChange.h"
#include "control/ControlCommands.h"
#include "control/StatusText.h"

namespace tarvona {

void addOpenUrlCommand(CLI::App& app, AppContext& ctx)
{
    auto* cmd = app.add_subcommand("open-url", "Carry out a tarvona:// link (limit/on, limit/off, full, open)");
    auto url = std::make_shared<std::string>();
    cmd->add_option("url", *url, "the link")->required();
    ctx.runs(cmd, [&ctx, url] {
        auto command = TarvonaUrl::parse(*url);
        if (!command) {
            std::fprintf(stderr, "tarvona: refused \"%s\": %s\n", url->c_str(), command.error().c_str());
            return exitcode::usage;
        }
        if (*command == TarvonaUrl::Command::open) {
            auto status = ctx.helper().status();
            if (!status) return clientFailure(status.error(), ctx);
            std::fputs(statusText(*status, ctx.calendar(), ctx.now()).c_str(), stdout);
            return exitcode::ok;
        }
        const Date now = ctx.now();
        return ConfigChange::run(ctx, [c = *command, now](ChargeConfig config) -> ConfigEdit::Result {
            return TarvonaUrl::applied(c, std::move(config), now);
        });
    });
}

} // namespace tarvona
