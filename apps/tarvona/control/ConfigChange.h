// ConfigChange: one change of the charging configuration, as `tarvona set` and the tarvona://
// links make it.
//
// The order matters, because the daemon acts on every configuration it receives: a first
// configuration that turns out wrong and a correction a moment later would each switch the
// adapter. So the client first finds out, by reading, whether the system holds the limit itself
// (its charge-limit client answers); it keeps `nativeHold` only if so, brings the system's limit
// in step, and then sends exactly one configuration. Where the daemon keeps the built-in limit
// itself (the kernel's threshold on Linux), the client leaves that to the daemon, whose status
// then says what the machine holds. A change that does not touch the limit therefore leaves the
// adapter alone. The daemon answers once the evaluation that follows has run, so the status
// printed afterwards shows the change acted upon.
//
// Errors: the edit's own message (exit 2, nothing sent), the client's error (exit 1 or 3), a
// configuration taken but not stored (exit 1, said so). Main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "ChargeControl/ChargeConfig.h"
#include "command/AppContext.h"
#include "control/ConfigEdit.h"

namespace tarvona::ConfigChange {

using Edit = std::function<ConfigEdit::Result(ChargeConfig)>;

// The edit's complaint about its words, found without the daemon: tried on the loosest
// configuration (the lowest limit), so only values wrong whatever the daemon holds fail here.
[[nodiscard]] std::optional<std::string> precheck(const Edit& edit);

// Reads, edits, sends, prints the status; the exit code.
[[nodiscard]] int run(AppContext& ctx, const Edit& edit);

} // namespace tarvona::ConfigChange
