/*
 * Client end of a SOCK_SEQPACKET Unix socket to a helper daemon, with one request or reply per
 * datagram. `connect` builds the shared `State`, optionally vets the server's uid, and starts a
 * reader thread. `send` and `follow` register handlers under a fresh id and write the encoded
 * request outside the lock. The reader decodes each datagram and hands it to the handler
 * registered under its id. `invalidate` is the single way the connection ends: it runs once, wakes
 * the reader, fails every waiting request and calls the invalidation handler.
 */
#include "IPC/IpcConnection.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "Foundation/FileDescriptor.h"

namespace tarvona {

// Owned jointly by the `IpcConnection` and its reader thread through `shared_ptr`. `lock` guards
// `invalid`, `ended`, `nextId`, `waiting` and `onInvalidated`.
struct IpcConnection::State : std::enable_shared_from_this<IpcConnection::State> {
    UniqueFd fd; // set before the reader starts, then only read
    std::mutex lock;
    bool invalid = false;
    // Given to every request sent after invalidation, so a late request learns why the connection
    // ended.
    ConnectionEnd ended{ConnectionEnd::Kind::failed, "connection invalidated"}; // once invalid
    // Starts at 1 because 0 marks "not registered" in `send`.
    uint32_t nextId = 1;
    struct Waiting {
        ReplyHandler onReply;
        ErrorHandler onError;
        bool following = false; // keeps its handlers for the pushes that follow the answer
    };
    // Requests still awaiting an answer, keyed by the id sent with them.
    std::map<uint32_t, Waiting> waiting;
    std::function<void()> onInvalidated;
    std::thread reader;

    void invalidate(const std::string& why) { invalidate(ConnectionEnd{ConnectionEnd::Kind::failed, why}); }
    void send(const std::string& selector, std::string payload, ReplyHandler onReply, ErrorHandler onError, bool following);

    // Only the first call has any effect. Handlers run after the lock is released, so a handler
    // that calls `send` fails at once with `ended` instead of deadlocking. Moving `onInvalidated`
    // out means it runs at most once.
    void invalidate(const ConnectionEnd& end)
    {
        std::map<uint32_t, Waiting> orphans;
        std::function<void()> invalidated;
        {
            std::lock_guard g(lock);
            if (invalid) return;
            invalid = true;
            ended = end;
            orphans.swap(waiting);
            invalidated = std::move(onInvalidated);
        }
        ::shutdown(fd.get(), SHUT_RDWR); // wakes the reader
        for (auto& [id, handlers] : orphans) handlers.onError(end);
        if (invalidated) invalidated();
    }

    void readLoop()
    {
        // One byte larger than the largest frame. A datagram longer than the buffer is flagged
        // `MSG_TRUNC` and treated as malformed.
        std::string buf(ipc::kMaxFrame + 1, '\0');
        for (;;) {
            iovec iov{buf.data(), buf.size()};
            msghdr msg{};
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            ssize_t n = ::recvmsg(fd.get(), &msg, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == ECONNRESET) {
                // The kernel reports the reset before a last frame the daemon sent; look for it.
                // Without one, a reset is the daemon closing with our requests unread: an end
                // like any other close, not a failure of the connection.
                n = ::recvmsg(fd.get(), &msg, MSG_DONTWAIT);
                if (n <= 0) n = 0;
            }
            if (n < 0) {
                invalidate(std::string("connection failed: ") + std::strerror(errno));
                return;
            }
            if (n == 0) {
                invalidate("connection closed by the helper");
                return;
            }
            auto reply = (msg.msg_flags & MSG_TRUNC) ? std::nullopt
                                                    : ipc::decodeReply(std::string_view(buf.data(), static_cast<size_t>(n)));
            if (!reply) {
                invalidate("malformed reply from the helper");
                return;
            }
            if (reply->kind == ipc::Reply::Kind::refused) {
                // The helper's refusal text becomes the reason every waiting request receives.
                invalidate(ConnectionEnd{ConnectionEnd::Kind::refused, reply->payload});
                return;
            }
            if (reply->kind == ipc::Reply::Kind::idle) {
                invalidate(ConnectionEnd{ConnectionEnd::Kind::idle, "closed by the helper after being idle"});
                return;
            }
            ReplyHandler handler;
            {
                std::lock_guard g(lock);
                auto it = waiting.find(reply->id);
                if (it != waiting.end()) {
                    // A followed request keeps its entry and gets a copy of the handler. Any other
                    // request ignores `changed` frames and is completed, and erased, by its first
                    // other reply. Replies with unknown ids are dropped.
                    if (it->second.following) {
                        handler = it->second.onReply; // this thread alone runs it, one frame at a time
                    } else if (reply->kind != ipc::Reply::Kind::changed) {
                        handler = std::move(it->second.onReply);
                        waiting.erase(it);
                    }
                }
            }
            // Run outside the lock, so a handler may send further requests.
            if (handler) handler(std::move(*reply));
        }
    }
};

IpcConnection::IpcConnection(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::expected<std::unique_ptr<IpcConnection>, std::string> IpcConnection::connect(const std::filesystem::path& path,
                                                                                 std::function<void()> invalidationHandler,
                                                                                 ServerCheck serverCheck)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // `sun_path` needs room for a terminating NUL. The zeroed address supplies it, so on Linux's
    // 108-byte field at most 107 characters fit.
    if (path.native().size() >= sizeof addr.sun_path) return std::unexpected("socket path too long: " + path.string());
    std::memcpy(addr.sun_path, path.c_str(), path.native().size());
    auto s = std::make_shared<State>();
    s->fd.reset(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!s->fd) return std::unexpected(std::string("socket: ") + std::strerror(errno));
    int r;
    do {
        r = ::connect(s->fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } while (r != 0 && errno == EINTR);
    if (r != 0) return std::unexpected(path.string() + ": " + std::strerror(errno));
    // `SO_PEERCRED` gives the server's uid as of the connect. A non-empty string from
    // `serverCheck` refuses the server with that reason.
    if (serverCheck) {
        ucred cred{};
        socklen_t len = sizeof cred;
        if (::getsockopt(s->fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
            return std::unexpected(path.string() + ": " + std::strerror(errno));
        if (auto distrust = serverCheck(cred.uid)) return std::unexpected(path.string() + ": " + *distrust);
    }
    // Set before the reader starts, so the reader never races with this assignment.
    s->onInvalidated = std::move(invalidationHandler);
    // The thread keeps the state alive until it has seen the end of the connection.
    s->reader = std::thread([s] { s->readLoop(); });
    return std::unique_ptr<IpcConnection>(new IpcConnection(std::move(s)));
}

IpcConnection::~IpcConnection()
{
    state_->invalidate("connection invalidated");
    // When the last owner is destroyed on the reader thread, for example inside a handler, joining
    // would wait on itself, so the thread is detached. Its own `shared_ptr` keeps the state alive.
    if (state_->reader.get_id() == std::this_thread::get_id()) state_->reader.detach();
    else if (state_->reader.joinable()) state_->reader.join();
}

void IpcConnection::invalidate() { state_->invalidate("connection invalidated"); }

bool IpcConnection::valid() const
{
    std::lock_guard g(state_->lock);
    return !state_->invalid;
}

void IpcConnection::send(const std::string& selector, std::string payload, ReplyHandler onReply, ErrorHandler onError)
{
    state_->send(selector, std::move(payload), std::move(onReply), std::move(onError), false);
}

void IpcConnection::follow(const std::string& selector, std::string payload, ReplyHandler onReply, ErrorHandler onError)
{
    state_->send(selector, std::move(payload), std::move(onReply), std::move(onError), true);
}

void IpcConnection::State::send(const std::string& selector, std::string payload, ReplyHandler onReply,
                                ErrorHandler onError, bool following)
{
    uint32_t id;
    ConnectionEnd end;
    {
        std::lock_guard g(lock);
        if (invalid) {
            id = 0;
            end = ended; // a refusal that came before this request still explains it
        } else {
            id = nextId++;
            // After id 0xFFFFFFFF the counter wraps to 0, which is skipped so 0 keeps meaning "not
            // registered".
            if (id == 0) id = nextId++;
            waiting.emplace(id, Waiting{std::move(onReply), std::move(onError), following});
        }
    }
    if (id == 0) {
        // Runs synchronously on the caller's thread.
        onError(end);
        return;
    }
    auto frame = ipc::encode(ipc::Request{id, selector, std::move(payload)});
    std::string why;
    if (!frame) {
        why = "request too large";
    } else {
        // Sent outside the lock: a full socket must not stop the reader from taking replies.
        ssize_t n;
        do {
            n = ::send(fd.get(), frame->data(), frame->size(), MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        if (n >= 0) return;
        // The daemon's end is gone: the reader sees why (perhaps a refusal) and ends the request.
        if (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN) return;
        why = std::string("send failed: ") + std::strerror(errno);
    }
    ErrorHandler handler;
    {
        std::lock_guard g(lock);
        // Only whoever erases the entry, this thread or the reader's `invalidate`, calls its error
        // handler, so it is called at most once.
        auto it = waiting.find(id);
        if (it != waiting.end()) {
            handler = std::move(it->second.onError);
            waiting.erase(it);
        }
    }
    if (handler) handler(ConnectionEnd{ConnectionEnd::Kind::failed, why});
}

} // namespace tarvona
