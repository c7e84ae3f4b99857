// `tarvona record [--for DURATION] [--end-now] [--quiet]`: the long-running recorder as a
// subcommand (see Recording.h), added to the command line by `addRecordCommand`
// (command/AppContext.h); it records the context's machine. A duration that is not one is
// refused with exitcode::usage.
#pragma once

#include "command/AppContext.h"

namespace tarvona {

void addRecordCommand(CLI::App& app, AppContext& ctx);

} // namespace tarvona
