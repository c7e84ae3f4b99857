// LiveWindow: `tarvona-widget show`, the widget in a small undecorated X11 window (xcb and
// cairo; XWayland serves it on Wayland desktops), with its three controls as buttons beneath.
//
// It is redrawn when the snapshot file is replaced (inotify), when the timeline's next entry
// comes due, and when the window is exposed; nothing else wakes it. A click on a button opens
// the control's tarvona:// link through the UrlOpener; Escape, q or the window manager's close
// end it. Exit status: 0 closed; 2 no display can be reached (said on standard error).
// Main thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "Platform/UrlOpener.h"
#include "TarvonaWidget/Renderer.h"
#include "TarvonaWidget/WidgetSet.h"
#include "TarvonaWidget/WidgetViews.h"

namespace tarvona::widget {

struct LiveWindowOptions {
    Family family = Family::systemMedium;
    Appearance appearance = Appearance::dark;
    double scale = 1; // pixels per point
    std::filesystem::path snapshotFile;
    std::string display; // empty: $DISPLAY
    std::string startRecorder; // ViewEnvironment::startRecorder
};

[[nodiscard]] int showLiveWindow(const LiveWindowOptions& options, UrlOpener& opener, IconLoader icons);

} // namespace tarvona::widget
