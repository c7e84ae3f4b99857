/*
 * Builds the IPC server's peer checks from a PeerCheck. The verifier admits a client whose
 * process, looked up by pid under /proc, meets the signing requirement, then asks the authorizer
 * whether it may change settings.
 */
#include "PeerCheck.h"

namespace tarvona {

IpcServer::Verifier PeerCheck::verifier() const
{
    // Copies the shared pointers, so the verifier keeps the cache and authorizer alive after this
    // PeerCheck is gone.
    return [requirement = requirement, authorizer = authorizer,
            cache = cache](const IpcServer::PeerCredentials& peer) -> std::expected<IpcServer::Admission, std::string> {
        auto identifier = codesign::verifyProcess(peer.pid, requirement, "/proc", cache.get());
        if (!identifier) return std::unexpected(identifier.error());
        IpcServer::Admission a{*identifier, std::nullopt};
        if (authorizer) a.changeRefusal = authorizer->refusal({peer.pid, peer.uid});
        return a;
    };
}

IpcServer::Options PeerCheck::serverOptions(IpcServer::Options base) const
{
    if (authorizer)
        base.alwaysServed = [authorizer = authorizer](uid_t uid) { return authorizer->consoleUser() == uid; };
    return base;
}

} // namespace tarvona
