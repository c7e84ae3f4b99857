#include "IPC/IpcServer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "Foundation/FileDescriptor.h"
#include "Foundation/Format.h"

namespace tarvona {

namespace {

using Clock = std::chrono::steady_clock;

// epoll data for the two fixed descriptors; connections use their id (which starts above).
constexpr uint64_t kListenTag = 0;
constexpr uint64_t kWakeTag = 1;
// How long accepting pauses when the process has no descriptor left.
constexpr auto kAcceptPause = std::chrono::milliseconds(200);
// Frames drained from a socket before it is closed on the peer, so the peer sees our last frame.
constexpr int kDrainFrames = 256;

struct Outgoing {
    std::string frame;
    bool push = false; // not an answer: it never counted against the window
};

struct Connection {
    UniqueFd fd;
    IpcServer::Peer peer;
    size_t inFlight = 0; // requests read whose replies have not yet left through the socket
    std::deque<Outgoing> out;
    bool reading = true;
    bool writing = false;
    bool following = false; // waits for pushes: never idle
    Clock::time_point lastActive;
};

// A reply or a push handed over by another thread.
struct Handed {
    uint64_t connection = 0;
    ipc::Reply reply;
    bool push = false;
};

struct Job {
    UniqueFd fd;
    IpcServer::PeerCredentials cred;
    bool served = false; // root or an always-served user: may use the reserved checker
};

// An accepted socket whose peer has been checked.
struct Checked {
    Job job;
    std::expected<IpcServer::Admission, std::string> verdict;
};

// Tells the peer why we are closing, then closes without leaving its frames unread (which
// would make the kernel report a reset instead of our frame).
void closeWithNotice(UniqueFd fd, ipc::Reply::Kind kind, const std::string& why)
{
    if (auto frame = ipc::encode(ipc::Reply{0, kind, why}))
        (void)::send(fd.get(), frame->data(), frame->size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    char sink[256];
    for (int i = 0; i < kDrainFrames; ++i)
        if (::recv(fd.get(), sink, sizeof sink, MSG_DONTWAIT | MSG_TRUNC) <= 0) break;
}

} // namespace

struct IpcServer::State {
    // Set before the threads start, then only read; closed when the last thread has let go.
    UniqueFd listenFd;
    UniqueFd wakeFd;
    UniqueFd epollFd;
    Options options;
    Verifier verifier;
    Handler handler;
    Logger logger;
    CloseHandler closed;
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::atomic<size_t> mostQueued{0};

    std::mutex outLock;
    std::vector<Handed> pending; // replies and pushes handed over by other threads, in call order

    // Peer checks run on threads of their own, taking turns by user. The sockets stay ours.
    std::vector<std::thread> checkers;
    std::mutex checkLock;
    std::condition_variable checkWanted;
    std::map<uid_t, std::deque<Job>> toCheck;
    std::deque<uid_t> turns; // users with checks waiting, next first
    std::set<uid_t> beingChecked;
    size_t ordinaryChecks = 0; // checks running for users who are not always served
    std::vector<Checked> checked;

    // Owned by the server thread only.
    std::map<uint64_t, Connection> connections;
    std::map<uid_t, size_t> perUser; // connections and checks, by user
    size_t checking = 0;             // accepted, not yet settled: they count against maxConnections
    uint64_t nextId = 2;
    std::optional<Clock::time_point> acceptPausedUntil;
    std::string readBuffer = std::string(ipc::kMaxFrame + 1, '\0');

    void log(const std::string& s) const
    {
        if (logger) logger(s);
    }

    void wake() const
    {
        const uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wakeFd.get(), &one, sizeof one);
    }

    bool servedAlways(uid_t uid) const { return uid == 0 || (options.alwaysServed && options.alwaysServed(uid)); }

    void release(uid_t uid)
    {
        auto it = perUser.find(uid);
        if (it != perUser.end() && --it->second == 0) perUser.erase(it);
    }

    void updateInterest(uint64_t id, Connection& c)
    {
        epoll_event ev{};
        ev.events = (c.reading ? EPOLLIN : 0u) | (c.writing ? EPOLLOUT : 0u);
        ev.data.u64 = id;
        epoll_ctl(epollFd.get(), EPOLL_CTL_MOD, c.fd.get(), &ev);
    }

    void close(uint64_t id)
    {
        auto it = connections.find(id);
        if (it == connections.end()) return;
        it->second.fd.reset(); // also leaves the epoll set
        release(it->second.peer.uid);
        connections.erase(it);
        if (closed) closed(id);
    }

    void closeWith(uint64_t id, ipc::Reply::Kind kind, const std::string& why)
    {
        auto it = connections.find(id);
        if (it == connections.end()) return;
        closeWithNotice(std::move(it->second.fd), kind, why);
        release(it->second.peer.uid);
        connections.erase(it);
        if (closed) closed(id);
    }

    void setListening(bool on)
    {
        epoll_event ev{};
        ev.events = on ? EPOLLIN : 0u;
        ev.data.u64 = kListenTag;
        epoll_ctl(epollFd.get(), EPOLL_CTL_MOD, listenFd.get(), &ev);
    }

    // Whether a new connection of this user may have a slot; the refusal text if not.
    std::optional<std::string> slotRefusal(uid_t uid)
    {
        const auto it = perUser.find(uid);
        const size_t mine = it == perUser.end() ? 0 : it->second;
        if (uid != 0 && mine >= options.maxPerUser) return std::string("too many connections from this user");
        if (connections.size() + checking < options.maxConnections) return std::nullopt;
        // Full: root and the console user still get one connection each.
        if (mine == 0 && servedAlways(uid)) return std::nullopt;
        return std::string("too many connections");
    }

    void accept()
    {
        for (;;) {
            UniqueFd fd(::accept4(listenFd.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!fd) {
                if (errno == EINTR) continue;
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    // The connection stays in the backlog; retrying at once would only spin.
                    log(std::string("cannot accept clients for now: ") + std::strerror(errno));
                    acceptPausedUntil = Clock::now() + kAcceptPause;
                    setListening(false);
                }
                return;
            }
            ucred cred{};
            socklen_t len = sizeof cred;
            if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid <= 0) {
                log("refused client: peer process unknown");
                closeWithNotice(std::move(fd), ipc::Reply::Kind::refused, "peer process unknown");
                continue;
            }
            if (auto why = slotRefusal(cred.uid)) {
                log(format("refused client pid %d: %s", static_cast<int>(cred.pid), why->c_str()));
                closeWithNotice(std::move(fd), ipc::Reply::Kind::refused, *why);
                continue;
            }
            ++checking;
            ++perUser[cred.uid];
            {
                std::lock_guard lock(checkLock);
                auto& jobs = toCheck[cred.uid];
                if (jobs.empty()) turns.push_back(cred.uid);
                jobs.push_back(Job{std::move(fd), {cred.pid, cred.uid, cred.gid}, servedAlways(cred.uid)});
            }
            checkWanted.notify_one();
        }
    }

    // The next check to run, taking turns by user; called under checkLock.
    std::optional<Job> pick()
    {
        const size_t ordinaryLimit = std::max<size_t>(options.checkers, 2) - 1;
        for (auto it = turns.begin(); it != turns.end(); ++it) {
            const uid_t uid = *it;
            if (beingChecked.contains(uid)) continue;
            auto& jobs = toCheck[uid];
            if (!jobs.front().served && ordinaryChecks >= ordinaryLimit) continue;
            Job job = std::move(jobs.front());
            jobs.pop_front();
            turns.erase(it);
            if (jobs.empty()) toCheck.erase(uid);
            else turns.push_back(uid); // the others go first next time
            beingChecked.insert(uid);
            if (!job.served) ++ordinaryChecks;
            return job;
        }
        return std::nullopt;
    }

    void checkPeers()
    {
        std::unique_lock lock(checkLock);
        for (;;) {
            std::optional<Job> job;
            checkWanted.wait(lock, [&] { return stopping.load() || (job = pick()).has_value(); });
            if (stopping.load()) return; // a job picked meanwhile closes its socket with it
            lock.unlock();
            auto verdict = verifier ? verifier(job->cred) : std::expected<Admission, std::string>(Admission{});
            lock.lock();
            beingChecked.erase(job->cred.uid);
            if (!job->served) --ordinaryChecks;
            checked.push_back(Checked{std::move(*job), std::move(verdict)});
            wake();
            checkWanted.notify_all(); // this user's next check may run now
        }
    }

    // Nothing is read from a socket before its peer has passed.
    void admit(Checked c)
    {
        --checking;
        Job& job = c.job;
        if (!c.verdict) {
            log(format("refused client pid %d: %s", static_cast<int>(job.cred.pid), c.verdict.error().c_str()));
            closeWithNotice(std::move(job.fd), ipc::Reply::Kind::refused, c.verdict.error());
            release(job.cred.uid);
            return;
        }
        const uint64_t id = nextId++;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = id;
        if (epoll_ctl(epollFd.get(), EPOLL_CTL_ADD, job.fd.get(), &ev) != 0) {
            job.fd.reset();
            release(job.cred.uid);
            return;
        }
        Connection conn{std::move(job.fd),
                        Peer{id, job.cred.pid, job.cred.uid, std::move(c.verdict->identifier),
                             std::move(c.verdict->changeRefusal)}};
        conn.lastActive = Clock::now();
        connections.emplace(id, std::move(conn));
    }

    void read(uint64_t id)
    {
        std::string& buf = readBuffer;
        for (;;) {
            auto it = connections.find(id);
            if (it == connections.end() || !it->second.reading) return;
            Connection& c = it->second;
            iovec iov{buf.data(), buf.size()};
            msghdr msg{};
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            const ssize_t n = ::recvmsg(c.fd.get(), &msg, MSG_DONTWAIT);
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
            if ((msg.msg_flags & MSG_TRUNC) || static_cast<size_t>(n) > ipc::kMaxFrame) {
                log(format("closed client pid %d: oversized frame", static_cast<int>(pid)));
                closeWith(id, ipc::Reply::Kind::refused, "oversized frame");
                return;
            }
            auto request = ipc::decodeRequest(std::string_view(buf.data(), static_cast<size_t>(n)));
            if (!request) {
                log(format("closed client pid %d: malformed frame", static_cast<int>(pid)));
                closeWith(id, ipc::Reply::Kind::refused, "malformed frame");
                return;
            }
            if (std::find(options.selectors.begin(), options.selectors.end(), request->selector) ==
                options.selectors.end()) {
                log(format("closed client pid %d: unknown message", static_cast<int>(pid)));
                closeWith(id, ipc::Reply::Kind::refused, "unknown message");
                return;
            }
            c.lastActive = Clock::now();
            if (!options.followSelector.empty() && request->selector == options.followSelector) c.following = true;
            if (++c.inFlight >= options.maxInFlight) {
                c.reading = false;
                updateInterest(id, c);
            }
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
            const std::string& f = c.out.front().frame;
            const ssize_t n = ::send(c.fd.get(), f.data(), f.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                close(id); // the client went away before its reply
                return;
            }
            const bool push = c.out.front().push;
            c.out.pop_front();
            c.lastActive = Clock::now();
            // Only now is the request answered: counting it until here bounds `out` as well.
            if (!push && c.inFlight > 0) --c.inFlight;
        }
        const bool wantWrite = !c.out.empty();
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
        while (::read(wakeFd.get(), &n, sizeof n) > 0) {}
        std::vector<Checked> admitted;
        {
            std::lock_guard lock(checkLock);
            admitted.swap(checked);
        }
        for (auto& c : admitted) admit(std::move(c));
        std::vector<Handed> batch;
        {
            std::lock_guard lock(outLock);
            batch.swap(pending);
        }
        std::vector<uint64_t> touched;
        for (auto& h : batch) {
            const uint64_t id = h.connection;
            auto it = connections.find(id);
            if (it == connections.end()) continue;
            auto frame = ipc::encode(h.reply);
            if (!frame) frame = ipc::encode(ipc::Reply{h.reply.id, h.push ? ipc::Reply::Kind::changed : ipc::Reply::Kind::data, {}});
            std::deque<Outgoing>& out = it->second.out;
            if (h.push) {
                // One push waits at most: the news it carried is out of date anyway.
                auto waiting = std::find_if(out.begin(), out.end(), [](const Outgoing& o) { return o.push; });
                if (waiting != out.end()) {
                    waiting->frame = std::move(*frame);
                    continue;
                }
            }
            out.push_back(Outgoing{std::move(*frame), h.push});
            if (out.size() > mostQueued.load(std::memory_order_relaxed))
                mostQueued.store(out.size(), std::memory_order_relaxed);
            touched.push_back(id);
        }
        std::sort(touched.begin(), touched.end());
        touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
        for (uint64_t id : touched) flush(id);
    }

    // Whether the peer has sent something we have not read yet (or hung up).
    bool unread(const Connection& c) const
    {
        char byte;
        return ::recv(c.fd.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) >= 0;
    }

    // Closes connections that have waited for nothing too long; returns the next deadline.
    // A connection only looks idle when the whole process was stopped longer than the limit
    // (SIGSTOP, a frozen machine) while its request sat unread: what it sent is read first.
    std::optional<Clock::time_point> sweepIdle()
    {
        if (options.idleTimeout <= 0) return std::nullopt;
        const auto now = Clock::now();
        const auto limit = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.idleTimeout));
        std::optional<Clock::time_point> next;
        std::vector<uint64_t> due;
        for (auto& [id, c] : connections) {
            if (c.following || c.inFlight > 0 || !c.out.empty()) continue;
            const auto at = c.lastActive + limit;
            if (at <= now) due.push_back(id);
            else if (!next || at < *next) next = at;
        }
        for (uint64_t id : due) {
            auto it = connections.find(id);
            if (it == connections.end()) continue;
            if (it->second.reading && unread(it->second)) {
                read(id); // marks it active again, or closes it if the peer hung up
                if (auto again = connections.find(id); again != connections.end()) {
                    const auto at = again->second.lastActive + limit;
                    if (!next || at < *next) next = at;
                }
                continue;
            }
            closeWith(id, ipc::Reply::Kind::idle, {});
        }
        return next;
    }

    void run()
    {
        epoll_event events[32];
        while (!stopping.load()) {
            auto deadline = sweepIdle();
            if (acceptPausedUntil) {
                if (Clock::now() >= *acceptPausedUntil) {
                    acceptPausedUntil.reset();
                    setListening(true);
                } else if (!deadline || *acceptPausedUntil < *deadline) {
                    deadline = acceptPausedUntil;
                }
            }
            int timeout = -1;
            if (deadline) {
                const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
                timeout = static_cast<int>(std::clamp<long long>(ms, 0, 60'000));
            }
            const int n = epoll_wait(epollFd.get(), events, 32, timeout);
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            for (int i = 0; i < n; ++i) {
                const uint64_t tag = events[i].data.u64;
                if (tag == kListenTag) accept();
                else if (tag == kWakeTag) takeWork();
                else {
                    const uint32_t ev = events[i].events;
                    if (ev & EPOLLOUT) flush(tag);
                    if (ev & EPOLLIN) read(tag);
                    if ((ev & (EPOLLHUP | EPOLLERR)) && !(ev & EPOLLIN)) close(tag);
                }
            }
        }
    }
};

IpcServer::IpcServer(std::shared_ptr<State> state) : state_(std::move(state)) {}

namespace {

std::expected<std::shared_ptr<IpcServer::State>, std::string> makeState(UniqueFd listenFd, IpcServer::Options options)
{
    auto s = std::make_shared<IpcServer::State>();
    s->listenFd = std::move(listenFd);
    s->options = std::move(options);
    s->wakeFd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    s->epollFd.reset(::epoll_create1(EPOLL_CLOEXEC));
    if (!s->wakeFd || !s->epollFd) return std::unexpected(std::string("epoll: ") + std::strerror(errno));
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kListenTag;
    if (epoll_ctl(s->epollFd.get(), EPOLL_CTL_ADD, s->listenFd.get(), &ev) != 0)
        return std::unexpected(std::string("epoll: ") + std::strerror(errno));
    ev.data.u64 = kWakeTag;
    if (epoll_ctl(s->epollFd.get(), EPOLL_CTL_ADD, s->wakeFd.get(), &ev) != 0)
        return std::unexpected(std::string("epoll: ") + std::strerror(errno));
    return s;
}

// The socket's folder: made 0755 when missing (whatever the umask), and refused when anyone but
// us could put something else where the socket is.
std::expected<void, std::string> safeFolder(const std::filesystem::path& dir)
{
    // Each missing folder on the way gets 0755 too: a world-writable parent would let anyone
    // move ours aside.
    std::vector<std::filesystem::path> missing;
    std::error_code ec;
    for (auto p = dir; !p.empty() && !std::filesystem::exists(p, ec); p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0755) != 0 && errno != EEXIST)
            return std::unexpected(it->string() + ": " + std::strerror(errno));
        if (::chmod(it->c_str(), 0755) != 0) return std::unexpected(it->string() + ": " + std::strerror(errno));
    }
    struct stat st{};
    if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(dir.string() + ": " + std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) return std::unexpected(dir.string() + ": not a directory");
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return std::unexpected(dir.string() + ": owned by another user (uid " + std::to_string(st.st_uid) + ")");
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return std::unexpected(dir.string() + ": writable by other users (mode " + format("%04o", st.st_mode & 07777) + ")");
    return {};
}

} // namespace

std::expected<std::unique_ptr<IpcServer>, std::string> IpcServer::listen(const std::filesystem::path& path,
                                                                         Options options)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof addr.sun_path) return std::unexpected("socket path too long: " + path.string());
    std::memcpy(addr.sun_path, path.c_str(), path.native().size());
    if (auto folder = safeFolder(path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path()); !folder)
        return std::unexpected(folder.error());
    UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return std::unexpected(std::string("socket: ") + std::strerror(errno));
    // Only a socket is ever replaced: a regular file at that path is someone else's.
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::chmod(path.c_str(), 0666) != 0 || ::listen(fd.get(), 128) != 0) {
        const std::string why = std::string(std::strerror(errno));
        return std::unexpected(path.string() + ": " + why);
    }
    auto s = makeState(std::move(fd), std::move(options));
    if (!s) return std::unexpected(s.error());
    return std::unique_ptr<IpcServer>(new IpcServer(std::move(*s)));
}

std::expected<std::unique_ptr<IpcServer>, std::string> IpcServer::adopt(int fd, Options options)
{
    int type = 0;
    socklen_t len = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_SEQPACKET)
        return std::unexpected(std::string("the socket handed over is not a SOCK_SEQPACKET socket"));
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    auto s = makeState(UniqueFd(fd), std::move(options));
    if (!s) return std::unexpected(s.error());
    return std::unique_ptr<IpcServer>(new IpcServer(std::move(*s)));
}

IpcServer::~IpcServer()
{
    {
        std::lock_guard lock(state_->checkLock); // so no checker can miss the news
        state_->stopping = true;
    }
    state_->checkWanted.notify_all();
    state_->wake();
    if (state_->thread.joinable()) state_->thread.join();
    for (auto& t : state_->checkers)
        if (t.joinable()) t.join();
}

void IpcServer::start(Verifier verifier, Handler handler, Logger logger, CloseHandler closed)
{
    state_->verifier = std::move(verifier);
    state_->handler = std::move(handler);
    state_->logger = std::move(logger);
    state_->closed = std::move(closed);
    const size_t n = std::max<size_t>(state_->options.checkers, 2);
    for (size_t i = 0; i < n; ++i) state_->checkers.emplace_back([s = state_] { s->checkPeers(); });
    state_->thread = std::thread([s = state_] { s->run(); });
}

void IpcServer::reply(uint64_t connection, ipc::Reply reply)
{
    {
        std::lock_guard lock(state_->outLock);
        state_->pending.push_back(Handed{connection, std::move(reply), false});
    }
    state_->wake();
}

void IpcServer::push(uint64_t connection, ipc::Reply reply)
{
    {
        std::lock_guard lock(state_->outLock);
        state_->pending.push_back(Handed{connection, std::move(reply), true});
    }
    state_->wake();
}

size_t IpcServer::mostRepliesQueued() const
{
    return state_->mostQueued.load(std::memory_order_relaxed);
}

} // namespace tarvona
