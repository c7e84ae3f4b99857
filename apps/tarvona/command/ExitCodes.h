// What `tarvona` exits with, for every command, so scripts can tell the failures apart. This is
// the one table: docs/application.md lists the same codes with the same meanings.
#pragma once

namespace tarvona::exitcode {

inline constexpr int ok = 0;             // shown, written or done
inline constexpr int refused = 1;        // nothing done: the daemon refused or answered nonsense, a process that
                                         // may not be quit, the answer was no, a level that did not change
inline constexpr int usage = 2;          // bad command line or value; nothing was read, sent, written or signalled
inline constexpr int unreachable = 3;    // the daemon is not running, or will not talk to this program
inline constexpr int history = 4;        // the history could not be read (set aside when it is not ours)
inline constexpr int output = 5;         // the output could not be written; nothing was left behind
inline constexpr int unavailable = 6;    // this machine cannot do it: no keyboard light, or no way to set it
inline constexpr int alreadyRunning = 7; // `record`: another recorder holds this user's lock
inline constexpr int recordFailed = 8;   // `record`: it could not start (no event loop)

} // namespace tarvona::exitcode
