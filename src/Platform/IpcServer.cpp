/*
 * A Unix SOCK_SEQPACKET server for the daemon's clients. One thread runs an epoll loop over the
 * listening socket, an eventfd that wakes it, and every admitted connection. A second thread
 * checks each new peer with the verifier, so slow checks never stall connected clients. Accepted
 * sockets go to the checker through toCheck and come back through checked; replies from any thread
 * arrive through pending. Both queues are drained when the eventfd fires. Frames are decoded,
 * their selector is checked, and they are handed to the handler; replies are encoded, queued per
 * connection and sent as the socket accepts them.
 */
#include "Platform/IpcServer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "Foundation/Format.h"

namespace tarvona {

namespace {

// epoll data for the two fixed descriptors; connections use their id (which starts above).
constexpr uint64_t kListenTag = 0;
// Connection ids start at 2 (nextId), so they never collide with these two tags in the shared
// epoll data field.
constexpr uint64_t kWakeTag = 1;

struct Connection {
    int fd = -1;
    IpcServer::Peer peer;
    size_t inFlight = 0; // requests read whose replies have not yet left through the socket
    std::deque<std::string> out;
    // These two flags mirror the epoll interest last set. Reading stops once inFlight reaches
    // maxInFlight; writing is wanted only while out holds frames.
    bool reading = true;
    bool writing = false;
};

// An accepted socket whose peer has been checked.
struct Checked {
    int fd = -1;
    pid_t pid = 0;
    // The verifier's answer. On success its string is stored in the Peer record; on failure its
    // reason is logged when the client is refused.
    std::expected<std::string, std::string> verdict;
};

} // namespace

// The IpcServer and both threads share this through shared_ptr copies, so it lives until the last
// of them lets go.
struct IpcServer::State {
    int listenFd = -1;
    int wakeFd = -1;
    int epollFd = -1;
    Options options;
    Verifier verifier;
    Handler handler;
    Logger logger;
    std::thread thread;
    // The destructor sets this under checkLock; both threads read it.
    std::atomic<bool> stopping{false};
    // Records the longest reply queue seen on any connection, for mostRepliesQueued. Relaxed
    // ordering suffices for this lone statistic.
    std::atomic<size_t> mostQueued{0};

    std::mutex outLock;
    std::vector<std::pair<uint64_t, ipc::Reply>> pending; // replies handed over by other threads

    // Peer checks run on a thread of their own: hashing a program takes a while, and the
    // clients already connected must not wait for it. The sockets stay ours throughout.
    std::thread checker;
    std::mutex checkLock;
    std::condition_variable checkWanted;
    std::deque<std::pair<int, pid_t>> toCheck;
    std::vector<Checked> checked;

    // Owned by the server thread only.
    std::map<uint64_t, Connection> connections;
    size_t checking = 0; // accepted, not yet settled: they count against maxConnections
    uint64_t nextId = 2;
    // The buffer is one byte beyond kMaxFrame, so a frame over the limit shows up either as
    // MSG_TRUNC or as a length above kMaxFrame.
    std::string readBuffer = std::string(ipc::kMaxFrame + 1, '\0');

    // Closes every socket still held: admitted, waiting for a check, or checked but not yet
    // admitted. This runs only once both threads have dropped their copies.
    ~State()
    {
        for (auto& [id, c] : connections) ::close(c.fd);
        for (auto& [fd, pid] : toCheck) ::close(fd);
        for (auto& c : checked) ::close(c.fd);
        if (listenFd >= 0) ::close(listenFd);
        if (wakeFd >= 0) ::close(wakeFd);
        if (epollFd >= 0) ::close(epollFd);
    }

    void log(const std::string& s) const
    {
        if (logger) logger(s);
    }

    void wake() const
    {
        const uint64_t one = 1;
        // Adds one to the eventfd counter. A failed write is ignored, since a nonzero count
        // already makes the descriptor readable.
        [[maybe_unused]] auto n = ::write(wakeFd, &one, sizeof one);
    }

    void updateInterest(uint64_t id, Connection& c)
    {
        epoll_event ev{};
        // No EPOLLET is set, so interest is level-triggered: a frame left unread keeps reporting
        // EPOLLIN.
        ev.events = (c.reading ? EPOLLIN : 0u) | (c.writing ? EPOLLOUT : 0u);
        ev.data.u64 = id;
        // EPOLL_CTL_MOD replaces the whole mask, so both bits are recomputed together every time.
        epoll_ctl(epollFd, EPOLL_CTL_MOD, c.fd, &ev);
    }

    void close(uint64_t id)
    {
        auto it = connections.find(id);
        if (it == connections.end()) return;
        ::close(it->second.fd); // also leaves the epoll set
        connections.erase(it);
    }

    void accept()
    {
        for (;;) {
            // The listening socket is nonblocking, so this loop drains every pending client and
            // ends when accept4 would block.
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                if (errno == EINTR) continue;
                return; // EAGAIN, or a transient failure (EMFILE...): try again on the next event
            }
            ucred cred{};
            socklen_t len = sizeof cred;
            // SO_PEERCRED supplies the pid the verifier needs; a client without one is refused.
            if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid <= 0) {
                log("refused client: peer process unknown");
                ::close(fd);
                continue;
            }
            // Sockets still under check count too. For example, with maxConnections 4, three
            // admitted plus one checking refuses the next client.
            if (connections.size() + checking >= options.maxConnections) {
                log(format("refused client pid %d: too many connections", static_cast<int>(cred.pid)));
                ::close(fd);
                continue;
            }
            ++checking;
            {
                std::lock_guard lock(checkLock);
                toCheck.emplace_back(fd, cred.pid);
            }
            // The checker is notified after the lock is released, so it wakes to a free mutex.
            checkWanted.notify_one();
        }
    }

    void checkPeers()
    {
        std::unique_lock lock(checkLock);
        for (;;) {
            // The predicate is tested under the lock, so a stop or a socket queued before the wait
            // is not missed.
            checkWanted.wait(lock, [&] { return stopping.load() || !toCheck.empty(); });
            // Stopping wins over queued sockets; any left in toCheck are closed by ~State.
            if (stopping.load()) return;
            const auto [fd, pid] = toCheck.front();
            toCheck.pop_front();
            // The lock is released while the verifier runs, so accept can keep queuing and the
            // server thread can collect earlier results.
            lock.unlock();
            // With no verifier, every peer passes with an empty string.
            auto verdict = verifier ? verifier(pid) : std::expected<std::string, std::string>("");
            lock.lock();
            checked.push_back(Checked{fd, pid, std::move(verdict)});
            // Wakes the server thread so that takeWork admits or refuses this socket.
            wake();
        }
    }

    // Nothing is read from a socket before its peer has passed.
    void admit(Checked c)
    {
        // The socket is settled either way, which frees the slot that accept counted.
        --checking;
        if (!c.verdict) {
            log(format("refused client pid %d: %s", static_cast<int>(c.pid), c.verdict.error().c_str()));
            ::close(c.fd);
            return;
        }
        const uint64_t id = nextId++;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = id;
        // Registered for reading only; EPOLLOUT is added once replies are queued.
        if (epoll_ctl(epollFd, EPOLL_CTL_ADD, c.fd, &ev) != 0) {
            ::close(c.fd);
            return;
        }
        connections.emplace(id, Connection{c.fd, Peer{id, c.pid, std::move(*c.verdict)}});
    }

    void read(uint64_t id)
    {
        // One buffer serves every connection; only the server thread calls read.
        std::string& buf = readBuffer;
        for (;;) {
            auto it = connections.find(id);
            // Checked on each round, so once reading stops at maxInFlight the remaining frames
            // stay in the socket.
            if (it == connections.end() || !it->second.reading) return;
            Connection& c = it->second;
            iovec iov{buf.data(), buf.size()};
            msghdr msg{};
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            const ssize_t n = ::recvmsg(c.fd, &msg, MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) close(id);
                return;
            }
            if (n == 0) { // the peer hung up (or sent an empty frame, which is no frame of ours)
                close(id);
                return;
            }
            const pid_t pid = c.peer.pid;
            // MSG_TRUNC means the frame did not fit the kMaxFrame+1 buffer. A frame of exactly
            // kMaxFrame+1 bytes fits, but fails the length check.
            if ((msg.msg_flags & MSG_TRUNC) || static_cast<size_t>(n) > ipc::kMaxFrame) {
                log(format("closed client pid %d: oversized frame", static_cast<int>(pid)));
                close(id);
                return;
            }
            auto request = ipc::decodeRequest(std::string_view(buf.data(), static_cast<size_t>(n)));
            if (!request) {
                log(format("closed client pid %d: malformed frame", static_cast<int>(pid)));
                close(id);
                return;
            }
            // A selector not in options.selectors closes the connection rather than getting a
            // reply.
            if (std::find(options.selectors.begin(), options.selectors.end(), request->selector) ==
                options.selectors.end()) {
                log(format("closed client pid %d: unknown message", static_cast<int>(pid)));
                close(id);
                return;
            }
            // For example, with maxInFlight 4, the fourth request read turns reading off until
            // flush sends a reply and inFlight drops to 3.
            if (++c.inFlight >= options.maxInFlight) {
                c.reading = false;
                updateInterest(id, c);
            }
            // A copy, so the handler never holds a reference into the connection map.
            const Peer peer = c.peer;
            handler(peer, std::move(*request));
        }
    }

    void flush(uint64_t id)
    {
        auto it = connections.find(id);
        if (it == connections.end()) return;
        Connection& c = it->second;
        while (!c.out.empty()) {
            const std::string& f = c.out.front();
            // MSG_NOSIGNAL keeps a vanished client from raising SIGPIPE. Each send carries one
            // whole frame.
            const ssize_t n = ::send(c.fd, f.data(), f.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                // The socket is full, so sending stops here and resumes on the next EPOLLOUT.
                if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                close(id); // the client went away before its reply
                return;
            }
            c.out.pop_front();
            // Only now is the request answered: counting it until here bounds `out` as well.
            if (c.inFlight > 0) --c.inFlight;
        }
        const bool wantWrite = !c.out.empty();
        // The in-flight count freed by the sends above decides whether reading resumes.
        const bool wantRead = c.inFlight < options.maxInFlight;
        if (wantWrite != c.writing || wantRead != c.reading) {
            c.writing = wantWrite;
            const bool resumeReading = wantRead && !c.reading;
            c.reading = wantRead;
            updateInterest(id, c);
            if (resumeReading) read(id); // frames may be waiting already; edge cases need no event
        }
    }

    void takeWork()
    {
        uint64_t n;
        // Drains the eventfd counter; the descriptor is nonblocking, so the loop ends at EAGAIN.
        while (::read(wakeFd, &n, sizeof n) > 0) {}
        std::vector<Checked> admitted;
        {
            std::lock_guard lock(checkLock);
            // Swapped out so checkLock is held only for the swap, not while admitting.
            admitted.swap(checked);
        }
        for (auto& c : admitted) admit(std::move(c));
        std::vector<std::pair<uint64_t, ipc::Reply>> batch;
        {
            std::lock_guard lock(outLock);
            batch.swap(pending);
        }
        std::vector<uint64_t> touched;
        for (auto& [id, reply] : batch) {
            auto it = connections.find(id);
            // Replies for a connection that has since closed are dropped.
            if (it == connections.end()) continue;
            auto frame = ipc::encode(reply);
            // A reply that cannot be encoded is replaced by an empty data reply with the same id.
            // The client still gets an answer, and inFlight still falls when it is sent.
            if (!frame) frame = ipc::encode(ipc::Reply{reply.id, ipc::Reply::Kind::data, {}});
            std::deque<std::string>& out = it->second.out;
            out.push_back(std::move(*frame));
            if (out.size() > mostQueued.load(std::memory_order_relaxed))
                mostQueued.store(out.size(), std::memory_order_relaxed);
            touched.push_back(id);
        }
        // Each connection is flushed once, even when several replies arrived for it.
        std::sort(touched.begin(), touched.end());
        touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
        for (uint64_t id : touched) flush(id);
    }

    void run()
    {
        // At most 32 events are taken per wait; with level triggering, the rest are reported on
        // the next wait.
        epoll_event events[32];
        while (!stopping.load()) {
            const int n = epoll_wait(epollFd, events, 32, -1);
            if (n < 0) {
                if (errno == EINTR) continue;
                // Any epoll_wait failure other than EINTR ends the loop.
                break;
            }
            for (int i = 0; i < n; ++i) {
                const uint64_t tag = events[i].data.u64;
                if (tag == kListenTag) accept();
                else if (tag == kWakeTag) takeWork();
                else {
                    const uint32_t ev = events[i].events;
                    // Writing first frees in-flight slots, so the read below may accept more
                    // frames.
                    if (ev & EPOLLOUT) flush(tag);
                    if (ev & EPOLLIN) read(tag);
                    // A hang-up that still has data pending is left to read, which closes the
                    // connection at end of file.
                    if ((ev & (EPOLLHUP | EPOLLERR)) && !(ev & EPOLLIN)) close(tag);
                }
            }
        }
    }
};

IpcServer::IpcServer(std::shared_ptr<State> state) : state_(std::move(state)) {}

namespace {

std::expected<std::shared_ptr<IpcServer::State>, std::string> makeState(int listenFd, IpcServer::Options options)
{
    auto s = std::make_shared<IpcServer::State>();
    s->listenFd = listenFd;
    s->options = std::move(options);
    s->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    s->epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    if (s->wakeFd < 0 || s->epollFd < 0) return std::unexpected(std::string("epoll: ") + std::strerror(errno));
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kListenTag;
    if (epoll_ctl(s->epollFd, EPOLL_CTL_ADD, listenFd, &ev) != 0)
        return std::unexpected(std::string("epoll: ") + std::strerror(errno));
    ev.data.u64 = kWakeTag;
    if (epoll_ctl(s->epollFd, EPOLL_CTL_ADD, s->wakeFd, &ev) != 0)
        return std::unexpected(std::string("epoll: ") + std::strerror(errno));
    return s;
}

} // namespace

std::expected<std::unique_ptr<IpcServer>, std::string> IpcServer::listen(const std::filesystem::path& path,
                                                                         Options options)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path must hold the path plus the terminating zero that addr's zeroing supplies, so a
    // path of its full size is refused.
    if (path.native().size() >= sizeof addr.sun_path) return std::unexpected("socket path too long: " + path.string());
    std::memcpy(addr.sun_path, path.c_str(), path.native().size());
    std::error_code ec;
    // An error here is ignored; a missing folder surfaces as bind's failure.
    std::filesystem::create_directories(path.parent_path(), ec);
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::unexpected(std::string("socket: ") + std::strerror(errno));
    // Only a socket is ever replaced: a regular file at that path is someone else's.
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::chmod(path.c_str(), 0666) != 0 || ::listen(fd, 128) != 0) {
        const std::string why = std::string(std::strerror(errno));
        ::close(fd);
        return std::unexpected(path.string() + ": " + why);
    }
    auto s = makeState(fd, std::move(options));
    if (!s) {
        ::close(fd);
        return std::unexpected(s.error());
    }
    return std::unique_ptr<IpcServer>(new IpcServer(std::move(*s)));
}

std::expected<std::unique_ptr<IpcServer>, std::string> IpcServer::adopt(int fd, Options options)
{
    int type = 0;
    socklen_t len = sizeof type;
    // Only SOCK_SEQPACKET is accepted, because read relies on one whole frame per message.
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_SEQPACKET)
        return std::unexpected(std::string("the socket handed over is not a SOCK_SEQPACKET socket"));
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    auto s = makeState(fd, std::move(options));
    if (!s) return std::unexpected(s.error());
    return std::unique_ptr<IpcServer>(new IpcServer(std::move(*s)));
}

IpcServer::~IpcServer()
{
    {
        std::lock_guard lock(state_->checkLock); // so the checker cannot miss the news
        state_->stopping = true;
    }
    state_->checkWanted.notify_all();
    // Wakes the server thread out of epoll_wait so that it sees stopping.
    state_->wake();
    // The threads are joinable only if start ran; otherwise there is nothing to join.
    if (state_->thread.joinable()) state_->thread.join();
    if (state_->checker.joinable()) state_->checker.join();
}

void IpcServer::start(Verifier verifier, Handler handler, Logger logger)
{
    state_->verifier = std::move(verifier);
    state_->handler = std::move(handler);
    state_->logger = std::move(logger);
    // Each thread holds its own copy of the shared state.
    state_->checker = std::thread([s = state_] { s->checkPeers(); });
    state_->thread = std::thread([s = state_] { s->run(); });
}

void IpcServer::reply(uint64_t connection, ipc::Reply reply)
{
    {
        std::lock_guard lock(state_->outLock);
        // Callable from any thread. The server thread takes the reply on its next wake and sends
        // it on the connection with that id, if it is still open.
        state_->pending.emplace_back(connection, std::move(reply));
    }
    state_->wake();
}

size_t IpcServer::mostRepliesQueued() const
{
    return state_->mostQueued.load(std::memory_order_relaxed);
}

} // namespace tarvona
