#include "command/AppContext.h"

#include <cstdio>

#include "command/ExitCodes.h"

namespace tarvona {

HelperClient& AppContext::helper()
{
    if (!helper_) helper_ = std::make_unique<HelperClient>(HelperClient::socketPath(folders));
    return *helper_;
}

int clientFailure(const HelperClient::ClientError& e)
{
    std::fprintf(stderr, "tarvona: %s\n", e.description().c_str());
    return e.kind == HelperClient::ClientError::Kind::notInstalled ? exitcode::unreachable : exitcode::refused;
}

} // namespace tarvona
