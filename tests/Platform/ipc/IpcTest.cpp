/*
 * Tests the IPC layer: the frame codec that turns requests and replies into single SOCK_SEQPACKET
 * messages, and an IpcServer. In the fixture, the server's handler queues requests for one worker
 * thread that sends the replies. Raw sockets and IpcConnection clients check that bad frames and
 * refused peers end only their own connection, that replies keep request order within maxInFlight,
 * and that slow peer checks do not stall other clients. Further tests cover per-user and total
 * connection limits, idle closing and pushes to followers; some fork processes, and two need root
 * to connect as other uids.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <future>
#include <filesystem>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "IPC/IpcConnection.h"
#include "IPC/IpcFrame.h"
#include "IPC/IpcServer.h"

using namespace tarvona;
using namespace std::chrono_literals;
using Verdict = std::expected<IpcServer::Admission, std::string>;

TEST(IpcFrame, RoundTripsAndRejectsWhatIsNotAFrame)
{
    // The 15-byte payload holds NUL bytes after the JSON, so the round trip shows payloads are
    // length-counted rather than NUL-terminated.
    const ipc::Request req{0xA1B2C3D4, "applyWithConfig:withReply:", std::string("{\"limit\":80}\0x", 15)};
    auto f = ipc::encode(req);
    ASSERT_TRUE(f);
    EXPECT_EQ(ipc::decodeRequest(*f), req);
    // Every reply kind that carries text must round-trip with that text intact.
    for (auto kind : {ipc::Reply::Kind::data, ipc::Reply::Kind::string, ipc::Reply::Kind::refused}) {
        const ipc::Reply rep{7, kind, "invalid config"};
        EXPECT_EQ(ipc::decodeReply(*ipc::encode(rep)), rep);
    }
    // noString carries no text; a hand-made noString frame that does carry text is rejected
    // further down.
    EXPECT_EQ(ipc::decodeReply(*ipc::encode(ipc::Reply{9, ipc::Reply::Kind::noString, ""})),
              (ipc::Reply{9, ipc::Reply::Kind::noString, ""}));

    const std::string good = *f;
    // Each case is a frame decodeRequest must reject; a well-formed reply is among them, so
    // request and reply frames are told apart.
    struct Case { const char* what; std::string frame; } requests[] = {
        {"empty", ""},
        {"short header", good.substr(0, 8)},
        {"wrong magic", "XVQ1" + good.substr(4)},
        {"a reply where a request belongs", *ipc::encode(ipc::Reply{1, ipc::Reply::Kind::data, "x"})},
        {"selector longer than the frame", good.substr(0, 8) + char(60) + "status"},
        {"selector with a space", std::string("TVQ1\1\0\0\0\3a b", 12)},
        {"empty selector", std::string("TVQ1\1\0\0\0\0", 9)},
        {"oversized", good + std::string(ipc::kMaxFrame, 'x')},
    };
    // Every case must decode to nothing; none may yield a request.
    for (const auto& c : requests) EXPECT_FALSE(ipc::decodeRequest(c.frame)) << c.what;
    EXPECT_EQ(ipc::decodeReply(*ipc::encode(ipc::Reply{0, ipc::Reply::Kind::idle, ""})),
              (ipc::Reply{0, ipc::Reply::Kind::idle, ""}));
    EXPECT_EQ(ipc::decodeReply(*ipc::encode(ipc::Reply{5, ipc::Reply::Kind::changed, "{}"})),
              (ipc::Reply{5, ipc::Reply::Kind::changed, "{}"}));
    EXPECT_FALSE(ipc::decodeReply(std::string("TVR1\1\0\0\0\6", 9))) << "unknown reply kind";
    EXPECT_FALSE(ipc::decodeReply(std::string("TVR1\0\0\0\0\4x", 10))) << "idle notice with a text";
    EXPECT_FALSE(ipc::decodeReply(std::string("TVR1\1\0\0\0\1x", 10))) << "no-string reply with a string";
    // encode refuses a request whose payload alone reaches kMaxFrame, and one with an empty
    // selector, so it never builds a frame that decoding would reject.
    EXPECT_FALSE(ipc::encode(ipc::Request{1, "statusWithReply:", std::string(ipc::kMaxFrame, 'x')}));
    EXPECT_FALSE(ipc::encode(ipc::Request{1, "", ""}));
}

namespace {

// A server whose requests are answered by a worker thread standing in for the main queue:
// status gets "S<payload>", apply gets no string, in arrival order.
class IpcFixture : public ::testing::Test {
protected:
    // The socket folder is named after the pid, so concurrent runs do not collide.
    void SetUp() override
    {
        dir_ = std::filesystem::temp_directory_path() / ("ipc-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        path_ = dir_ / "h.sock";
    }
    // The worker is stopped and joined before the server is destroyed, because the worker calls
    // server_->reply. Only then is the folder removed.
    void TearDown() override
    {
        {
            std::lock_guard g(lock_);
            stop_ = true;
        }
        cv_.notify_all();
        if (worker_.joinable()) worker_.join();
        server_.reset();
        std::filesystem::remove_all(dir_);
    }

    // Only the two selectors the worker answers are accepted. maxInFlight limits how many requests
    // are handed on before their replies come back; the burst and non-reader tests shrink it.
    void start(IpcServer::Verifier verifier = {}, size_t maxInFlight = 64)
    {
        IpcServer::Options o;
        o.selectors = {"statusWithReply:", "applyWithConfig:withReply:"};
        o.maxInFlight = maxInFlight;
        start(std::move(verifier), std::move(o));
    }
    void start(IpcServer::Verifier verifier, IpcServer::Options options)
    {
        auto s = IpcServer::listen(path_, std::move(options));
        ASSERT_TRUE(s) << s.error();
        server_ = std::move(*s);
        // With no verifier every peer is admitted as test. The request handler only queues, so
        // replies are sent from the worker thread rather than from the call that delivered the
        // request.
        server_->start(
            verifier ? verifier : [](const IpcServer::PeerCredentials&) { return Verdict(IpcServer::Admission{"test", {}}); },
            [this](const IpcServer::Peer& p, ipc::Request r) {
                // handled_ counts requests delivered to the handler, which tests read to prove a
                // refused or still-unchecked peer reached no handler.
                ++handled_;
                std::lock_guard g(lock_);
                queue_.emplace_back(p.connection, std::move(r));
                cv_.notify_all();
            },
            [this](const std::string& line) {
                std::lock_guard g(lock_);
                logs_.push_back(line);
            });
        // A single worker takes requests in arrival order, so replies on each connection follow
        // their requests' order. lock_ is dropped while replying so the handler can keep queueing
        // meanwhile.
        worker_ = std::thread([this] {
            std::unique_lock g(lock_);
            for (;;) {
                cv_.wait(g, [&] { return stop_ || !queue_.empty(); });
                // Stopping wins over queued work, so a request still waiting is never answered;
                // the connection-end test relies on this.
                if (stop_) return;
                auto [conn, r] = std::move(queue_.front());
                queue_.pop_front();
                g.unlock();
                if (r.selector == "statusWithReply:")
                    server_->reply(conn, {r.id, ipc::Reply::Kind::data, "S" + r.payload});
                else
                    server_->reply(conn, {r.id, ipc::Reply::Kind::noString, ""});
                g.lock();
            }
        });
    }

    // A bare socket that bypasses IpcConnection, so tests can send malformed frames and read raw
    // replies. The 2 s receive timeout keeps a missing reply from hanging a test.
    int rawClient()
    {
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, path_.c_str());
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        timeval tv{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        return fd;
    }

    // What the raw client receives next: a reply, or absent at end of connection.
    static std::optional<ipc::Reply> receive(int fd)
    {
        // Each seqpacket recv returns exactly one message, and a kMaxFrame buffer takes any legal
        // reply whole.
        std::string buf(ipc::kMaxFrame, '\0');
        const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        // 0 means end of connection and -1 includes the 2 s timeout; both read as absent, as does
        // a frame that does not decode.
        if (n <= 0) return std::nullopt;
        return ipc::decodeReply(std::string_view(buf.data(), size_t(n)));
    }

    std::vector<std::string> logs()
    {
        std::lock_guard g(lock_);
        return logs_;
    }

    std::filesystem::path dir_, path_;
    std::unique_ptr<IpcServer> server_;
    std::thread worker_;
    std::mutex lock_;
    std::condition_variable cv_;
    // Pairs of connection id and request, filled by the server's handler and drained by the
    // worker, both under lock_.
    std::deque<std::pair<uint64_t, ipc::Request>> queue_;
    std::vector<std::string> logs_;
    // Atomic because the server's handler writes it while the test thread reads it.
    std::atomic<int> handled_ = 0;
    // Guarded by lock_, and checked by the worker before it takes any queued request.
    bool stop_ = false;
};

} // namespace

TEST_F(IpcFixture, BadFramesCloseOnlyTheirOwnConnection)
{
    start();
    // Each case gives the text the server both sends back in its refusal and writes to its log;
    // oversized is one byte past kMaxFrame.
    struct Case { const char* what; std::string frame; const char* log; } cases[] = {
        {"garbage", "hello", "malformed frame"},
        {"unknown selector", *ipc::encode(ipc::Request{1, "deleteEverything:", ""}), "unknown message"},
        {"oversized", std::string(ipc::kMaxFrame + 1, 'x'), "oversized frame"},
    };
    // good stays open through every case, showing that each bad connection's end leaves other
    // connections working.
    const int good = rawClient();
    for (const auto& c : cases) {
        const int bad = rawClient();
        ASSERT_EQ(::send(bad, c.frame.data(), c.frame.size(), 0), ssize_t(c.frame.size())) << c.what;
        // The peer is told why, then the connection ends.
        EXPECT_EQ(receive(bad), (ipc::Reply{0, ipc::Reply::Kind::refused, c.log})) << c.what;
        // After the refusal the server closes, so the next recv reads end of connection.
        EXPECT_FALSE(receive(bad)) << c.what << ": connection should be closed";
        ::close(bad);
        // The id 42 comes back in the reply, which is how a reply is matched to its request.
        const std::string f = *ipc::encode(ipc::Request{42, "statusWithReply:", "x"});
        ASSERT_EQ(::send(good, f.data(), f.size(), 0), ssize_t(f.size()));
        EXPECT_EQ(receive(good), (ipc::Reply{42, ipc::Reply::Kind::data, "Sx"})) << c.what;
        const auto l = logs();
        ASSERT_FALSE(l.empty());
        EXPECT_NE(l.back().find(c.log), std::string::npos) << l.back();
    }
    ::close(good);
    // One good status request per case reached the handler; the unknown selector was refused
    // before it.
    EXPECT_EQ(handled_, 3);
}

TEST_F(IpcFixture, RefusedPeerIsClosedBeforeAnyHandlerRuns)
{
    // This verifier refuses every peer, and its text becomes both the refusal reply and the log
    // line.
    start([](const IpcServer::PeerCredentials&) { return Verdict(std::unexpected("no signature")); });
    const int fd = rawClient();
    const std::string f = *ipc::encode(ipc::Request{1, "applyWithConfig:withReply:", "{}"});
    ::send(fd, f.data(), f.size(), MSG_NOSIGNAL);
    // Its unread request does not turn the refusal into a bare reset.
    EXPECT_EQ(receive(fd), (ipc::Reply{0, ipc::Reply::Kind::refused, "no signature"}));
    EXPECT_FALSE(receive(fd));
    ::close(fd);
    // No handler ran, even though a request was sent before the refusal arrived.
    EXPECT_EQ(handled_, 0);
    const auto l = logs();
    ASSERT_EQ(l.size(), 1u);
    // The log names the peer's pid, here this test process, taken from the socket's peer
    // credentials.
    EXPECT_EQ(l[0], "refused client pid " + std::to_string(::getpid()) + ": no signature");
}

TEST_F(IpcFixture, BurstsFromSeveralClientsAreAllAnsweredInOrder)
{
    start({}, 8); // a small window, so the burst has to wait in the kernel
    // 3 clients times 3000 requests, far beyond the window of 8, so the server has to stop and
    // resume reading each connection many times.
    constexpr int kClients = 3, kEach = 3000;
    std::vector<std::thread> clients;
    std::atomic<int> answered = 0, outOfOrder = 0, errors = 0;
    for (int c = 0; c < kClients; ++c)
        clients.emplace_back([&] {
            // Each client thread has its own connection; the empty callback ignores invalidation.
            auto conn = IpcConnection::connect(path_, [] {});
            if (!conn) { ++errors; return; }
            std::mutex m;
            std::condition_variable done;
            int last = -1, got = 0;
            for (int i = 0; i < kEach; ++i)
                (*conn)->send("statusWithReply:", std::to_string(i),
                              [&, i](ipc::Reply r) {
                                  std::lock_guard g(m);
                                  // A misplaced reply shows either in its payload, which echoes
                                  // the request number, or in arriving before its predecessor.
                                  if (r.payload != "S" + std::to_string(i) || i != last + 1) ++outOfOrder;
                                  last = i;
                                  ++got;
                                  done.notify_all();
                              },
                              [&](const std::string&) {
                                  std::lock_guard g(m);
                                  ++errors;
                                  ++got;
                                  done.notify_all();
                              });
            std::unique_lock g(m);
            // The bounded wait keeps a lost reply from hanging the test; answered then falls short
            // of 9000.
            done.wait_for(g, 20s, [&] { return got == kEach; });
            answered += got;
        });
    for (auto& t : clients) t.join();
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(outOfOrder, 0);
    EXPECT_EQ(answered, kClients * kEach);
}

TEST_F(IpcFixture, AClientThatNeverReadsCannotMakeRepliesPileUp)
{
    constexpr size_t kWindow = 4;
    start({}, kWindow);
    const int fd = rawClient();
    // Send far more than the server may hold without reading a reply, until it stops taking them.
    uint32_t sent = 0;
    bool stalled = false;
    // Sends without blocking until the socket is full and a 300 ms poll for room also times out,
    // or until 20000 frames have gone, whichever comes first.
    while (sent < 20000 && !stalled) {
        const std::string f = *ipc::encode(ipc::Request{sent, "statusWithReply:", std::to_string(sent)});
        if (::send(fd, f.data(), f.size(), MSG_DONTWAIT) == ssize_t(f.size())) {
            ++sent;
            continue;
        }
        // Any failure other than a full socket ends the test, since this loop only knows how to
        // wait for room.
        ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
        pollfd p{fd, POLLOUT, 0};
        stalled = ::poll(&p, 1, 300) == 0;
    }
    EXPECT_TRUE(stalled) << "the server kept reading a client that reads nothing";
    // The server must never have held more than kWindow replies queued for a connection, even
    // though far more requests were sent.
    EXPECT_LE(server_->mostRepliesQueued(), kWindow);

    // Once it reads, every reply comes, in order.
    for (uint32_t i = 0; i < sent; ++i) {
        // Replies arrive in id order 0, 1, 2 and so on, each echoing its own number.
        const auto r = receive(fd);
        ASSERT_EQ(r, (ipc::Reply{i, ipc::Reply::Kind::data, "S" + std::to_string(i)})) << i << " of " << sent;
    }
    ::close(fd);
    EXPECT_LE(server_->mostRepliesQueued(), kWindow);
}

TEST_F(IpcFixture, ASlowPeerCheckDoesNotHoldUpConnectedClients)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> checks = 0;
    // The verifier blocks on the second peer it checks until released; the first is admitted at
    // once.
    start([&checks, released](const IpcServer::PeerCredentials&) {
        if (++checks == 2) released.wait(); // the second peer's program takes long to hash
        return Verdict(IpcServer::Admission{"test", {}});
    });
    const int served = rawClient();
    const int slow = rawClient();
    const std::string f = *ipc::encode(ipc::Request{7, "statusWithReply:", "a"});
    ASSERT_EQ(::send(served, f.data(), f.size(), 0), ssize_t(f.size()));
    ASSERT_EQ(::send(slow, f.data(), f.size(), 0), ssize_t(f.size()));
    // served is answered while the second check is still waiting, so a pending check does not stop
    // the server serving connected clients.
    EXPECT_EQ(receive(served), (ipc::Reply{7, ipc::Reply::Kind::data, "Sa"}));
    EXPECT_EQ(handled_, 1); // nothing read from the peer still being checked
    release.set_value();
    // Once released, the held peer is admitted, and its request, sent long before, is read and
    // answered.
    EXPECT_EQ(receive(slow), (ipc::Reply{7, ipc::Reply::Kind::data, "Sa"}));
    ::close(served);
    ::close(slow);
}

TEST_F(IpcFixture, ConnectionEndFailsWaitingRequestsAndInvalidatesOnce)
{
    start();
    // A client that leaves before its reply does not disturb the server.
    {
        // This client sends and closes at once, so its reply goes to a connection already gone;
        // the server must carry on serving others.
        const int fd = rawClient();
        const std::string f = *ipc::encode(ipc::Request{1, "statusWithReply:", ""});
        ::send(fd, f.data(), f.size(), 0);
        ::close(fd);
    }
    std::atomic<int> invalidated = 0, replies = 0;
    // The callback counts how often the connection is declared invalid; by the end it must be
    // exactly once.
    auto conn = IpcConnection::connect(path_, [&] { ++invalidated; });
    ASSERT_TRUE(conn) << conn.error();
    std::promise<void> first;
    (*conn)->send("statusWithReply:", "a", [&](ipc::Reply) { ++replies; first.set_value(); },
                  [&](const std::string&) { first.set_value(); });
    // Waits up to 2 s for the first answer, through either callback.
    first.get_future().wait_for(2s);
    EXPECT_EQ(replies, 1);

    // Stop answering, then take the server away while a request waits.
    {
        std::lock_guard g(lock_);
        stop_ = true;
    }
    cv_.notify_all();
    // With the worker gone, request b is delivered but never answered, so only the end of the
    // connection can finish it.
    worker_.join();
    std::promise<std::string> failed;
    (*conn)->send("statusWithReply:", "b", [&](ipc::Reply) { failed.set_value("reply"); },
                  [&](const std::string& why) { failed.set_value(why); });
    // Destroying the server ends the connection while b waits, and b fails with the closing
    // reason.
    server_.reset();
    auto f = failed.get_future();
    ASSERT_EQ(f.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(f.get(), "connection closed by the helper");
    std::promise<std::string> after;
    (*conn)->send("statusWithReply:", "c", [&](ipc::Reply) { after.set_value("reply"); },
                  [&](const std::string& why) { after.set_value(why); });
    EXPECT_EQ(after.get_future().get(), "connection closed by the helper"); // why it ended, still
    // Dropping the IpcConnection after it has already ended must not report the invalidation a
    // second time.
    conn->reset();
    EXPECT_EQ(invalidated, 1);
    // Connecting to a socket file that does not exist fails with the system's error text.
    auto missing = IpcConnection::connect(dir_ / "nobody.sock", [] {});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos);
}

namespace {

// A process of another user holding connections to the server: forked, switched to `uid`, it
// connects `count` times, sends a status request on each and reports, per connection, "A" when
// answered or the refusal text, one line each; it keeps the connections until told to go.
class UserProcess {
public:
    // report carries one outcome line per connection from the child. hold keeps the child, and so
    // its connections, alive until the parent closes its end.
    UserProcess(const std::filesystem::path& socket, uid_t uid, int count)
    {
        int report[2], hold[2];
        EXPECT_EQ(::pipe2(report, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(hold, O_CLOEXEC), 0);
        // The frame is built before fork, so the child only sends prepared bytes.
        const std::string frame = *ipc::encode(ipc::Request{1, "statusWithReply:", "u"});
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only its own ends: a copy of another one's hold pipe would keep that one alive.
            for (int fd = 3; fd < 1024; ++fd)
                if (fd != report[1] && fd != hold[0]) ::close(fd);
            // The gid is set to the same number as the uid. setgid goes first because once setuid
            // drops root the gid can no longer be changed. Exit status 2 marks a failed switch.
            if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(2);
            std::vector<int> fds;
            for (int i = 0; i < count; ++i) {
                const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
                sockaddr_un addr{};
                addr.sun_family = AF_UNIX;
                std::strcpy(addr.sun_path, socket.c_str());
                timeval tv{10, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
                std::string line = "none";
                // A refused connect leaves the line as none.
                if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
                    (void)::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
                    char buf[1024];
                    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                    // After a reset, a reply the server sent before closing may still be buffered;
                    // a second, non-blocking recv picks it up.
                    if (n < 0 && errno == ECONNRESET) n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
                    auto r = n > 0 ? ipc::decodeReply(std::string_view(buf, size_t(n))) : std::nullopt;
                    // An answered status reads as A and a refusal as its text; anything that does
                    // not decode reads as closed.
                    line = !r ? "closed" : r->kind == ipc::Reply::Kind::data ? "A" : r->payload;
                }
                line += "\n";
                (void)!::write(report[1], line.data(), line.size());
                // Connections are kept open, so each still counts against the server's limits when
                // later processes connect.
                fds.push_back(fd);
            }
            char c;
            (void)!::read(hold[0], &c, 1);
            ::_exit(0);
        }
        ::close(report[1]);
        ::close(hold[0]);
        report_ = report[0];
        hold_ = hold[1];
    }
    // Closing hold ends the child's blocking read so it exits, and the destructor then reaps it.
    ~UserProcess()
    {
        ::close(hold_); // the process leaves, and its connections with it
        ::close(report_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    // The outcome of each connection, in order.
    std::vector<std::string> outcomes(int count)
    {
        // Reads until count lines have arrived or the child's end closes; pending keeps a partial
        // line across reads.
        std::vector<std::string> out;
        std::string pending;
        char buf[256];
        while (static_cast<int>(out.size()) < count) {
            const ssize_t n = ::read(report_, buf, sizeof buf);
            if (n <= 0) break;
            pending.append(buf, size_t(n));
            for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1))
                out.push_back(pending.substr(0, nl));
        }
        return out;
    }

private:
    pid_t pid_ = -1;
    int report_ = -1, hold_ = -1;
};

} // namespace

// Other users exist only for root: as anyone else, these tests cannot be run.
#define NEEDS_ROOT() \
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run clients as other users"

TEST_F(IpcFixture, OneUserCannotTakeEverySlotAndRootAndTheConsoleUserAlwaysGetOne)
{
    NEEDS_ROOT();
    constexpr uid_t kEve = 4242, kBob = 4243, kCarl = 4244, kConsole = 4245;
    // Other uids must be able to reach the socket inside the folder, hence 0755.
    std::filesystem::permissions(dir_, std::filesystem::perms(0755));
    IpcServer::Options o;
    o.selectors = {"statusWithReply:"};
    // Four connections in all and two per uid, with the kConsole uid always served.
    o.maxConnections = 4;
    o.maxPerUser = 2;
    o.alwaysServed = [](uid_t uid) { return uid == kConsole; };
    start({}, o);

    UserProcess eve(path_, kEve, 3);
    // The third kEve connection is over its per-user limit of 2 and is refused with the per-user
    // text.
    EXPECT_EQ(eve.outcomes(3), (std::vector<std::string>{"A", "A", "too many connections from this user"}));
    UserProcess bob(path_, kBob, 2);
    EXPECT_EQ(bob.outcomes(2), (std::vector<std::string>{"A", "A"}));
    // All four taken: a third user waits for a free one, the console user and root do not.
    UserProcess carl(path_, kCarl, 1);
    // kEve and kBob now hold all 4 slots, so kCarl is refused with the general limit.
    EXPECT_EQ(carl.outcomes(1), (std::vector<std::string>{"too many connections"}));
    UserProcess console(path_, kConsole, 2);
    // alwaysServed admits a kConsole connection past the full limit, but its second is refused
    // with the general limit.
    EXPECT_EQ(console.outcomes(2), (std::vector<std::string>{"A", "too many connections"}));
    UserProcess root(path_, 0, 1);
    // uid 0 is served past the full limit too, with no alwaysServed entry.
    EXPECT_EQ(root.outcomes(1), (std::vector<std::string>{"A"}));
}

TEST_F(IpcFixture, ChecksTakeTurnsSoOneUsersSlowProgramsHoldUpNoOneElse)
{
    NEEDS_ROOT();
    constexpr uid_t kEve = 4242;
    std::filesystem::permissions(dir_, std::filesystem::perms(0755));
    // Eve's programs take for ever to check (padded to the size limit); everyone else's are quick.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> eveChecks = 0, eveAtOnce = 0, mostEveAtOnce = 0;
    start(
        [&, released](const IpcServer::PeerCredentials& p) {
            // Each kEve check blocks until released and records how many run at once; other uids
            // are admitted at once.
            if (p.uid == kEve) {
                ++eveChecks;
                mostEveAtOnce = std::max(mostEveAtOnce.load(), ++eveAtOnce);
                released.wait();
                --eveAtOnce;
            }
            return Verdict(IpcServer::Admission{"test", {}});
        },
        [] {
            IpcServer::Options o;
            o.selectors = {"statusWithReply:"};
            return o;
        }());
    std::vector<std::unique_ptr<UserProcess>> eves;
    // Four kEve processes connect, and each one's check is held.
    for (int i = 0; i < 4; ++i) eves.push_back(std::make_unique<UserProcess>(path_, kEve, 1));
    UserProcess other(path_, 4243, 1);
    // Another uid and root are answered while every kEve check is held.
    EXPECT_EQ(other.outcomes(1), (std::vector<std::string>{"A"}));
    UserProcess root(path_, 0, 1);
    EXPECT_EQ(root.outcomes(1), (std::vector<std::string>{"A"}));
    // Only one kEve check ran at a time, so the other three waited their turn.
    EXPECT_EQ(mostEveAtOnce, 1);
    release.set_value();
    for (auto& e : eves) EXPECT_EQ(e->outcomes(1), (std::vector<std::string>{"A"}));
    // Each kEve connection was checked exactly once and answered after the release.
    EXPECT_EQ(eveChecks, 4);
}

TEST_F(IpcFixture, AConnectionWithNothingAskedIsClosedAsIdle)
{
    IpcServer::Options o;
    o.selectors = {"statusWithReply:"};
    // The idle timeout is in seconds, so 0.05 is 50 ms.
    o.idleTimeout = 0.05;
    start({}, o);
    const int fd = rawClient();
    const std::string f = *ipc::encode(ipc::Request{3, "statusWithReply:", "x"});
    ASSERT_EQ(::send(fd, f.data(), f.size(), 0), ssize_t(f.size()));
    EXPECT_EQ(receive(fd), (ipc::Reply{3, ipc::Reply::Kind::data, "Sx"}));
    // After answering, the server sends an idle notice with id 0 and then closes.
    EXPECT_EQ(receive(fd), (ipc::Reply{0, ipc::Reply::Kind::idle, ""}));
    EXPECT_FALSE(receive(fd));
    ::close(fd);
}

TEST(IpcServerFolder, ASocketFolderOthersCanWriteIsRefusedAndAMissingOneIsMadePrivate)
{
    namespace fs = std::filesystem;
    const fs::path base = fs::temp_directory_path() / ("ipc-folder-" + std::to_string(::getpid()));
    fs::create_directories(base / "open");
    // Mode 0777 lets other users write the folder, so listen must refuse it.
    fs::permissions(base / "open", fs::perms(0777));
    auto refused = IpcServer::listen(base / "open/h.sock", {});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("writable by other users"), std::string::npos) << refused.error();

    // With umask 0 nothing masks the write bits, yet the folders listen creates must still lack
    // group and other write.
    const mode_t old = ::umask(0);
    auto made = IpcServer::listen(base / "new/run/h.sock", {});
    ::umask(old);
    ASSERT_TRUE(made) << made.error();
    for (const auto& dir : {base / "new", base / "new/run"})
        EXPECT_EQ(fs::status(dir).permissions() & fs::perms(022), fs::perms::none) << dir;
    // made holds a unique_ptr to the server; reset closes the server before the folder is removed.
    made->reset();
    fs::remove_all(base);
}

TEST_F(IpcFixture, AFollowerIsNeverIdleAndANonReaderHoldsOnePushAtMost)
{
    IpcServer::Options o;
    o.selectors = {"statusWithReply:", "subscribeWithReply:"};
    // A connection that sends followSelector becomes a follower: exempt from the idle timeout, and
    // the one that push targets.
    o.followSelector = "subscribeWithReply:";
    o.idleTimeout = 0.05;
    std::mutex closedLock;
    std::vector<uint64_t> closed;
    auto s = IpcServer::listen(path_, std::move(o));
    ASSERT_TRUE(s) << s.error();
    server_ = std::move(*s);
    std::promise<uint64_t> followerId;
    // The handler replies inline; the third callback, for log lines, is left empty, and the fourth
    // is told each connection id as that connection closes.
    server_->start(
        [](const IpcServer::PeerCredentials&) { return Verdict(IpcServer::Admission{"test", {}}); },
        [this, &followerId](const IpcServer::Peer& p, ipc::Request r) {
            // The follower's connection id is captured so the test can push to it.
            if (r.selector == "subscribeWithReply:") followerId.set_value(p.connection);
            server_->reply(p.connection, {r.id, ipc::Reply::Kind::data, "now"});
        },
        {},
        [&](uint64_t connection) {
            std::lock_guard g(closedLock);
            closed.push_back(connection);
        });

    const int follower = rawClient();
    const int asker = rawClient();
    const std::string subscribe = *ipc::encode(ipc::Request{7, "subscribeWithReply:", ""});
    const std::string status = *ipc::encode(ipc::Request{8, "statusWithReply:", ""});
    ASSERT_EQ(::send(follower, subscribe.data(), subscribe.size(), 0), ssize_t(subscribe.size()));
    ASSERT_EQ(::send(asker, status.data(), status.size(), 0), ssize_t(status.size()));
    EXPECT_EQ(receive(follower), (ipc::Reply{7, ipc::Reply::Kind::data, "now"}));
    EXPECT_EQ(receive(asker), (ipc::Reply{8, ipc::Reply::Kind::data, "now"}));
    // The one that only asked is closed as idle; the follower, started with it, is not.
    EXPECT_EQ(receive(asker), (ipc::Reply{0, ipc::Reply::Kind::idle, ""}));
    const uint64_t id = followerId.get_future().get();
    // Pushes reuse the subscribe request's id 7, with kind changed.
    server_->push(id, {7, ipc::Reply::Kind::changed, "first"});
    EXPECT_EQ(receive(follower), (ipc::Reply{7, ipc::Reply::Kind::changed, "first"}));

    // Pushes far beyond what the socket takes, never read: one waits at most, and the newest
    // is what the follower reads last.
    const std::string big(60 * 1024, 'x');
    // 400 pushes of about 60 KiB each exceed what the socket buffers; older unread ones may be
    // dropped, but the newest must arrive.
    for (int i = 0; i < 400; ++i) server_->push(id, {7, ipc::Reply::Kind::changed, big + std::to_string(i)});
    server_->push(id, {7, ipc::Reply::Kind::changed, "last"});
    std::optional<ipc::Reply> latest;
    // Reads until last arrives or recv ends, skipping any older pushes that did get through.
    while (auto r = receive(follower)) {
        latest = r;
        if (r->payload == "last") break;
    }
    EXPECT_EQ(latest, (ipc::Reply{7, ipc::Reply::Kind::changed, "last"}));
    // At most one push ever waited in the server's queue for the follower.
    EXPECT_LE(server_->mostRepliesQueued(), 1u);

    ::close(follower);
    ::close(asker);
    // Polls up to 5 s, 500 rounds of 10 ms, for both close callbacks.
    for (int i = 0; i < 500; ++i) {
        {
            std::lock_guard g(closedLock);
            if (closed.size() == 2) break;
        }
        std::this_thread::sleep_for(10ms);
    }
    std::lock_guard g(closedLock);
    EXPECT_EQ(closed.size(), 2u);
    EXPECT_NE(std::find(closed.begin(), closed.end(), id), closed.end());
}

// A daemon stopped longer than the idle limit (SIGSTOP, a frozen machine) reads what arrived
// meanwhile before judging anyone idle: the client that asked during the stall is answered.
TEST_F(IpcFixture, RequestsThatArrivedDuringAStallAreReadBeforeTheIdleSweep)
{
    // ready lets the parent wait until the forked server is listening.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child runs the server and then sits in pause, so SIGSTOP freezes its whole process,
    // server threads included.
    if (child == 0) {
        ::close(ready[0]);
        IpcServer::Options o;
        o.selectors = {"statusWithReply:"};
        // An idle limit of 0.3 s, shorter than the 700 ms stall below.
        o.idleTimeout = 0.3;
        auto s = IpcServer::listen(path_, std::move(o));
        if (!s) ::_exit(1);
        IpcServer& server = **s;
        server.start([](const IpcServer::PeerCredentials&) { return Verdict(IpcServer::Admission{"test", {}}); },
                     [&server](const IpcServer::Peer& p, ipc::Request r) {
                         server.reply(p.connection, {r.id, ipc::Reply::Kind::data, "S" + r.payload});
                     },
                     {});
        (void)!::write(ready[1], "r", 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);

    const int fd = rawClient();
    const std::string first = *ipc::encode(ipc::Request{1, "statusWithReply:", "a"});
    ASSERT_EQ(::send(fd, first.data(), first.size(), 0), ssize_t(first.size()));
    // One request is answered before the stall, so the connection has already been active.
    EXPECT_EQ(receive(fd), (ipc::Reply{1, ipc::Reply::Kind::data, "Sa"}));

    ASSERT_EQ(::kill(child, SIGSTOP), 0);
    int status = 0;
    // WUNTRACED waits until the child has actually stopped, so the next request surely arrives
    // during the stall.
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status));
    const std::string during = *ipc::encode(ipc::Request{2, "statusWithReply:", "b"});
    ASSERT_EQ(::send(fd, during.data(), during.size(), 0), ssize_t(during.size()));
    std::this_thread::sleep_for(700ms); // the stall itself: longer than the idle limit
    ASSERT_EQ(::kill(child, SIGCONT), 0);

    // The request sent during the stall is answered, rather than the connection getting an idle
    // notice first.
    EXPECT_EQ(receive(fd), (ipc::Reply{2, ipc::Reply::Kind::data, "Sb"}));
    ::close(fd);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}
