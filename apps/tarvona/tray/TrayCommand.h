// `tarvona tray`: the desktop presence (see TrayProgram.h), added to the command line by
// `addTrayCommand` (command/AppContext.h).
#pragma once

#include "command/AppContext.h"

namespace tarvona {

void addTrayCommand(CLI::App& app, AppContext& ctx);

} // namespace tarvona
