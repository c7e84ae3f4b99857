// VirtualMacSMC: the csmc_* transport that sends parameter blocks to a virtual Mac's
// controller over its socket. The machine is the one at TARVONA_VMAC_ROOT (read when a
// connection is opened) unless a root was set with useRoot.
//
// Each open connection is one socket; conn is its descriptor + 1. The call path uses only
// send/recv on that descriptor (async-signal-safe) and skips answers to earlier requests that
// a signal handler may have cut short. A machine that does not answer within 5 s gives
// CSMC_NOT_RESPONDING.
#pragma once

#include <filesystem>

#include "CSMC/smc.h"

namespace tarvona {

struct VirtualMacSMC {
    [[nodiscard]] static const csmc_transport* transport();
    // Fixes the machine for this process (tests); an empty path goes back to the environment.
    static void useRoot(const std::filesystem::path& root);
};

} // namespace tarvona
