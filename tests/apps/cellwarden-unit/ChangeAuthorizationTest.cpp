/*
 * These tests check three things. A service whose admission callback asks a fake change authorizer
 * answers a refused peer's status request but turns away its change, and never reaches the
 * controller. PeerCheck's server options always serve root and the console user, and nobody else.
 * LogLimiter lets a burst of lines of each kind through, holds back the rest, and reports how many
 * it held back once that kind's window ends.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <unistd.h>

#include "ChargeControl/HelperXPC.h"
#include "Log.h"
#include "PeerCheck.h"
#include "IPC/IpcConnection.h"
#include "Platform/fake/FakeChangeAuthorizer.h"
#include "Service.h"

using namespace tarvona;
namespace fs = std::filesystem;

namespace {

// Answers status with only a version and counts apply calls, so a test can prove that a refused
// change never got to it.
struct CountingController : ServiceTarget {
    int applied = 0;
    HelperStatus status() override
    {
        HelperStatus s;
        s.version = "0.1.0";
        return s;
    }
    std::expected<void, std::string> apply(const ChargeConfig&) override
    {
        ++applied;
        return {};
    }
};

} // namespace

TEST(ChangeAuthorization, APeerThatMayOnlyReadGetsTheStatusButChangesNothing)
{
    // The pid in the folder name keeps test processes that run at the same time from sharing one
    // socket path.
    const fs::path dir = fs::temp_directory_path() / ("authz-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // One run loop serves both the server and the client in this thread, so replies come in only
    // while runOnce is called below.
    auto loop = std::move(*RunLoop::create());
    CountingController controller;
    Service service(controller, *loop);
    auto authorizer = std::make_shared<FakeChangeAuthorizer>();
    auto server = std::move(*IpcServer::listen(dir / "s.sock", Service::serverOptions()));
    // This process stands for a user polkit does not allow (root is always allowed, so the
    // verdict is forced for whoever we are).
    service.attach(*server,
                   [authorizer](const IpcServer::PeerCredentials& p) {
                       auto why = authorizer->refusal({p.pid, p.uid == 0 ? 4242u : p.uid});
                       // The peer is admitted either way and the refusal rides along in the
                       // Admission; the expected replies show that it blocks only the change, not
                       // the status read.
                       return std::expected<IpcServer::Admission, std::string>(IpcServer::Admission{"test", why});
                   },
                   {});
    auto conn = std::move(*IpcConnection::connect(dir / "s.sock", [] {}));
    std::mutex m;
    std::vector<std::string> replies;
    // Keeps string replies as they are and shortens data replies to "data:1" or "data:0", which
    // says whether any payload came back; m guards the vector because the wait loop reads it too.
    auto record = [&](ipc::Reply r) {
        std::lock_guard g(m);
        replies.push_back(r.kind == ipc::Reply::Kind::string ? r.payload : "data:" + std::to_string(r.payload.size() > 0));
    };
    // Apply goes first and status second, which is the order the expected replies use.
    conn->send(std::string(HelperXPC::applySelector), R"({"limit":20,"dischargeTo":20})", record, [](const std::string&) {});
    conn->send(std::string(HelperXPC::statusSelector), {}, record, [](const std::string&) {});
    // Waits at most 5 seconds of monotonic time, in 20 ms turns, and stops as soon as both replies
    // are in.
    const double end = loop->monotonicNow() + 5;
    while (loop->monotonicNow() < end) {
        loop->runOnce(0.02);
        std::lock_guard g(m);
        if (replies.size() == 2) break;
    }
    EXPECT_EQ(replies, (std::vector<std::string>{
                           "not allowed to change the charge settings: only root and the user of the active local session may change them",
                           "data:1"}));
    EXPECT_EQ(controller.applied, 0);
    // The client is closed before the server, and the socket folder is removed last.
    conn.reset();
    server.reset();
    fs::remove_all(dir);
}

TEST(ChangeAuthorization, RootAndTheConsoleUserAreAlwaysServed)
{
    PeerCheck check;
    auto authorizer = std::make_shared<FakeChangeAuthorizer>();
    authorizer->console = 1000;
    check.authorizer = authorizer;
    // With the console set to 1000, alwaysServed must exist, accept uid 1000 and reject its
    // neighbour 1001.
    const auto o = check.serverOptions({});
    ASSERT_TRUE(o.alwaysServed);
    EXPECT_TRUE(o.alwaysServed(1000));
    EXPECT_FALSE(o.alwaysServed(1001));
}

TEST(LogLimiter, KeepsABurstPerKindAndCountsTheRest)
{
    std::vector<std::string> out;
    LogLimiter limiter([&](const std::string& l) { out.push_back(l); }, 3, 10);
    for (int i = 0; i < 1000; ++i) limiter.log("refused client pid " + std::to_string(100 + i) + ": no signature", 0.001 * i);
    limiter.log("closed client pid 7: malformed frame", 0.5); // another kind has its own budget
    EXPECT_EQ(out.size(), 4u);
    limiter.flush(5); // the window is still open
    EXPECT_EQ(out.size(), 4u);
    limiter.flush(10.5);
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[4], "suppressed 997 lines like: refused client pid 103: no signature");
    // At time 11 a fresh window has begun, so this line passes straight through.
    limiter.log("refused client pid 9: no signature", 11);
    EXPECT_EQ(out.back(), "refused client pid 9: no signature");
}

// When the limiter needs a flush: only once a line is left out, at the end of that line's window.
TEST(LogLimiter, AsksForAFlushOnlyWhileSomethingIsLeftOut)
{
    // A step with no due means log() must not ask for a flush at all.
    struct Step {
        std::string line;
        double at;
        std::optional<double> due = std::nullopt; // what log() answers
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::optional<double> flushAt;
        std::optional<double> next;
    };
    // Burst of 2, window 10. In "two kinds", b's window opens at 5 and a's at 7, so b asks for 15
    // and a for 17, and nextFlush gives the earlier one, 15.
    const std::vector<Case> cases{
        {"within the burst", {{"a 1", 0}, {"a 2", 1}}, std::nullopt, std::nullopt},
        {"the first left out asks for its window's end", {{"a 1", 0}, {"a 2", 1}, {"a 3", 2, 10.0}}, std::nullopt, 10.0},
        {"later ones ask nothing more", {{"a 1", 0}, {"a 2", 1}, {"a 3", 2, 10.0}, {"a 4", 3}}, std::nullopt, 10.0},
        {"two kinds: the earlier end",
         {{"b 1", 5}, {"b 2", 5}, {"b 3", 6, 15.0}, {"a 1", 7}, {"a 2", 7}, {"a 3", 8, 17.0}},
         std::nullopt,
         15.0},
        {"flushed before the end: still due", {{"a 1", 0}, {"a 2", 0}, {"a 3", 1, 10.0}}, 9.5, 10.0},
        {"flushed at the end: nothing left", {{"a 1", 0}, {"a 2", 0}, {"a 3", 1, 10.0}}, 10.0, std::nullopt},
        {"a flush leaves the later kind due",
         {{"a 1", 0}, {"a 2", 0}, {"a 3", 1, 10.0}, {"b 1", 5}, {"b 2", 5}, {"b 3", 6, 15.0}},
         12.0,
         15.0},
        {"a new window reports the count itself", {{"a 1", 0}, {"a 2", 0}, {"a 3", 1, 10.0}, {"a 4", 11}}, std::nullopt, std::nullopt},
        {"a new window left out asks again",
         {{"a 1", 0}, {"a 2", 0}, {"a 3", 1, 10.0}, {"a 4", 11}, {"a 5", 11}, {"a 6", 12, 21.0}},
         std::nullopt,
         21.0},
        {"a clock set back starts a new window", {{"a 1", 50}, {"a 2", 50}, {"a 3", 51, 60.0}, {"a 4", 3}}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogLimiter limiter([](const std::string&) {}, 2, 10);
        for (const auto& s : c.steps) EXPECT_EQ(limiter.log(s.line, s.at), s.due) << s.line;
        if (c.flushAt) limiter.flush(*c.flushAt);
        EXPECT_EQ(limiter.nextFlush(), c.next);
    }
}
