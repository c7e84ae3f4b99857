// Service: what the daemon does with each client message.
//
// Requests arrive on the IPC thread. `applyWithConfig:withReply:` is decoded there, at once; the
// controller's work, and every reply, happen on the main queue, so the controller sees one
// thread only and replies on a connection keep the order of its requests (a refusal of a bad
// configuration is queued too, so it cannot overtake an earlier answer). A configuration that
// does not decode is answered "invalid config" and changes nothing; one from a peer that may only
// read (see ChangeAuthorizer) is answered "not allowed to change the charge settings: ..." and
// changes nothing. A status that cannot be
// encoded is answered with an empty data block. Construct on the main thread; the object must
// outlive the IPC server that calls it.
#pragma once

#include "ChargeControl/ChargeConfig.h"
#include "ChargeControl/HelperStatus.h"
#include "Platform/IpcServer.h"
#include "Platform/RunLoop.h"

namespace tarvona {

// The part of the controller the service talks to; called on the main thread only.
class ServiceTarget {
public:
    virtual ~ServiceTarget() = default;
    [[nodiscard]] virtual HelperStatus status() = 0;
    virtual void apply(const ChargeConfig& config) = 0;
};

class Service {
public:
    Service(ServiceTarget& controller, RunLoop& mainLoop) : controller_(controller), main_(mainLoop) {}

    // The selectors the socket accepts; every other one closes the connection.
    [[nodiscard]] static IpcServer::Options serverOptions();

    // Starts answering on `server`, checking peers with `verifier` and logging through `log`.
    void attach(IpcServer& server, IpcServer::Verifier verifier, IpcServer::Logger log);

    // The IPC thread's handler (public for tests that drive it without a socket).
    void handle(IpcServer& server, const IpcServer::Peer& peer, ipc::Request request);

private:
    ServiceTarget& controller_;
    RunLoop& main_;
};

} // namespace tarvona
