// IpcConnection: a client's connection to the daemon's socket.
//
// `send` numbers each request and remembers its two handlers; a thread of the connection's own
// reads the replies and runs the reply handler of the request each one answers. When the
// connection ends (the daemon closed it or refused us, a malformed reply, `invalidate`), every
// request still waiting gets its error handler and the invalidation handler runs once. The
// daemon's last frame, when it sent one, says why it ended: it refused this peer (with its
// reason), or closed the connection as idle, in which case nothing still waiting was read and
// a request may be sent again on a new connection. A send the daemon's end no longer takes is
// left to the reader, which learns that reason. For each
// request exactly one of its handlers runs, unless a reply and the end of the connection race
// for it, in which case the caller's own once-guard decides (HelperClient uses `Once`).
// `follow` sends a request whose reply handler stays: it runs for the answer and again for every
// `changed` frame the daemon pushes with that request's id, until the connection ends, when
// the error handler runs once.
//
// Thread-safety: `send` and `invalidate` may be called from any thread, also from a handler.
// Handlers run on the connection's reader thread, or on the caller's thread when a send fails.
// Destroying the last handle invalidates the connection; its thread finishes on its own.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

#include "IPC/IpcFrame.h"

namespace tarvona {

// How a connection ended, for the requests it leaves unanswered; reads as its text.
struct ConnectionEnd {
    enum class Kind {
        failed,  // broken, closed, malformed reply, or invalidated by us
        refused, // the daemon will not serve this peer; `why` is its reason
        idle,    // closed for idleness; nothing waiting was read, so it may be sent again
    };
    Kind kind = Kind::failed;
    std::string why;
    operator const std::string&() const { return why; }
};

class IpcConnection {
public:
    using ReplyHandler = std::function<void(ipc::Reply reply)>;
    using ErrorHandler = std::function<void(const ConnectionEnd& end)>;
    // Decides whether the process serving the socket may be trusted, from its uid as the kernel
    // recorded it; the reason for distrust otherwise.
    using ServerCheck = std::function<std::optional<std::string>(uid_t serverUid)>;

    // Connects to the socket at `path`; fails with a readable reason. With a server check, a
    // socket served by a user it does not trust is left before anything is sent.
    [[nodiscard]] static std::expected<std::unique_ptr<IpcConnection>, std::string> connect(
        const std::filesystem::path& path, std::function<void()> invalidationHandler, ServerCheck serverCheck = {});

    ~IpcConnection();
    IpcConnection(const IpcConnection&) = delete;
    IpcConnection& operator=(const IpcConnection&) = delete;

    void send(const std::string& selector, std::string payload, ReplyHandler onReply, ErrorHandler onError);
    void follow(const std::string& selector, std::string payload, ReplyHandler onReply, ErrorHandler onError);
    void invalidate();
    // False once the connection has ended; a caller that finds it so makes a new one.
    [[nodiscard]] bool valid() const;

    struct State;

private:
    explicit IpcConnection(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

} // namespace tarvona
