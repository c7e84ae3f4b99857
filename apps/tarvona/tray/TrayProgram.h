// TrayProgram: `tarvona tray`, the desktop's indicator: a StatusNotifierItem with a dbusmenu
// menu on the session bus, kept current by the daemon's pushed changes and the snapshot's
// inotify (DesktopFeed), so it wakes only when something changed.
//
// The icon's primary click opens the live widget (`tarvona-widget show`); the menu's controls
// change the configuration through the daemon (a refusal is shown in the menu); "Quit …" runs
// `tarvona act quit-app` for the app; "Open report" writes the HTML report and opens it.
// Exit status: 0 on SIGTERM/SIGINT or when another tray already runs for this user; 1 when the
// session bus is unusable or goes away. Main thread only.
#pragma once

#include "Machine/Machine.h"

namespace tarvona::desktop {

struct TrayOptions {
    bool verbose = false; // say on standard error what the tray hears and does
};

// `machine`: this process's, for its folders, its words and its URL opener.
[[nodiscard]] int runTray(Machine& machine, const TrayOptions& options);

// The tray's bus name: one per user and session.
[[nodiscard]] std::string trayBusName();

} // namespace tarvona::desktop
