// VirtualMacSMC: the csmc_* transport that sends parameter blocks to a virtual Mac's
// controller over its socket. The machine is the one at TARVONA_VMAC_ROOT (read when a
// connection is opened) unless a root was set with useRoot.
//
// Each open connection is one socket; conn is its descriptor + 1. The call path uses only
// send/recv on that descriptor (async-signal-safe) and skips answers to earlier requests that
// a signal handler may have cut short. A machine that does not answer within 5 s gives
// CSMC_NOT_RESPONDING.
//
// When the machine goes away (it restarted), a call finds its socket closed and reopens it, at
// the same descriptor so conn stays valid, then sends the request again; while the machine
// stays away, attempts are spaced 1 s, 2 s, 4 s ... up to 60 s apart and calls in between fail
// at once with CSMC_NOT_RESPONDING. Reopening uses async-signal-safe calls only (socket, connect,
// dup2, clock_gettime), so the restore path may do it too. What happened is reported through
// `noticeFd()`, an eventfd that becomes readable, and `takeNotices()`, which turns it into log
// lines on the owner's thread and says whether the connection was reopened (the machine's keys
// are then its own again: whoever holds beliefs about them must read them afresh).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "CSMC/smc.h"

namespace tarvona {

struct VirtualMacSMC {
    [[nodiscard]] static const csmc_transport* transport();
    // Fixes the machine for this process (tests); an empty path goes back to the environment.
    static void useRoot(const std::filesystem::path& root);

    struct Notices {
        std::vector<std::string> lines; // for the log, oldest first
        bool reopened = false;          // reopened since the last call
    };
    // Readable when there is news; -1 if no eventfd could be made. Thread-safe.
    [[nodiscard]] static int noticeFd();
    // The news since the last call; clears noticeFd's readiness. One caller thread.
    [[nodiscard]] static Notices takeNotices();
};

} // namespace tarvona
