// The commands that talk to the daemon: `status`, `set` and `open-url`. Each is in a file of its
// own; `addControlCommands` adds all three to the command line (see command/AppContext.h).
#pragma once

#include "command/AppContext.h"

namespace tarvona {

void addStatusCommand(CLI::App& app, AppContext& ctx);
void addSetCommand(CLI::App& app, AppContext& ctx);
void addOpenUrlCommand(CLI::App& app, AppContext& ctx);

inline void addControlCommands(CLI::App& app, AppContext& ctx)
{
    addOpenUrlCommand(app, ctx);
    addSetCommand(app, ctx);
    addStatusCommand(app, ctx);
}

} // namespace tarvona
