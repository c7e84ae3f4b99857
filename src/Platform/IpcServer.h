// IpcServer: the daemon's end of the client socket (a Unix SOCK_SEQPACKET listener).
//
// One thread of its own accepts connections, reads and decodes frames, and hands every request
// to the handler on that thread; the handler moves the work where it belongs and answers later
// with `reply`, from any thread. Each peer is checked (its pid from SO_PEERCRED, handed to the
// verifier) on a second thread, one peer after another, before anything is read from it, so a
// slow check holds up newcomers but never the clients already served. Replies to one
// connection leave in the order `reply` is called. A malformed, oversized or unknown frame
// closes that connection only. A connection has at most `maxInFlight` requests whose replies
// have not left through its socket yet: past that it is not read until they do, so a burst
// (or a client that sends and never reads) waits in the kernel instead of growing our memory,
// and nothing is dropped. Replies for a connection that has gone are discarded.
//
// Thread-safety: `reply`, `mostRepliesQueued` and the destructor may be called from any thread
// (the destructor not from the handler or the verifier); the verifier must be safe to call on
// a thread of its own. Failure: `listen`/`adopt` report why the socket is unusable; everything
// after that is per connection and never stops the server.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "Platform/IpcFrame.h"

namespace tarvona {

class IpcServer {
public:
    struct Peer {
        uint64_t connection = 0;
        pid_t pid = 0;
        std::string identifier; // what the verifier accepted the peer as
    };
    // Accepts the peer (returning its identifier) or says why not.
    using Verifier = std::function<std::expected<std::string, std::string>(pid_t pid)>;
    using Handler = std::function<void(const Peer& peer, ipc::Request request)>;
    using Logger = std::function<void(const std::string& line)>;

    struct Options {
        std::vector<std::string> selectors; // every other selector closes the connection
        size_t maxConnections = 64;
        size_t maxInFlight = 64;
    };

    // Binds a fresh socket at `path` (a stale one is replaced), readable and writable by all:
    // who may talk is decided by the peer check, not by file modes.
    [[nodiscard]] static std::expected<std::unique_ptr<IpcServer>, std::string> listen(const std::filesystem::path& path,
                                                                                       Options options);
    // Takes over a listening socket handed over by the service manager.
    [[nodiscard]] static std::expected<std::unique_ptr<IpcServer>, std::string> adopt(int fd, Options options);

    ~IpcServer();
    IpcServer(const IpcServer&) = delete;
    IpcServer& operator=(const IpcServer&) = delete;

    // Starts the server's thread. Call once.
    void start(Verifier verifier, Handler handler, Logger logger);
    void reply(uint64_t connection, ipc::Reply reply);
    // The most replies that have ever waited at once for one connection's socket to take them;
    // never more than `maxInFlight`.
    [[nodiscard]] size_t mostRepliesQueued() const;

    struct State;

private:
    explicit IpcServer(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

} // namespace tarvona
