#include "Service.h"

#include "ChargeControl/HelperXPC.h"
#include "Platform/ChangeAuthorizer.h"

namespace tarvona {

IpcServer::Options Service::serverOptions()
{
    IpcServer::Options o;
    o.selectors = {std::string(HelperXPC::statusSelector), std::string(HelperXPC::applySelector)};
    return o;
}

void Service::attach(IpcServer& server, IpcServer::Verifier verifier, IpcServer::Logger log)
{
    server.start(std::move(verifier),
                 [this, &server](const IpcServer::Peer& peer, ipc::Request request) {
                     handle(server, peer, std::move(request));
                 },
                 std::move(log));
}

void Service::handle(IpcServer& server, const IpcServer::Peer& peer, ipc::Request request)
{
    const uint64_t connection = peer.connection;
    const uint32_t id = request.id;
    if (request.selector == HelperXPC::statusSelector) {
        main_.post([this, &server, connection, id] {
            std::string data;
            try {
                data = controller_.status().encode();
            } catch (...) {
                data.clear(); // the client reports an empty block as an unexpected reply
            }
            server.reply(connection, {id, ipc::Reply::Kind::data, std::move(data)});
        });
        return;
    }
    // applyWithConfig:withReply: (the server lets no other selector through)
    if (peer.changeRefusal) {
        // Queued like every answer, so it cannot overtake an earlier one on this connection.
        main_.post([&server, connection, id, text = notAllowedToChange + *peer.changeRefusal] {
            server.reply(connection, {id, ipc::Reply::Kind::string, text});
        });
        return;
    }
    auto config = ChargeConfig::decode(request.payload);
    if (!config) {
        main_.post([&server, connection, id] {
            server.reply(connection, {id, ipc::Reply::Kind::string, std::string(HelperXPC::invalidConfig)});
        });
        return;
    }
    main_.post([this, &server, connection, id, c = std::move(*config)] {
        controller_.apply(c);
        server.reply(connection, {id, ipc::Reply::Kind::noString, {}});
    });
}

} // namespace tarvona
