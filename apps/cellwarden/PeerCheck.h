// PeerCheck: the daemon's check of a new client, run by the IPC server's checker threads.
//
// A client must be one of the product's signed programs (its executable's signature, with the
// hashes of executables already checked remembered in a cache), and the change authorizer says
// whether it may also change the settings or only read them. `serverOptions` adds to the
// socket's limits the users who always get a connection: root and the console user.
// Thread-safe: the cache and the authorizer lock themselves.
#pragma once

#include <memory>

#include "Platform/ChangeAuthorizer.h"
#include "IPC/CodeSignature.h"
#include "IPC/IpcServer.h"

namespace tarvona {

struct PeerCheck {
    Requirement requirement;
    std::shared_ptr<ChangeAuthorizer> authorizer;
    std::shared_ptr<HashCache> cache = std::make_shared<HashCache>();

    [[nodiscard]] IpcServer::Verifier verifier() const;
    // `base` with the console user always served.
    [[nodiscard]] IpcServer::Options serverOptions(IpcServer::Options base) const;
};

} // namespace tarvona
