// Exit statuses of `tarvona record` beyond the common ones (ExitCodes.h, views/ViewCommands.h).
#pragma once

namespace tarvona::exitcode {

inline constexpr int alreadyRunning = 7; // another recorder holds this user's lock
inline constexpr int recordFailed = 8;   // the recorder could not start (no run loop)

} // namespace tarvona::exitcode
