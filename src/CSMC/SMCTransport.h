// SMCTransport: where a connection's parameter blocks go, as an object a program owns and
// passes in (the SMC class takes one). Subclasses answer open / close / call: the virtual
// Mac's socket, an in-memory key table in tests. `cTransport()` is the csmc_transport over this
// object for the csmc_*_on calls; it is valid as long as the object lives.
//
// Implementations say what they guarantee about threads; callers use one connection from one
// thread at a time. Failures are IOKit-style return codes, as the C layer defines them.
#pragma once

#include <string>
#include <vector>

#include "CSMC/smc.h"

namespace tarvona {

class SMCTransport {
public:
    virtual ~SMCTransport() = default;
    SMCTransport(const SMCTransport&) = delete;
    SMCTransport& operator=(const SMCTransport&) = delete;

    // A new connection in `conn` (never 0 on success).
    [[nodiscard]] virtual csmc_return_t open(uint32_t* conn) = 0;
    virtual void close(uint32_t conn) = 0;
    // One parameter block and its answer (`out` is zeroed by the caller).
    [[nodiscard]] virtual csmc_return_t call(uint32_t conn, const csmc_param_block& in, csmc_param_block& out) = 0;

    [[nodiscard]] const csmc_transport* cTransport() const { return &table_; }

    // News from a transport whose controller can go away and come back: lines for the log, and
    // whether a connection was reopened (the controller's keys are then its own again).
    struct Notices {
        std::vector<std::string> lines;
        bool reopened = false;
    };
    // Readable when there is news; -1 for a transport that has none.
    [[nodiscard]] virtual int noticeFd() const { return -1; }
    [[nodiscard]] virtual Notices takeNotices() { return {}; }

protected:
    SMCTransport();

private:
    csmc_transport table_{};
};

} // namespace tarvona
