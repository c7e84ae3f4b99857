// The X server's managed windows (_NET_CLIENT_LIST on the root window), each with its
// _NET_WM_PID, _NET_WM_WINDOW_TYPE and size, read through xcb.
//
// All requests are sent at once and their replies waited for against one deadline, so a slow
// server costs at most the time-out; a display that cannot be reached, a server without a
// window manager's client list, or no answer in time gives absent. (Opening the connection
// itself waits for the server's greeting, which xcb does not bound.) Thread-safe: each call
// uses its own connection.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "Platform/linux/LinuxSystemStateMapping.h"

namespace tarvona::linuxsystem {

[[nodiscard]] std::optional<std::vector<X11Window>> readX11ClientList(const std::string& display,
                                                                      std::chrono::milliseconds timeout);

} // namespace tarvona::linuxsystem
