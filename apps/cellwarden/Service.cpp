/*
 * Carries each client request from the IPC thread to the main loop and answers requests in order
 * on each connection. handle wraps every reply in a Pending, and enqueue appends it to that
 * connection's line in lines_. flush sends from the front only while the front is ready, so an
 * apply waiting for its evaluation holds back later replies. publish compares against published_
 * and pushes to followers_ after applies, after evaluations and when a subscription arrives. Those
 * maps are touched only on the main thread, reached through main_.post.
 */
#include "Service.h"

#include "ChargeControl/HelperXPC.h"
#include "Platform/ChangeAuthorizer.h"

namespace tarvona {

IpcServer::Options Service::serverOptions()
{
    IpcServer::Options o;
    // The subscribe selector is also named as followSelector, so the server knows which request
    // starts following.
    o.selectors = {std::string(HelperXPC::statusSelector), std::string(HelperXPC::applySelector),
                   std::string(HelperXPC::subscribeSelector)};
    o.followSelector = std::string(HelperXPC::subscribeSelector);
    return o;
}

void Service::attach(IpcServer& server, IpcServer::Verifier verifier, IpcServer::Logger log)
{
    // publish runs after every evaluation from now on, so followers see changes that no apply
    // caused.
    controller_.whenEvaluated([this, &server] { publish(server); });
    server.start(
        std::move(verifier),
        [this, &server](const IpcServer::Peer& peer, ipc::Request request) { handle(server, peer, std::move(request)); },
        std::move(log),
        [this](uint64_t connection) {
            // Posted to the main loop because followers_ and lines_ are main-thread only. Replies
            // still queued for the connection are dropped with its line.
            main_.post([this, connection] {
                followers_.erase(connection);
                lines_.erase(connection);
            });
        });
}

void Service::publish(IpcServer& server)
{
    // With no followers, the status is not even read.
    if (followers_.empty()) return;
    HelperStatus now = controller_.status();
    // published_ changes only after a successful encode, so a status that cannot be encoded is
    // tried again at the next publish.
    if (published_ == now) return;
    std::string data;
    try {
        data = now.encode();
    } catch (...) {
        return; // nothing to tell that a follower could read
    }
    published_ = std::move(now);
    // Each push carries the id of the follower's subscribe request.
    for (const auto& [connection, id] : followers_) server.push(connection, {id, ipc::Reply::Kind::changed, data});
}

void Service::handle(IpcServer& server, const IpcServer::Peer& peer, ipc::Request request)
{
    const uint64_t connection = peer.connection;
    // Shared, because the apply path sets ready and replaces make after the Pending has already
    // been queued.
    auto pending = std::make_shared<Pending>();
    pending->id = request.id;
    if (request.selector == HelperXPC::statusSelector) {
        pending->ready = true;
        // The status is read when make runs, at the reply's turn in the line, not when the request
        // arrives.
        pending->make = [this, id = request.id]() -> ipc::Reply {
            std::string data;
            try {
                data = controller_.status().encode();
            } catch (...) {
                data.clear(); // the client reports an empty block as an unexpected reply
            }
            return {id, ipc::Reply::Kind::data, std::move(data)};
        };
        // Even a reply that is ready at once goes through the line, so it cannot overtake an apply
        // still waiting earlier on this connection.
        main_.post([this, &server, connection, pending] { enqueue(server, connection, pending); });
        return;
    }
    if (request.selector == HelperXPC::subscribeSelector) {
        pending->ready = true;
        pending->make = [this, &server, connection, id = request.id]() -> ipc::Reply {
            // The others hear first of a change this one is about to be told, so all agree.
            publish(server);
            followers_[connection] = id;
            std::string data;
            try {
                HelperStatus now = controller_.status();
                data = now.encode();
                // Recording what this subscriber was just sent keeps the next publish from pushing
                // the same status back to it.
                published_ = std::move(now);
            } catch (...) {
                data.clear();
            }
            return {id, ipc::Reply::Kind::data, std::move(data)};
        };
        main_.post([this, &server, connection, pending] { enqueue(server, connection, pending); });
        return;
    }
    // applyWithConfig:withReply: (the server lets no other selector through)
    if (peer.changeRefusal) {
        // Queued like every answer, so it cannot overtake an earlier one on this connection.
        pending->ready = true;
        pending->make = [id = request.id, text = notAllowedToChange + *peer.changeRefusal]() -> ipc::Reply {
            return {id, ipc::Reply::Kind::string, text};
        };
        main_.post([this, &server, connection, pending] { enqueue(server, connection, pending); });
        return;
    }
    // Decoded here on the IPC thread, so a bad payload is answered without the controller being
    // involved.
    auto config = ChargeConfig::decode(request.payload);
    if (!config) {
        pending->ready = true;
        pending->make = [id = request.id]() -> ipc::Reply {
            return {id, ipc::Reply::Kind::string, std::string(HelperXPC::invalidConfig)};
        };
        main_.post([this, &server, connection, pending] { enqueue(server, connection, pending); });
        return;
    }
    main_.post([this, &server, connection, pending, c = std::move(*config)] {
        // Queued not ready, before the apply, so later requests on this connection wait behind it.
        enqueue(server, connection, pending);
        auto saved = controller_.apply(c);
        publish(server);
        // Empty noString on success, or a string reply holding the save error.
        pending->make = [id = pending->id, saved]() -> ipc::Reply {
            if (saved) return {id, ipc::Reply::Kind::noString, {}};
            return {id, ipc::Reply::Kind::string, saved.error()};
        };
        // ready is set only once the evaluation after this change has run. flush then sends this
        // reply and any ready ones behind it.
        controller_.afterEvaluation([this, &server, connection, pending] {
            pending->ready = true;
            flush(server, connection);
        });
    });
}

void Service::enqueue(IpcServer& server, uint64_t connection, std::shared_ptr<Pending> pending)
{
    lines_[connection].push_back(std::move(pending));
    flush(server, connection);
}

void Service::flush(IpcServer& server, uint64_t connection)
{
    auto it = lines_.find(connection);
    if (it == lines_.end()) return;
    auto& line = it->second;
    // Stops at the first entry not yet ready.
    while (!line.empty() && line.front()->ready) {
        auto front = std::move(line.front());
        line.pop_front();
        server.reply(connection, front->make());
    }
    // An emptied line is removed, so lines_ holds only connections with something waiting.
    if (line.empty()) lines_.erase(it);
}

} // namespace tarvona
