// What `tarvona` exits with, so scripts can tell the failures apart.
#pragma once

namespace tarvona::exitcode {

inline constexpr int ok = 0;
inline constexpr int refused = 1;      // the daemon refused the request or answered nonsense
inline constexpr int usage = 2;        // bad command line or value; nothing was sent
inline constexpr int unreachable = 3;  // no daemon to talk to (not running, or we are not signed)

} // namespace tarvona::exitcode
