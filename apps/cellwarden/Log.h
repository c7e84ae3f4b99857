// The daemon's log: one line per event on standard error.
//
// A line is "[" + the time in ISO 8601, UTC, whole seconds, suffix Z + "] " + message + "\n",
// written with a single write(2) so lines from the IPC thread and the main thread never
// interleave. Where standard error goes is the service manager's business. Thread-safe;
// a failed write is dropped (there is nowhere else to report it).
#pragma once

#include <string>
#include <string_view>

#include "Foundation/Date.h"

namespace tarvona {

[[nodiscard]] std::string logLine(Date now, std::string_view message);
void log(std::string_view message);

} // namespace tarvona
