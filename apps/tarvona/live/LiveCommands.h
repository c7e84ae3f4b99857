// The live commands of `tarvona`: `apps` (the applications using power now, refreshed like
// `top` on a terminal) and `act` (the insight cards' remedies: `top-up UNTIL [--target N]`,
// `keyboard-light-off`, `quit-app NAME|PID [--yes]`).
//
// `addLiveCommands` adds them to the command line (command/AppContext.h). Bad arguments are
// refused with a message and exitcode::usage before anything is read, sent or signalled. The
// top-up is a boost through the daemon, applied by ConfigChange exactly as `tarvona set boost`
// applies it. They act on the context's machine.
#pragma once

#include "command/AppContext.h"

namespace tarvona {

void addLiveCommands(CLI::App& app, AppContext& ctx);

} // namespace tarvona
