// The application's views as `tarvona` subcommands: report (with --html), insights, today,
// predict, advise, health, app NAME, devices, conflicts, charger, probe, and export
// samples|hours|apps. Each prints a page for people, or JSON with --json.
//
// `addViewCommands` adds them to the command line (command/AppContext.h). Bad arguments are
// refused with a message and exitcode::usage before anything is read or written. The views read
// the context's machine.
#pragma once

#include "command/AppContext.h"

namespace tarvona {

void addViewCommands(CLI::App& app, AppContext& ctx);

} // namespace tarvona
