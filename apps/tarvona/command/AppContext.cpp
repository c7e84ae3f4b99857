/*
 * Makes the daemon's client on first use, and turns a client failure into a message on stderr and
 * an exit code: 3 when the daemon is not installed, 1 otherwise.
 */
#include "command/AppContext.h"

#include <cstdio>

#include "command/ExitCodes.h"

namespace tarvona {

HelperClient& AppContext::helper()
{
    if (!helper_) helper_ = std::make_unique<HelperClient>(HelperClient::socketPath(folders));
    return *helper_;
}

int clientFailure(const HelperClient::ClientError& e, const AppContext& ctx)
{
    // Here the payload is the socket path where nothing listens.
    if (e.daemonAbsent())
        std::fprintf(stderr, "tarvona: the charge daemon is not running (nothing listens at %s). %s\n", e.payload.c_str(),
                     std::string(ctx.machine().startDaemonHint()).c_str());
    else
        std::fprintf(stderr, "tarvona: %s\n", e.description().c_str());
    return e.kind == HelperClient::ClientError::Kind::notInstalled ? exitcode::unreachable : exitcode::refused;
}

} // namespace tarvona
