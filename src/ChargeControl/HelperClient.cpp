/*
 * Implements the daemon client. A shared state object holds the socket path, a mutex and the
 * current connection, and `proxy` hands out that connection or makes a new one. Each asynchronous
 * request goes through `sendRequest`, which sends it again once when the connection reports it was
 * closed as idle. A `Once` per request lets only the first of reply or failure reach the
 * completion. `follow` opens a connection of its own, whose handle sets a shared stop flag before
 * invalidating it so that later callbacks return without calling the handlers. The waiting forms
 * wrap the asynchronous ones with a promise.
 */
#include "ChargeControl/HelperClient.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <unistd.h>

#include "ChargeControl/HelperConstants.h"
#include "ChargeControl/HelperXPC.h"
#include "IPC/IpcConnection.h"

namespace tarvona {

// The text depends on the kind; notInstalled is worded differently when the daemon refused this
// program.
std::string HelperClient::ClientError::description() const
{
    switch (kind) {
    case Kind::notInstalled:
        return (programRefused ? "the daemon refused this program: " : "Helper not reachable: ") + payload;
    case Kind::rejected: return "Helper refused: " + payload;
    case Kind::badReply: return "Unexpected reply from helper";
    }
    // Reached only for a kind value outside the enumerators, so every path still returns text.
    return "Unexpected reply from helper";
}

bool HelperClient::ClientError::daemonAbsent() const
{
    // The connection's reason ends in the C library's text for the connect(2) failure.
    if (kind != Kind::notInstalled || programRefused) return false;
    // Matches a payload ending in ": " plus the C library's text for the error, such as the ENOENT
    // text when the socket file does not exist.
    const auto endsWith = [&](int error) { return payload.ends_with(std::string(": ") + std::strerror(error)); };
    return endsWith(ENOENT) || endsWith(ECONNREFUSED);
}

// Held through shared_ptr so callbacks can keep weak references to it; enable_shared_from_this
// lets `proxy` give the invalidation handler such a reference.
struct HelperClient::Shared : std::enable_shared_from_this<HelperClient::Shared> {
    std::filesystem::path path;
    std::mutex lock;
    std::shared_ptr<IpcConnection> connection;

    // The connection to send on, made when there is none; or why none can be had.
    std::expected<std::shared_ptr<IpcConnection>, std::string> proxy()
    {
        // A connection that ended is let go only after the lock: its reader thread may still
        // be on its way into our invalidation handler, which takes the lock, and the last
        // handle's destructor waits for that thread.
        std::shared_ptr<IpcConnection> ended;
        // `ended` is declared before this guard, so it is destroyed after the guard has released
        // the lock.
        std::lock_guard g(lock);
        if (connection && connection->valid()) return connection;
        ended = std::move(connection);
        std::weak_ptr<Shared> weak = weak_from_this();
        // The invalidation handler must not keep the client alive, and must clear only the
        // connection it belongs to: a newer one may already have taken its place.
        auto made = std::make_shared<std::weak_ptr<IpcConnection>>();
        auto c = IpcConnection::connect(
            path,
            [weak, made] {
            auto self = weak.lock();
            if (!self) return;
            std::shared_ptr<IpcConnection> gone;
            std::lock_guard g2(self->lock);
            // A handler of an older connection finds a different pointer here and leaves the newer
            // connection in place.
            if (self->connection && self->connection == made->lock()) gone = std::move(self->connection);
            // `gone` is released after the lock; if it is the last handle the connection's
            // thread finishes on its own.
            },
            [](uid_t uid) { return HelperClient::distrust(uid); });
        if (!c) return std::unexpected(c.error());
        // Kept as shared_ptr so callers of `proxy` and the next call can share the same
        // connection.
        connection = std::shared_ptr<IpcConnection>(std::move(*c));
        *made = connection;
        return connection;
    }
};

HelperClient::HelperClient(std::filesystem::path socketPath) : shared_(std::make_shared<Shared>())
{
    shared_->path = std::move(socketPath);
}

HelperClient::~HelperClient()
{
    // The connection is moved out under the lock and invalidated after the lock is released,
    // because its invalidation handler takes this same lock.
    std::shared_ptr<IpcConnection> c;
    {
        std::lock_guard g(shared_->lock);
        c = std::move(shared_->connection);
    }
    if (c) c->invalidate();
}

std::filesystem::path HelperClient::socketPath(const Folders& folders)
{
    const std::string name = std::string(HelperConstants::machService) + ".sock";
    // A virtual Mac root selects its resolved /var/run; otherwise the socket lives under the Linux
    // root's run/tarvona.
    if (folders.vmacRoot) return folders.resolve("/var/run") / name;
    return folders.linuxRoot / "run/tarvona" / name;
}

std::optional<std::string> HelperClient::distrust(uid_t serverUid)
{
    // Root and this process's effective uid are accepted; any other uid yields a reason naming it.
    if (serverUid == 0 || serverUid == ::geteuid()) return std::nullopt;
    return "served by another user (uid " + std::to_string(serverUid) + "), not by the daemon";
}

namespace {

using ReplyHandler = std::function<void(ipc::Reply)>;
using FailureHandler = std::function<void(HelperClient::ClientError)>;

// Only a refused end becomes refusedProgram; every other end kind is a plain notInstalled.
HelperClient::ClientError errorFor(const ConnectionEnd& end)
{
    if (end.kind == ConnectionEnd::Kind::refused) return HelperClient::ClientError::refusedProgram(end.why);
    return HelperClient::ClientError::notInstalled(end.why);
}

} // namespace

// Sends one request; a connection closed as idle before it was read is made again, once.
static void sendRequest(const std::shared_ptr<HelperClient::Shared>& shared, std::string selector, std::string payload,
                        ReplyHandler onReply, FailureHandler onFailure, bool again);

void HelperClient::status(StatusCompletion completion)
{
    // One `Once` is shared by the reply and failure handlers, and the completion sits behind a
    // shared_ptr so both lambdas can hold it.
    auto once = std::make_shared<Once>();
    auto done = std::make_shared<StatusCompletion>(std::move(completion));
    sendRequest(
        shared_, std::string(HelperXPC::statusSelector), {},
        [once, done](ipc::Reply reply) {
            if (!once->claim()) return;
            // Only a data reply is decoded; any other kind, or a payload that fails to decode,
            // completes with badReply.
            if (reply.kind != ipc::Reply::Kind::data) return (*done)(std::unexpected(ClientError::badReply()));
            auto status = HelperStatus::decode(reply.payload);
            if (!status) return (*done)(std::unexpected(ClientError::badReply()));
            (*done)(std::move(*status));
        },
        [once, done](ClientError e) {
            if (once->claim()) (*done)(std::unexpected(std::move(e)));
        },
        true);
}

void HelperClient::apply(const ChargeConfig& config, ApplyCompletion completion)
{
    auto once = std::make_shared<Once>();
    auto done = std::make_shared<ApplyCompletion>(std::move(completion));
    sendRequest(
        shared_, std::string(HelperXPC::applySelector), config.encode(),
        [once, done](ipc::Reply reply) {
            if (!once->claim()) return;
            switch (reply.kind) {
            // A reply without a string means the configuration was taken; a string is the daemon's
            // refusal text, passed on as `rejected`.
            case ipc::Reply::Kind::noString: return (*done)({});
            case ipc::Reply::Kind::string: return (*done)(std::unexpected(ClientError::rejected(reply.payload)));
            default: return (*done)(std::unexpected(ClientError::badReply()));
            }
        },
        [once, done](ClientError e) {
            if (once->claim()) (*done)(std::unexpected(std::move(e)));
        },
        true);
}

static void sendRequest(const std::shared_ptr<HelperClient::Shared>& shared, std::string selector, std::string payload,
                        ReplyHandler onReply, FailureHandler onFailure, bool again)
{
    auto connection = shared->proxy();
    // Failure to get a connection is reported at once on the caller's thread.
    if (!connection) return onFailure(HelperClient::ClientError::notInstalled(connection.error()));
    std::weak_ptr<HelperClient::Shared> weak = shared;
    // The payload is kept for a second attempt only while one may still come.
    auto retry = again ? std::make_shared<std::pair<std::string, std::string>>(selector, payload) : nullptr;
    (*connection)->send(std::move(selector), std::move(payload), onReply,
                        [weak, retry, onReply, onFailure](const ConnectionEnd& end) {
                            auto self = weak.lock();
                            // A resend needs an idle end, a kept copy and a client still alive;
                            // any other case fails with the error mapped from the end.
                            if (end.kind == ConnectionEnd::Kind::idle && retry && self)
                                return sendRequest(self, std::move(retry->first), std::move(retry->second), onReply,
                                                   onFailure, false);
                            onFailure(errorFor(end));
                        });
}

namespace {

// The handle `follow` returns; it owns the following connection.
class ConnectionFollowing final : public HelperClient::Following {
public:
    ConnectionFollowing(std::unique_ptr<IpcConnection> connection, std::shared_ptr<std::atomic<bool>> stopped)
        : connection_(std::move(connection)), stopped_(std::move(stopped))
    {
    }
    ~ConnectionFollowing() override
    {
        // The flag is set before invalidation so any callback that runs during or after it returns
        // without reaching the caller's handlers.
        stopped_->store(true);
        connection_->invalidate();
    }

private:
    std::unique_ptr<IpcConnection> connection_;
    std::shared_ptr<std::atomic<bool>> stopped_;
};

} // namespace

std::expected<std::unique_ptr<HelperClient::Following>, HelperClient::ClientError> HelperClient::follow(StatusHandler onStatus,
                                                                                                       EndHandler onEnd)
{
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    auto once = std::make_shared<Once>(); // the end is told once, whoever sees it first
    auto end = [stopped, once, onEnd = std::move(onEnd)](ClientError why) {
        if (!stopped->load() && once->claim()) onEnd(std::move(why));
    };
    // A connection separate from the shared one, with no invalidation handler, but the same check
    // of who serves the socket.
    auto connection = IpcConnection::connect(shared_->path, {}, [](uid_t uid) { return HelperClient::distrust(uid); });
    if (!connection) return std::unexpected(ClientError::notInstalled(connection.error()));
    // The reply handler uses this raw pointer to invalidate the connection it runs on.
    IpcConnection* raw = connection->get();
    raw->follow(
        std::string(HelperXPC::subscribeSelector), {},
        [stopped, end, raw, onStatus = std::move(onStatus)](ipc::Reply reply) {
            if (stopped->load()) return;
            const bool carriesStatus = reply.kind == ipc::Reply::Kind::data || reply.kind == ipc::Reply::Kind::changed;
            // A reply of any other kind is decoded from an empty view, so it counts as a status
            // only if an empty payload decodes.
            auto status = HelperStatus::decode(carriesStatus ? std::string_view(reply.payload) : std::string_view());
            if (!status) {
                // Ending with badReply before invalidating lets this error claim the `Once` before
                // the connection's own end does.
                end(ClientError::badReply());
                raw->invalidate(); // its handle outlives this call: the handle's owner waits for us
                return;
            }
            onStatus(std::move(*status));
        },
        [end](const ConnectionEnd& e) { end(errorFor(e)); });
    return std::make_unique<ConnectionFollowing>(std::move(*connection), std::move(stopped));
}

std::expected<HelperStatus, HelperClient::ClientError> HelperClient::status()
{
    std::promise<std::expected<HelperStatus, ClientError>> p;
    auto f = p.get_future();
    // Capturing `p` by reference relies on `f.get()` not returning before the completion has set
    // the value.
    status([&p](std::expected<HelperStatus, ClientError> r) { p.set_value(std::move(r)); });
    return f.get();
}

std::expected<void, HelperClient::ClientError> HelperClient::apply(const ChargeConfig& config)
{
    std::promise<std::expected<void, ClientError>> p;
    auto f = p.get_future();
    apply(config, [&p](std::expected<void, ClientError> r) { p.set_value(std::move(r)); });
    return f.get();
}

} // namespace tarvona
