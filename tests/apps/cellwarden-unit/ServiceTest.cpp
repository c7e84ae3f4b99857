/*
 * Drives Service end to end over a real socket server in a temporary folder, with FakeController
 * standing in for the charge controller. Each test pumps the RunLoop on its own thread in short
 * runOnce slices until the expected replies arrive; replies are collected under a mutex. The first
 * test checks that requests on one connection are answered in the order sent, that a held
 * evaluation stalls only its own connection, and that the controller is only called on the test's
 * thread. The second checks that a follower is pushed each changed status once while a plain asker
 * gets only its own answers.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "ChargeControl/HelperXPC.h"
#include "IPC/IpcConnection.h"
#include "Service.h"
#include "support/TempFolder.h"

using namespace tarvona;
namespace fs = std::filesystem;

namespace {

// Records what reached it, and on which thread.
struct FakeController : ServiceTarget {
    std::vector<int64_t> applied;
    // Captured when the fake is built on the test's thread, which also runs the loop.
    std::thread::id mainThread = std::this_thread::get_id();
    bool offThread = false;
    HelperStatus status() override
    {
        // Any call from another thread latches offThread, which the first test expects to stay
        // false.
        offThread |= std::this_thread::get_id() != mainThread;
        HelperStatus s;
        s.version = "0.1.0";
        // Before any apply the limit keeps HelperStatus's default, which both tests expect to read
        // as 100.
        if (!applied.empty()) s.config.limit = applied.back();
        s.percent = percent;
        return s;
    }
    std::expected<void, std::string> apply(const ChargeConfig& c) override
    {
        offThread |= std::this_thread::get_id() != mainThread;
        applied.push_back(c.limit);
        // A limit of 33 stands for a failed save: it is still recorded, so later status answers
        // show 33, but the caller gets the error text.
        if (c.limit == 33) return std::unexpected(std::string("Configuration not saved: disk full"));
        return {};
    }
    // An evaluation that waits (as in the settle time) until the test lets it run.
    bool deferEvaluation = false;
    // Completions parked while deferEvaluation is set; the test calls them itself to release the
    // held reply.
    std::vector<std::function<void()>> waiting;
    void afterEvaluation(std::function<void()> done) override
    {
        if (deferEvaluation) waiting.push_back(std::move(done));
        else done();
    }
    // An evaluation that read `percent`.
    std::optional<int64_t> percent;
    // Set by Service through whenEvaluated; the second test calls it directly to stand for a
    // finished evaluation.
    std::function<void()> evaluated;
    void whenEvaluated(std::function<void()> observer) override { evaluated = std::move(observer); }
};

} // namespace

TEST(Service, DecodesOnArrivalAndAnswersInOrderFromTheMainQueue)
{
    const tarvona::testing::TempFolder dir;
    auto loop = std::move(*RunLoop::create());
    FakeController controller;
    Service service(controller, *loop);
    auto server = std::move(*IpcServer::listen(dir / "s.sock", Service::serverOptions()));
    service.attach(*server, [](const IpcServer::PeerCredentials&) { return std::expected<IpcServer::Admission, std::string>(IpcServer::Admission{"test", {}}); }, {});

    auto conn = std::move(*IpcConnection::connect(dir / "s.sock", [] {}));
    std::mutex m;
    std::vector<std::string> replies; // in arrival order
    auto record = [&](std::string tag) {
        return [&, tag](ipc::Reply r) {
            std::lock_guard g(m);
            // A string reply adds its text, a data reply the limit decoded from it, and any other
            // kind only the tag, so "seventy:" means a reply that was neither.
            replies.push_back(tag + ":" + (r.kind == ipc::Reply::Kind::string ? r.payload : std::string()) +
                              (r.kind == ipc::Reply::Kind::data ? std::to_string(HelperStatus::decode(r.payload)->config.limit)
                                                                 : std::string()));
        };
    };
    auto failed = [&](const std::string& why) {
        std::lock_guard g(m);
        replies.push_back("error:" + why);
    };
    const std::string apply(HelperXPC::applySelector), status(HelperXPC::statusSelector);
    conn->send(status, {}, record("status"), failed);
    // A payload without a limit is refused with "invalid config" and never reaches apply, since
    // applied ends up holding only 70 and 60.
    conn->send(apply, R"({"sailRange":3})", record("no-limit"), failed);
    conn->send(apply, R"({"limit":70})", record("seventy"), failed);
    conn->send(apply, R"({"limit":60})", record("sixty"), failed);
    conn->send(status, {}, record("status"), failed);

    // Gives up silently after five seconds of monotonic time, leaving any shortfall to the
    // expectations that follow.
    auto runUntil = [&](size_t count, std::function<bool()> also = [] { return true; }) {
        const double end = loop->monotonicNow() + 5;
        while (loop->monotonicNow() < end) {
            loop->runOnce(0.02);
            std::lock_guard g(m);
            if (replies.size() >= count && also()) break;
        }
    };
    runUntil(5);
    EXPECT_EQ(replies, (std::vector<std::string>{"status:100",
                                                 "no-limit:invalid config", "seventy:", "sixty:",
                                                 "status:60"}));
    EXPECT_EQ(controller.applied, (std::vector<int64_t>{70, 60}));

    // An apply whose evaluation waits holds back its reply and the replies behind it on the same
    // connection, not those of another; a failed save is answered with the store's text.
    replies.clear();
    controller.deferEvaluation = true;
    auto other = std::move(*IpcConnection::connect(dir / "s.sock", [] {}));
    conn->send(apply, R"({"limit":33})", record("thirty-three"), failed);
    conn->send(status, {}, record("status"), failed);
    // Waits with no reply expected until the apply for 33 has reached the controller and been
    // parked.
    runUntil(0, [&] { return controller.waiting.size() == 1; });
    // This request on a second connection must be answered while the first connection is held, and
    // it already sees 33.
    other->send(status, {}, record("other"), failed);
    runUntil(1);
    EXPECT_EQ(replies, (std::vector<std::string>{"other:33"}));
    ASSERT_EQ(controller.waiting.size(), 1u);
    // Releasing the parked completion lets the failed apply's error out first, then the status
    // queued behind it.
    controller.waiting.front()();
    runUntil(3);
    EXPECT_EQ(replies, (std::vector<std::string>{"other:33", "thirty-three:Configuration not saved: disk full", "status:33"}));
    EXPECT_FALSE(controller.offThread);
    // Connections are dropped before the server they talk to.
    other.reset();
    conn.reset();
    server.reset();
}

TEST(Service, FollowersArePushedEachChangeOnceAndAskersNothing)
{
    const tarvona::testing::TempFolder dir;
    auto loop = std::move(*RunLoop::create());
    FakeController controller;
    Service service(controller, *loop);
    auto server = std::move(*IpcServer::listen(dir / "s.sock", Service::serverOptions()));
    service.attach(*server, [](const IpcServer::PeerCredentials&) { return std::expected<IpcServer::Admission, std::string>(IpcServer::Admission{"test", {}}); }, {});

    std::mutex m;
    std::vector<std::string> heard; // what the follower heard, in order
    auto follower = std::move(*IpcConnection::connect(dir / "s.sock", [] {}));
    follower->follow(std::string(HelperXPC::subscribeSelector), {},
                     [&](ipc::Reply r) {
                         auto s = HelperStatus::decode(r.payload);
                         std::lock_guard g(m);
                         // -1 marks a payload that did not decode or a percent that was never set.
                         heard.push_back(std::string(r.kind == ipc::Reply::Kind::changed ? "changed" : "answer") + ":" +
                                         std::to_string(s ? s->config.limit : -1) + "/" +
                                         std::to_string(s && s->percent ? *s->percent : -1));
                     },
                     [](const std::string&) {});
    auto asker = std::move(*IpcConnection::connect(dir / "s.sock", [] {}));
    std::vector<ipc::Reply::Kind> askerHeard;
    auto ask = [&](const std::string& selector, std::string payload) {
        asker->send(selector, std::move(payload),
                    [&](ipc::Reply r) {
                        std::lock_guard g(m);
                        askerHeard.push_back(r.kind);
                    },
                    [](const std::string&) {});
    };
    auto runUntil = [&](std::function<bool()> done) {
        const double end = loop->monotonicNow() + 5;
        while (loop->monotonicNow() < end) {
            loop->runOnce(0.02);
            std::lock_guard g(m);
            if (done()) return true;
        }
        return false;
    };
    // The subscription's own answer comes first; by then Service must have registered its observer
    // with the controller.
    ASSERT_TRUE(runUntil([&] { return heard.size() == 1; }));
    ASSERT_TRUE(controller.evaluated);

    ask(std::string(HelperXPC::applySelector), R"({"limit":70})");
    ASSERT_TRUE(runUntil([&] { return heard.size() == 2; }));
    // The observer is called with nothing changed, so the exact list checked at the end would
    // break if this pushed anything.
    controller.evaluated(); // nothing changed: nothing pushed
    controller.percent = 55;
    controller.evaluated();
    ASSERT_TRUE(runUntil([&] { return heard.size() == 3; }));
    ask(std::string(HelperXPC::statusSelector), {});
    ask(std::string(HelperXPC::applySelector), R"({"limit":60})");
    // The status asked here goes only to the asker as data; the apply for 60 pushes a change to
    // the follower and answers the asker with noString.
    ASSERT_TRUE(runUntil([&] { return heard.size() == 4 && askerHeard.size() == 3; }));
    std::lock_guard g(m);
    EXPECT_EQ(heard, (std::vector<std::string>{"answer:100/-1", "changed:70/-1", "changed:70/55", "changed:60/55"}));
    EXPECT_EQ(askerHeard, (std::vector<ipc::Reply::Kind>{ipc::Reply::Kind::noString, ipc::Reply::Kind::data,
                                                         ipc::Reply::Kind::noString}));
    follower.reset();
    asker.reset();
    server.reset();
}
