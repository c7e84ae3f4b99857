/*
 * Tests HelperClient against daemons run in the same process on a socket in a temporary directory
 * unique to this process. FakeDaemon answers status and apply requests through a callback.
 * FollowedDaemon also accepts a subscription and lets the test push statuses. One test drives a
 * raw seqpacket socket by hand. The tests cover error kinds and their descriptions, reconnecting,
 * exactly-once completion when a reply races a disconnect, refusal by the daemon, resending after
 * an idle close, the uid trust rule and following.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <filesystem>
#include <sys/socket.h>
#include <sys/un.h>
#include <future>
#include <thread>
#include <unistd.h>

#include "ChargeControl/HelperClient.h"
#include "ChargeControl/HelperXPC.h"
#include "IPC/IpcServer.h"

using namespace tarvona;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The reference status that every standard answer encodes; its percent of 64 is the first value a
// follower hears.
HelperStatus sampleStatus()
{
    HelperStatus s;
    s.version = "0.1.0";
    s.config.limit = 80;
    s.reason = "On battery";
    s.percent = 64;
    return s;
}

// A stand-in daemon answering on its IPC thread with whatever `answer` says.
class FakeDaemon {
public:
    using Answer = std::function<ipc::Reply(const ipc::Request&)>;
    // Listens for the status and apply selectors and answers every request on the server's thread
    // with whatever answer_ returns for it.
    FakeDaemon(const fs::path& path, Answer answer, IpcServer::Verifier verifier = {}) : answer_(std::move(answer))
    {
        IpcServer::Options o;
        o.selectors = {std::string(HelperXPC::statusSelector), std::string(HelperXPC::applySelector)};
        auto s = IpcServer::listen(path, o);
        EXPECT_TRUE(s) << s.error();
        server_ = std::move(*s);
        // With no verifier given, every peer is admitted under the name "test".
        if (!verifier)
            verifier = [](const IpcServer::PeerCredentials&) {
                return std::expected<IpcServer::Admission, std::string>(IpcServer::Admission{"test", {}});
            };
        server_->start(std::move(verifier),
                       [this](const IpcServer::Peer& p, ipc::Request r) { server_->reply(p.connection, answer_(r)); }, {});
    }

private:
    Answer answer_;
    // Declared after answer_, so server_ is destroyed first and its thread stops before the
    // callback it uses goes away.
    std::unique_ptr<IpcServer> server_;
};

// A status request gets the sample status. Any other request is treated as apply: a payload that
// does not decode as a ChargeConfig is refused with invalidConfig, and anything else succeeds with
// a noString reply.
ipc::Reply standardAnswer(const ipc::Request& r)
{
    if (r.selector == HelperXPC::statusSelector) return {r.id, ipc::Reply::Kind::data, sampleStatus().encode()};
    if (!ChargeConfig::decode(r.payload)) return {r.id, ipc::Reply::Kind::string, std::string(HelperXPC::invalidConfig)};
    return {r.id, ipc::Reply::Kind::noString, ""};
}

class HelperClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id in the name keeps concurrent test runs from sharing a socket path.
        dir_ = fs::temp_directory_path() / ("client-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        path_ = dir_ / "helper.sock";
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_, path_;
};

} // namespace

TEST_F(HelperClientTest, ReportsEachOutcomeWithItsText)
{
    // No daemon is listening yet, so status fails as notInstalled with the "Helper not reachable:
    // " prefix.
    HelperClient client(path_);
    auto missing = client.status();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, HelperClient::ClientError::Kind::notInstalled);
    EXPECT_TRUE(missing.error().description().starts_with("Helper not reachable: ")) << missing.error().description();

    // The same client succeeds once a daemon appears, so an earlier failed connect does not stick.
    FakeDaemon daemon(path_, standardAnswer);
    EXPECT_EQ(client.status(), sampleStatus());
    ChargeConfig c;
    c.limit = 70;
    EXPECT_TRUE(client.apply(c));

    // A string reply to apply is reported as a refusal carrying its text. A data reply that is
    // empty or does not decode as a status is reported as unexpected.
    struct Case { const char* what; ipc::Reply reply; std::string description; } cases[] = {
        {"refusal", {0, ipc::Reply::Kind::string, "invalid config"}, "Helper refused: invalid config"},
        {"empty status", {0, ipc::Reply::Kind::data, ""}, "Unexpected reply from helper"},
        {"status that is not one", {0, ipc::Reply::Kind::data, "{\"version\":1}"}, "Unexpected reply from helper"},
    };
    for (const auto& k : cases) {
        const fs::path p = dir_ / "odd.sock";
        // The canned reply takes the request's id so the client pairs it with the request waiting
        // for it.
        FakeDaemon odd(p, [&](const ipc::Request& r) { auto x = k.reply; x.id = r.id; return x; });
        HelperClient oddClient(p);
        std::optional<HelperClient::ClientError> error;
        // String replies are only meaningful for apply and data replies only for status, so each
        // case goes through the matching call.
        if (k.reply.kind == ipc::Reply::Kind::string) {
            if (auto r = oddClient.apply(c); !r) error = r.error();
        } else if (auto r = oddClient.status(); !r) {
            error = r.error();
        }
        ASSERT_TRUE(error) << k.what;
        EXPECT_EQ(error->description(), k.description) << k.what;
    }
}

TEST_F(HelperClientTest, ReconnectsAfterTheDaemonCameBack)
{
    HelperClient client(path_);
    std::promise<void> answered;
    std::promise<std::expected<HelperStatus, HelperClient::ClientError>> waiting;
    {
        // This daemon never answers; it goes away while the request waits.
        FakeDaemon mute(path_, [&](const ipc::Request& r) {
            answered.set_value();
            return ipc::Reply{r.id + 1000, ipc::Reply::Kind::data, ""}; // answers nobody
        });
        client.status([&](auto r) { waiting.set_value(std::move(r)); });
        answered.get_future().wait();
    }
    // The pending request must complete as notInstalled once the daemon is gone, rather than hang.
    auto failed = waiting.get_future().get();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, HelperClient::ClientError::Kind::notInstalled);
    // A new daemon on the same path must serve the same client again.
    FakeDaemon back(path_, standardAnswer);
    EXPECT_EQ(client.status(), sampleStatus());
}

TEST_F(HelperClientTest, CompletesExactlyOnceWhenReplyAndDisconnectRace)
{
    // The daemon answers and drops the connection in the same breath. Each round's completions
    // are counted where a late one can still land, and looked at only after every other round
    // has run: a second completion of any round has had all that time to show.
    constexpr int kRounds = 200;
    // Counters are shared_ptrs captured by the callbacks, so a late completion after its client is
    // destroyed still writes to live memory.
    std::vector<std::shared_ptr<std::atomic<int>>> rounds;
    for (int i = 0; i < kRounds; ++i) {
        // Four socket paths are reused in turn across the 200 rounds.
        const fs::path p = dir_ / ("race" + std::to_string(i % 4) + ".sock");
        auto daemon = std::make_unique<FakeDaemon>(p, standardAnswer);
        HelperClient client(p);
        auto mine = rounds.emplace_back(std::make_shared<std::atomic<int>>(0));
        auto got = std::make_shared<std::promise<void>>();
        client.status([mine, got](auto) {
            // Only the first completion fulfils the promise, since a second set_value would throw;
            // any further completion shows up in the counter.
            if (++*mine == 1) got->set_value();
        });
        // Destroying the daemon right after the request makes its reply race the connection
        // closing.
        daemon.reset();
        got->get_future().wait();
    }
    for (int i = 0; i < kRounds; ++i) EXPECT_EQ(*rounds[i], 1) << "round " << i;
}

TEST_F(HelperClientTest, SaysWhyTheDaemonRefusedThisProgram)
{
    FakeDaemon daemon(path_, standardAnswer, [](const IpcServer::PeerCredentials&) {
        // Every peer is refused with a reason, which the client must pass on to both status and
        // apply.
        return std::expected<IpcServer::Admission, std::string>(std::unexpected("no signature (/home/eve/tarvona)"));
    });
    HelperClient client(path_);
    ChargeConfig c;
    c.limit = 70;
    for (const auto& error : {client.status().error(), client.apply(c).error()}) {
        EXPECT_EQ(error.kind, HelperClient::ClientError::Kind::notInstalled);
        EXPECT_TRUE(error.programRefused);
        EXPECT_EQ(error.description(), "the daemon refused this program: no signature (/home/eve/tarvona)");
    }
}

TEST_F(HelperClientTest, SendsAgainWhenTheDaemonClosedTheConnectionAsIdle)
{
    // A daemon that closes the first connection as idle before reading what came, then answers.
    const int listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Binds by hand so the daemon side can behave in ways IpcServer does not.
    std::strcpy(addr.sun_path, path_.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    std::atomic<int> connections = 0;
    std::thread daemon([&] {
        // First connection: read the request, answer with an idle reply and close, as if the
        // request had never been read.
        const int first = ::accept(listener, nullptr, nullptr);
        ++connections;
        char buf[65536];
        (void)::recv(first, buf, sizeof buf, 0); // arrives, but counts as never read
        const std::string idle = *ipc::encode(ipc::Reply{0, ipc::Reply::Kind::idle, ""});
        ::send(first, idle.data(), idle.size(), MSG_NOSIGNAL);
        ::close(first);
        // The client must open a second connection and resend; this one is answered normally.
        const int second = ::accept(listener, nullptr, nullptr);
        ++connections;
        const ssize_t n = ::recv(second, buf, sizeof buf, 0);
        // A failed or empty recv gives an empty view, so decoding fails and nothing is sent.
        auto request = ipc::decodeRequest(std::string_view(buf, n > 0 ? size_t(n) : 0));
        if (request) {
            const std::string reply = *ipc::encode(standardAnswer(*request));
            ::send(second, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
        (void)::recv(second, buf, sizeof buf, 0); // until the client leaves
        ::close(second);
    });
    {
        HelperClient client(path_);
        EXPECT_EQ(client.status(), sampleStatus());
    }
    daemon.join();
    ::close(listener);
    // Exactly one resend: one idle-closed connection plus one answered connection.
    EXPECT_EQ(connections, 2);
}

TEST_F(HelperClientTest, TrustsOnlyASocketServedByRootOrItsOwnUser)
{
    // Root and the process's own effective uid are trusted; any other uid yields a message that
    // names it.
    EXPECT_FALSE(HelperClient::distrust(0));
    EXPECT_FALSE(HelperClient::distrust(::geteuid()));
    // If this process runs as root, 1000 is used; otherwise euid + 1. Either way the uid differs
    // from both trusted ones.
    const uid_t other = ::geteuid() == 0 ? 1000 : ::geteuid() + 1;
    ASSERT_TRUE(HelperClient::distrust(other));
    EXPECT_NE(HelperClient::distrust(other)->find("uid " + std::to_string(other)), std::string::npos);
}

namespace {

// A stand-in daemon that offers following: the subscription is answered with `sampleStatus()`,
// and the test pushes what it likes to the one follower.
class FollowedDaemon {
public:
    // Marks the subscribe selector as the follow selector, so a subscribed connection stays open
    // to receive pushes.
    explicit FollowedDaemon(const fs::path& path)
    {
        IpcServer::Options o;
        o.selectors = {std::string(HelperXPC::statusSelector), std::string(HelperXPC::subscribeSelector)};
        o.followSelector = std::string(HelperXPC::subscribeSelector);
        auto s = IpcServer::listen(path, o);
        EXPECT_TRUE(s) << s.error();
        server_ = std::move(*s);
        server_->start([](const IpcServer::PeerCredentials&) {
            return std::expected<IpcServer::Admission, std::string>(IpcServer::Admission{"test", {}});
        },
                       [this](const IpcServer::Peer& p, ipc::Request r) {
                           // Records the connection and request id of the subscription. The
                           // promise can be set only once, so this daemon supports exactly one
                           // subscriber.
                           if (r.selector == HelperXPC::subscribeSelector) follower_.set_value({p.connection, r.id});
                           // Every request, the subscription included, is answered with the sample
                           // status.
                           server_->reply(p.connection, {r.id, ipc::Reply::Kind::data, sampleStatus().encode()});
                       },
                       {});
    }
    void push(const std::string& payload)
    {
        // The first push blocks until a client has subscribed; later pushes reuse the recorded
        // target.
        if (!known_) known_ = follower_.get_future().get();
        // A push is a changed reply carrying the subscription's request id, so the client routes
        // it to that follower.
        server_->push(known_->first, {known_->second, ipc::Reply::Kind::changed, payload});
    }

private:
    std::promise<std::pair<uint64_t, uint32_t>> follower_;
    std::optional<std::pair<uint64_t, uint32_t>> known_;
    std::unique_ptr<IpcServer> server_;
};

// What a follower heard: the percent of each status, then how it ended.
struct Heard {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<int64_t> percents;
    std::vector<HelperClient::ClientError> ends;

    HelperClient::StatusHandler onStatus()
    {
        return [this](HelperStatus s) {
            std::lock_guard g(lock);
            // A status with no percent is recorded as -1.
            percents.push_back(s.percent.value_or(-1));
            changed.notify_all();
        };
    }
    HelperClient::EndHandler onEnd()
    {
        return [this](HelperClient::ClientError e) {
            std::lock_guard g(lock);
            ends.push_back(std::move(e));
            changed.notify_all();
        };
    }
    bool waitFor(size_t statuses, size_t endings)
    {
        std::unique_lock g(lock);
        // Waits up to five seconds for at least the given numbers of statuses and endings, and
        // returns false on timeout.
        return changed.wait_for(g, 5s, [&] { return percents.size() >= statuses && ends.size() >= endings; });
    }
};

std::string statusAt(int64_t percent)
{
    HelperStatus s = sampleStatus();
    s.percent = percent;
    return s.encode();
}

} // namespace

TEST_F(HelperClientTest, FollowsEachPushedStatusUntilTheDaemonGoes)
{
    auto daemon = std::make_unique<FollowedDaemon>(path_);
    HelperClient client(path_);
    Heard heard;
    auto following = client.follow(heard.onStatus(), heard.onEnd());
    ASSERT_TRUE(following);
    // The first status, 64, is the answer to the subscription itself.
    ASSERT_TRUE(heard.waitFor(1, 0));
    // One at a time: a push not yet sent gives way to a newer one.
    daemon->push(statusAt(65));
    // Each push is awaited before the next, so none can be displaced by a newer one and all three
    // values must arrive.
    ASSERT_TRUE(heard.waitFor(2, 0));
    daemon->push(statusAt(66));
    ASSERT_TRUE(heard.waitFor(3, 0));
    daemon.reset();
    // Destroying the daemon must end following exactly once, as notInstalled and not as a refusal.
    ASSERT_TRUE(heard.waitFor(3, 1));
    std::lock_guard g(heard.lock);
    EXPECT_EQ(heard.percents, (std::vector<int64_t>{64, 65, 66}));
    ASSERT_EQ(heard.ends.size(), 1u);
    EXPECT_EQ(heard.ends[0].kind, HelperClient::ClientError::Kind::notInstalled);
    EXPECT_FALSE(heard.ends[0].programRefused);
}

TEST_F(HelperClientTest, FollowingEndsOnceWithWhatWentWrong)
{
    struct Case {
        const char* what;
        bool offersFollowing;
        std::optional<std::string> push;
        HelperClient::ClientError end;
    } cases[] = {
        {"an older daemon, which does not offer following", false, std::nullopt,
         HelperClient::ClientError::refusedProgram("unknown message")},
        {"a push that is not a status", true, "{\"percent\":", HelperClient::ClientError::badReply()},
    };
    for (const auto& c : cases) {
        // Only one of the two daemons is built per case; both go away at the end of the iteration,
        // before the next case binds the same path.
        std::unique_ptr<FollowedDaemon> followed;
        std::unique_ptr<FakeDaemon> old;
        if (c.offersFollowing) followed = std::make_unique<FollowedDaemon>(path_);
        else old = std::make_unique<FakeDaemon>(path_, standardAnswer);
        HelperClient client(path_);
        Heard heard;
        auto following = client.follow(heard.onStatus(), heard.onEnd());
        ASSERT_TRUE(following) << c.what;
        // A truncated JSON push must end following with badReply.
        if (c.push) followed->push(*c.push);
        ASSERT_TRUE(heard.waitFor(0, 1)) << c.what;
        std::lock_guard g(heard.lock);
        EXPECT_EQ(heard.ends, std::vector<HelperClient::ClientError>{c.end}) << c.what;
    }
}

TEST_F(HelperClientTest, StoppingToFollowIsQuiet)
{
    FollowedDaemon daemon(path_);
    HelperClient client(path_);
    Heard heard;
    auto following = client.follow(heard.onStatus(), heard.onEnd());
    ASSERT_TRUE(following);
    ASSERT_TRUE(heard.waitFor(1, 0));
    // Resets the held following handle; stopping by choice must not call the end handler.
    following->reset();
    std::lock_guard g(heard.lock);
    EXPECT_TRUE(heard.ends.empty());
}
