// IpcServer: the daemon's end of the client socket (a Unix SOCK_SEQPACKET listener).
//
// One thread of its own accepts connections, reads and decodes frames, and hands every request
// to the handler on that thread; the handler moves the work where it belongs and answers later
// with `reply`, from any thread. Each peer is checked (its credentials from SO_PEERCRED, handed
// to the verifier) on a small pool of checker threads before anything is read from it, so a slow
// check holds up newcomers but never the clients already served. Replies to one connection
// leave in the order `reply` is called. A malformed, oversized or unknown frame closes that
// connection only. A connection has at most `maxInFlight` requests whose replies have not left
// through its socket yet: past that it is not read until they do, so a burst (or a client that
// sends and never reads) waits in the kernel instead of growing our memory, and nothing is
// dropped. Replies for a connection that has gone are discarded.
//
// Fairness, so that one local user cannot lock the others out:
//   - each user (uid) holds at most `maxPerUser` connections, counting those being checked;
//     root is exempt, and root and the `alwaysServed` users (the console user) always get one
//     connection even when all `maxConnections` are taken;
//   - a connection with no request waiting for a reply for `idleTimeout` seconds is closed;
//   - checks take turns by user: one check per user at a time, and ordinary users together
//     occupy at most `checkers - 1` threads, so an always-served user finds one free;
//   - when the process runs out of descriptors, accepting pauses briefly instead of spinning.
// A connection the server closes on its own first gets a last frame saying why (`refused` with
// the reason, or `idle`), and whatever the peer had sent is drained so the frame is what it sees.
// After a stall of the whole process (SIGSTOP, a frozen machine) requests that arrived meanwhile
// are read before anything is judged idle: a client is never blamed for our own pause.
//
// Following: a connection that sent the `followSelector` waits for news, so it is never closed
// as idle. `push` queues a frame for it that is not an answer: it does not count against the
// connection's window, and at most one push waits per connection (a newer one takes the place of
// one not yet sent), so a follower that never reads costs one frame, not a growing queue.
//
// Thread-safety: `reply`, `push`, `mostRepliesQueued` and the destructor may be called from any
// thread (the destructor not from the handler or the verifier); the verifier must be safe to
// call on several threads at once, and `alwaysServed` and the close handler on the server's
// thread. Failure: `listen`/`adopt`
// report why the socket is unusable; everything after that is per connection and never stops
// the server.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "IPC/IpcFrame.h"

namespace tarvona {

class IpcServer {
public:
    // Who is at the other end, as the kernel recorded it at connect time.
    struct PeerCredentials {
        pid_t pid = 0;
        uid_t uid = 0;
        gid_t gid = 0;
    };
    // What the verifier accepted a peer as.
    struct Admission {
        std::string identifier;
        std::optional<std::string> changeRefusal; // why this peer may only read, if it may not change
    };
    struct Peer {
        uint64_t connection = 0;
        pid_t pid = 0;
        uid_t uid = 0;
        std::string identifier;
        std::optional<std::string> changeRefusal;
    };
    // Accepts the peer or says why not (the reason is logged and sent to the peer).
    using Verifier = std::function<std::expected<Admission, std::string>(const PeerCredentials& peer)>;
    using Handler = std::function<void(const Peer& peer, ipc::Request request)>;
    using Logger = std::function<void(const std::string& line)>;
    // Told of every admitted connection that has ended, whatever ended it.
    using CloseHandler = std::function<void(uint64_t connection)>;

    struct Options {
        std::vector<std::string> selectors; // every other selector closes the connection
        size_t maxConnections = 64;
        size_t maxInFlight = 64;
        size_t maxPerUser = 16;
        double idleTimeout = 30; // seconds; 0 keeps idle connections
        size_t checkers = 3;     // at least 2
        std::function<bool(uid_t)> alwaysServed; // besides root
        std::string followSelector; // a connection that sends it waits for pushes; empty: none
    };

    // Binds a fresh socket at `path` (a stale one is replaced), readable and writable by all:
    // who may talk is decided by the peer check, not by file modes. The folder holding it is
    // made with mode 0755 when missing; one that is not a directory, not owned by us or root,
    // or writable by others (who could replace the socket) is refused.
    [[nodiscard]] static std::expected<std::unique_ptr<IpcServer>, std::string> listen(const std::filesystem::path& path,
                                                                                       Options options);
    // Takes over a listening socket handed over by the service manager.
    [[nodiscard]] static std::expected<std::unique_ptr<IpcServer>, std::string> adopt(int fd, Options options);

    ~IpcServer();
    IpcServer(const IpcServer&) = delete;
    IpcServer& operator=(const IpcServer&) = delete;

    // Starts the server's thread. Call once.
    void start(Verifier verifier, Handler handler, Logger logger, CloseHandler closed = {});
    void reply(uint64_t connection, ipc::Reply reply);
    // Sends news the connection did not ask for now (see Following); dropped when it has gone.
    void push(uint64_t connection, ipc::Reply reply);
    // The most replies that have ever waited at once for one connection's socket to take them;
    // never more than `maxInFlight`.
    [[nodiscard]] size_t mostRepliesQueued() const;

    struct State;

private:
    explicit IpcServer(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

} // namespace tarvona
