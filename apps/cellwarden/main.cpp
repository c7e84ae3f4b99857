// cellwarden: the root charge-control daemon's program (see Daemon.h): the command line, this
// process's machine, and the daemon.
#include <string>
#include <vector>

#include "Daemon.h"
#include "DaemonArguments.h"
#include "Machine/Machine.h"

namespace tarvona {
const char* teamPublicKeyHex(); // generated at build time from the team's public key
}

int main(int argc, char** argv)
{
    const auto arguments = tarvona::DaemonArguments::parse(std::vector<std::string>(argv + (argc > 0), argv + argc));
    const auto machine = tarvona::Machine::forThisProcess();
    return tarvona::runDaemon(arguments, *machine, tarvona::teamPublicKeyHex());
}
