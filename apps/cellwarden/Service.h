// Service: what the daemon does with each client message.
//
// Requests arrive on the IPC thread. `applyWithConfig:withReply:` is decoded there, at once; the
// controller's work, and every reply, happen on the main queue, so the controller sees one
// thread only. A configuration that does not decode is answered "invalid config" and changes
// nothing; one from a peer that may only read (see ChangeAuthorizer) is answered "not allowed
// to change the charge settings: ..." and changes nothing. One that is applied but cannot be
// stored is answered with the store's text ("Configuration not saved: ..."); it stays in
// force. A status that cannot be encoded is answered with an empty data block.
//
// An apply is answered once the evaluation that follows it has run: when the change lands in
// the settle time after a switch, the reply waits for the deferred evaluation (at most the
// settle time), so a status asked for after the reply shows the change acted upon. Replies on
// one connection keep the order of its requests (a refusal is queued too, so it cannot
// overtake an earlier answer): a reply ready behind a waiting one waits too, and a status is
// taken when its turn to be sent comes.
//
// Following (`subscribeWithReply:`): the request is answered with the status like a status
// request, and from then on the connection is pushed the status each time it differs from the
// one last pushed, checked after every evaluation and every apply. A push is only news: the IPC
// server keeps at most one unsent per connection, so a follower that never reads costs nothing
// more. Followers are forgotten when their connection ends.
//
// Construct on the main thread; the object must outlive the IPC server that calls it.
#pragma once

#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "ChargeControl/ChargeConfig.h"
#include "ChargeControl/HelperStatus.h"
#include "IPC/IpcServer.h"
#include "Platform/RunLoop.h"

namespace tarvona {

// The part of the controller the service talks to; called on the main thread only.
class ServiceTarget {
public:
    virtual ~ServiceTarget() = default;
    [[nodiscard]] virtual HelperStatus status() = 0;
    // The error is a failed save's text; the configuration is in force either way.
    virtual std::expected<void, std::string> apply(const ChargeConfig& config) = 0;
    // Runs `done` when the evaluation that follows the last change has run (now, when it has).
    virtual void afterEvaluation(std::function<void()> done) { done(); }
    // Calls `observer` after every evaluation from now on, so followers hear of what it changed.
    virtual void whenEvaluated(std::function<void()> observer) { (void)observer; }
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
    // Pushes the status to every follower when it differs from the one pushed last. Main thread.
    void publish(IpcServer& server);

private:
    // One reply in a connection's line; `make` builds it when its turn comes.
    struct Pending {
        uint32_t id = 0;
        bool ready = false;
        std::function<ipc::Reply()> make;
    };
    // Main thread only.
    void enqueue(IpcServer& server, uint64_t connection, std::shared_ptr<Pending> pending);
    void flush(IpcServer& server, uint64_t connection);

    ServiceTarget& controller_;
    RunLoop& main_;
    // Main thread only.
    std::map<uint64_t, std::deque<std::shared_ptr<Pending>>> lines_;
    std::map<uint64_t, uint32_t> followers_; // connection -> the id its pushes carry
    std::optional<HelperStatus> published_;  // what followers were last told
};

} // namespace tarvona
