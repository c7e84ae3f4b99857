// The daemon as a function of its command line and its machine, so that a test can run the very
// same daemon on a machine of its own making (a sysfs tree whose writes follow a driver's
// rules). `runDaemon` answers --help and --version, runs --restore [--thresholds], or runs the
// daemon until a signal ends it; it returns the process's exit status. `teamKeyHex` is the
// signing team's public key that clients must be signed with. Main thread; once per process.
#pragma once

#include "DaemonArguments.h"

namespace tarvona {

class Machine;

[[nodiscard]] int runDaemon(const DaemonArguments& arguments, Machine& machine, const char* teamKeyHex);

} // namespace tarvona
