// StatusLine: `tarvona status --format waybar|plain [--follow]`, the battery for a status bar.
//
// Without --follow: one line now, and exit 0 (a missing daemon is said in the line: a bar shows
// it instead of going blank). With --follow: a line now and another each time it would read
// differently, until standard output is closed or a signal ends it; the daemon's pushed changes
// and the snapshot's inotify drive it, so it never polls.
#pragma once

#include "ChargeControl/HelperClient.h"
#include "Platform/Folders.h"
#include "Platform/Wording.h"
#include "glance/BarLine.h"

namespace tarvona::desktop {

// `wording`: the machine's, for what the line says about a missing daemon.
[[nodiscard]] int printStatusLine(const Folders& folders, Wording wording, HelperClient& client, BarFormat format);
[[nodiscard]] int followStatusLine(const Folders& folders, Wording wording, BarFormat format);

} // namespace tarvona::desktop
