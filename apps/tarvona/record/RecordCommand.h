// `tarvona record [--for DURATION] [--end-now] [--quiet]`: the long-running recorder as a
// subcommand (see Recording.h), added to the command line by `addRecordCommand`
// (command/AppContext.h); it records the context's machine. A duration that is not one is
// refused with exitcode::usage.
//
// Two programs carry the command. In `tarvona` it hands the recording to the slim recorder
// program, `tarvona-record` (beside it in the build, in ../libexec/tarvona when installed), with
// exec: the same process, unit and command line, without the views' libraries (ICU, cairo, X)
// mapped for as long as the recording runs. Where that program is missing or cannot be run it
// records in this process. In `tarvona-record` (given `client`, the `tarvona` that carries out
// the notifications' actions) it records.
#pragma once

#include <filesystem>
#include <optional>

#include "command/AppContext.h"

namespace tarvona {

void addRecordCommand(CLI::App& app, AppContext& ctx, std::optional<std::filesystem::path> client = std::nullopt);

} // namespace tarvona
