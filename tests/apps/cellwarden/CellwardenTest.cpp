/*
 * Runs the built daemon against a virtual Mac process and checks its effect from outside: the SMC
 * keys it writes, the machine's recorded writes and sleeps, the daemon's log and its replies to
 * clients. Each test starts a machine first, since Daemon needs its root, then a Daemon on that
 * root, then a HelperClient on the socket derived from the root, and then applies a ChargeConfig.
 * After that it polls the machine's state or the log until an expected value appears or a timeout
 * fails the test. The fixture signs the test program before every test so that the daemon accepts
 * it as a client.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include <csignal>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "ChargeControl/HelperClient.h"
#include "ChargeControl/HelperXPC.h"
#include "DaemonHarness.h"
#include "IPC/CodeSignature.h"
#include "IPC/IpcConnection.h"
#include "support/TempFolder.h"

using namespace tarvona;
using namespace tarvona::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class Cellwarden : public ::testing::Test {
protected:
    // Per test, not per suite: a failure here must fail the test, not mark it skipped.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(signThisProgram()); }

    static VirtualMacProcess machine(const std::vector<std::string>& args)
    {
        auto v = VirtualMacProcess::start(binary("tarvona-vmac"), args);
        // No machine, no test: gtest reports the exception as this test's failure.
        if (!v) throw std::runtime_error("cannot start the virtual Mac: " + v.error());
        return std::move(*v);
    }
    // The socket lives inside the machine's folders, so every client and Daemon started on the
    // same root meets the same daemon.
    static fs::path socket(const VirtualMacProcess& vmac) { return HelperClient::socketPath(Folders::virtualMac(vmac.root())); }
    // With the default sail of 5, limit(80) holds the charge at 80 and lets it fall to 75 before
    // charging resumes, which is the window the first test measures.
    static ChargeConfig limit(int64_t l, int64_t sail = 5)
    {
        ChargeConfig c;
        c.limit = l;
        c.sailRange = sail;
        return c;
    }
    // Runs a daemon command line as root (in a user namespace when the tests are not root),
    // stopped after 20 s so that a daemon that wrongly stays fails the test instead of hanging it.
    static RunResult asRoot(std::vector<std::string> argv, const fs::path& root)
    {
        // Trace for {cellwarden} as a non-root user: it becomes {unshare, --map-root-user,
        // cellwarden}, then the next line makes it {--signal=KILL, 20, unshare, ...}, and run adds
        // "timeout" as the program.
        if (::geteuid() != 0) argv.insert(argv.begin(), {"unshare", "--map-root-user"});
        argv.insert(argv.begin(), {"--signal=KILL", "20"});
        return run("timeout", argv, root);
    }
    static auto keyIs(const char* k, const char* hex)
    {
        // value() with an empty default makes a missing key compare unequal, so the predicate
        // keeps returning false until the key appears.
        return [=](const json::Json& s) { return s["smc"].value(k, std::string()) == hex; };
    }
};

} // namespace

TEST_F(Cellwarden, SailsFromTheLimitDownToTheResumePointAndChargesAgain)
{
    // A speed of 200 and a load of 20 move the simulated charge fast enough to go from 77 up to 80
    // and back down to 75 within the waits below.
    auto vmac = machine({"--percent", "77", "--speed", "200", "--load", "20"});
    Daemon daemon(vmac.root());
    HelperClient client(socket(vmac));
    ASSERT_TRUE(client.apply(limit(80)));
    // The test pairs CHIE reading 08 with the "adapter OFF" log line, which it checks next.
    ASSERT_TRUE(waitFor(vmac, [](const json::Json& s) { return s["smc"]["CHIE"] == "08"; }, 30s)) << daemon.log();
    EXPECT_TRUE(daemon.waitForLog("adapter OFF", 1s));
    // The second wait covers the sail from the limit down to the resume point, 80 - 5 = 75.
    ASSERT_TRUE(waitFor(vmac, [](const json::Json& s) { return s["smc"]["CHIE"] == "00"; }, 40s)) << daemon.log();
    // The charge when charging resumed, unrounded: the battery reported 75 %.
    const auto s = state(vmac);
    // Worked example: 3750 remaining of 5000 full gives 75.0, which lies inside the [74, 76)
    // window checked below.
    const double resumedAt = 100.0 * s["remainingCapacity"].get<double>() / s["fullChargeCapacity"].get<double>();
    EXPECT_GE(resumedAt, 74.0);
    EXPECT_LT(resumedAt, 76.0) << daemon.log();
    // Once CHIE is 00 again, the machine must report charging and the daemon must log "adapter
    // ON".
    ASSERT_TRUE(waitFor(vmac, [](const json::Json& s) { return s["charging"].get<bool>(); }, 10s));
    EXPECT_TRUE(daemon.waitForLog("adapter ON", 1s));
}

TEST_F(Cellwarden, GoingToSleepOnALowBatteryReenablesTheAdapterFirst)
{
    // Both charges lie above the limit of 20, so the adapter is cut before sleep in both cases.
    // Only at 25 % does the daemon turn it back on for sleep and log that; at 30 % it leaves it
    // cut.
    struct Case { const char* percent; const char* chieAfterSleep; bool logged; } cases[] = {
        {"25", "00", true},
        {"30", "08", false},
    };
    for (const auto& c : cases) {
        auto vmac = machine({"--percent", c.percent});
        Daemon daemon(vmac.root());
        HelperClient client(socket(vmac));
        ASSERT_TRUE(client.apply(limit(20)));
        ASSERT_TRUE(waitFor(vmac, keyIs("CHIE", "08"), 5s)) << c.percent;
        // The request returns only when the machine is asleep, so the key read next shows what the
        // daemon left for the sleep.
        ASSERT_TRUE(vmac.request({{"op", "sleep"}})) << c.percent;
        // The machine went to sleep only after the daemon acknowledged.
        EXPECT_EQ(key(vmac, "CHIE"), c.chieAfterSleep) << c.percent;
        EXPECT_EQ(daemon.log().find("sleep: battery low, adapter ON for sleep") != std::string::npos, c.logged) << daemon.log();
        const auto sleeps = state(vmac)["sleeps"];
        ASSERT_FALSE(sleeps.empty());
        // A false timedOut means the daemon answered the sleep notice in time.
        EXPECT_FALSE(sleeps.back()["timedOut"].get<bool>());
    }
}

// Checks that a wake triggers a look at the charge at once, instead of the next scheduled look.
TEST_F(Cellwarden, WakingEvaluatesAtOnce)
{
    auto vmac = machine({"--percent", "60"});
    Daemon daemon(vmac.root());
    HelperClient client(socket(vmac));
    ASSERT_TRUE(client.apply(limit(80))); // far from every threshold: next look in 60 s
    ASSERT_TRUE(vmac.request({{"op", "sleep"}}));
    // The charge jumps to 90 % while the machine sleeps. CHIE staying 00 shows that no look
    // happened during sleep.
    ASSERT_TRUE(vmac.request({{"op", "set"}, {"percent", 90}}));
    EXPECT_EQ(key(vmac, "CHIE"), "00");
    // The 5 s wait is far shorter than the 60 s until the next scheduled look, so only an
    // evaluation triggered by the wake can pass it.
    ASSERT_TRUE(vmac.request({{"op", "wake"}}));
    EXPECT_TRUE(waitFor(vmac, keyIs("CHIE", "08"), 5s)) << daemon.log();
}

TEST_F(Cellwarden, EachStopSignalRestoresBothKeysAndExitsCleanly)
{
    // One machine serves all four daemons. The config is applied again in each round, and the keys
    // must be back at 00 after every stop.
    auto vmac = machine({"--percent", "85"});
    ChargeConfig c = limit(80);
    // With the LED set to off, the test expects ACLC at 01 while the daemon runs, so a restore has
    // both keys to put back.
    c.led = ChargeConfig::LEDMode::off;
    for (int signo : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        Daemon daemon(vmac.root());
        {
            // The client is closed before the signal, so no open connection is left while the
            // daemon shuts down.
            HelperClient client(socket(vmac));
            ASSERT_TRUE(client.apply(c)); // stored, so later daemons start with it
        }
        ASSERT_TRUE(waitFor(vmac, [](const json::Json& s) { return s["smc"]["CHIE"] == "08" && s["smc"]["ACLC"] == "01"; }, 5s))
            << strsignal(signo) << daemon.log();
        daemon.signal(signo);
        // Exit status 0 for every one of the four signals: a signal-killed exit would report 128
        // plus the signal number instead.
        EXPECT_EQ(daemon.waitExit(5s), 0) << strsignal(signo);
        EXPECT_EQ(key(vmac, "CHIE"), "00") << strsignal(signo);
        EXPECT_EQ(key(vmac, "ACLC"), "00") << strsignal(signo);
        const std::string log = daemon.log();
        // ends_with requires the restore line to be the very last thing logged before exit.
        EXPECT_TRUE(log.ends_with("restored CHIE=00 ACLC=00\n")) << log;
        // spawn opens the log with O_APPEND, so without this the next daemon's log would still
        // hold this round's restore line.
        fs::remove(vmac.root() / "cellwarden.log");
    }
}

TEST_F(Cellwarden, ExitsForAReplacedExecutableWithinThirtySeconds)
{
    auto vmac = machine({"--percent", "85"});
    // The daemon runs from a private copy, so replacing it does not touch the build's binary that
    // other tests use.
    const fs::path dir = vmac.root() / "opt", exe = dir / "cellwarden";
    fs::create_directories(dir);
    fs::copy_file(binary("cellwarden"), exe);
    Daemon daemon(vmac.root(), exe);
    {
        HelperClient client(socket(vmac));
        ASSERT_TRUE(client.apply(limit(80)));
    }
    ASSERT_TRUE(waitFor(vmac, keyIs("CHIE", "08"), 5s));
    // An update puts a new file in its place.
    fs::copy_file(binary("cellwarden"), dir / "cellwarden.new");
    // rename puts a new file at the running executable's path, as an update does, while the old
    // file stays in use by the process.
    fs::rename(dir / "cellwarden.new", exe);
    // 35 s gives the daemon's 30 s check some slack. Exit code 0 means it left on its own rather
    // than being killed.
    EXPECT_EQ(daemon.waitExit(35s), 0);
    EXPECT_NE(daemon.log().find("binary replaced, restarting into the new version"), std::string::npos) << daemon.log();
    EXPECT_EQ(key(vmac, "CHIE"), "00");
}

TEST_F(Cellwarden, AnswersClientsInOrderAndRefusesBadConfigurationsQuietly)
{
    auto vmac = machine({"--percent", "60"});
    Daemon daemon(vmac.root());
    HelperClient client(socket(vmac));

    // Bytes that are no configuration: refused, nothing changes, nothing logged.
    const std::string logBefore = daemon.log();
    // A raw connection bypasses HelperClient, so a JSON body without a limit can be sent under the
    // apply selector.
    auto raw = IpcConnection::connect(socket(vmac), [] {});
    ASSERT_TRUE(raw);
    std::promise<ipc::Reply> refused;
    (*raw)->send(std::string(HelperXPC::applySelector), R"({"sailRange":3})", [&](ipc::Reply r) { refused.set_value(r); },
                 [&](const std::string& why) { refused.set_value({0, ipc::Reply::Kind::string, "error: " + why}); });
    auto reply = refused.get_future().get();
    EXPECT_EQ(reply.kind, ipc::Reply::Kind::string);
    EXPECT_EQ(reply.payload, "invalid config");
    // The refused body left the stored configuration at its default.
    EXPECT_EQ(client.status()->config, ChargeConfig::defaultConfig());

    // A limit of 150 is accepted and read back as 100.
    ASSERT_TRUE(client.apply(limit(150)));
    auto status = client.status();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->version, "0.1.0");
    EXPECT_EQ(status->config.limit, 100);

    std::mutex m;
    std::vector<int> order;
    std::promise<void> both;
    // Both applies are sent without waiting. Each callback records l on success and -l on failure,
    // so {70, 60} proves that both succeeded and replied in the order sent.
    for (int l : {70, 60})
        client.apply(limit(l), [&, l](std::expected<void, HelperClient::ClientError> r) {
            std::lock_guard g(m);
            order.push_back(r ? l : -l);
            if (order.size() == 2) both.set_value();
        });
    both.get_future().wait();
    EXPECT_EQ(order, (std::vector<int>{70, 60}));
    // The later apply is the one that stays.
    EXPECT_EQ(client.status()->config.limit, 60);
    const std::string log = daemon.log();
    EXPECT_EQ(log.find("invalid"), std::string::npos);
    EXPECT_LT(log.find("config: limit 70%"), log.find("config: limit 60%"));
    // The refused configuration added nothing to the log, and the lines before it are unchanged.
    EXPECT_EQ(log.substr(0, logBefore.size()), logBefore);
}

// A flood of lines a client can provoke: a burst is logged, and the rest are counted once the
// window ends, without another line of that kind to bring the count out.
TEST_F(Cellwarden, CountsLinesLeftOutOfTheLogWhenTheirWindowEnds)
{
    auto vmac = machine({"--percent", "60"});
    Daemon daemon(vmac.root());
    // Each of the 23 connections sends an unknown selector and is closed at the end of the loop
    // body. If each close logs one line, 3 suppressed means 20 were written in the burst.
    for (int i = 0; i < 23; ++i) {
        auto raw = IpcConnection::connect(socket(vmac), [] {});
        ASSERT_TRUE(raw);
        std::promise<void> answered;
        (*raw)->send("noSuchMessage:", "", [&](ipc::Reply) { answered.set_value(); },
                     [&](const std::string&) { answered.set_value(); });
        // Either a reply or an error fulfils the promise, so only a daemon that answers nothing
        // fails here.
        ASSERT_EQ(answered.get_future().wait_for(5s), std::future_status::ready);
    }
    // The 20 s wait covers the end of the window. No further close line is sent to trigger the
    // count.
    EXPECT_TRUE(daemon.waitForLog("suppressed 3 lines like: closed client pid ", 20s)) << daemon.log();
}

TEST_F(Cellwarden, TalksOnlyToTheTeamsSignedClients)
{
    auto vmac = machine({"--percent", "60"});
    Daemon daemon(vmac.root());
    const fs::path dir = vmac.root() / "clients";
    fs::create_directories(dir);
    // A fresh key pair that is not the team's key, used to sign the other-team client.
    const auto other = codesign::generateKeyPair();
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> sign;
        int status;
        const char* logged;
    } cases[] = {
        {"signed", [](const fs::path& p) { fs::copy_file(binary("tarvona.sig"), p.string() + ".sig"); }, 0, nullptr},
        {"unsigned", [](const fs::path&) {}, 3, "no signature"},
        {"other-team", [&](const fs::path& p) { ASSERT_TRUE(codesign::sign(p, TARVONA_BUNDLE_PREFIX ".cli", "OTHERTEAM1", other.secretKey)); },
         3, "not signed with the team's key"},
    };
    for (const auto& c : cases) {
        // Each client gets its own folder, so all three copies keep the program name while their
        // signatures differ.
        const fs::path p = dir / c.name / "tarvona";
        fs::create_directories(p.parent_path());
        fs::copy_file(binary("tarvona"), p);
        c.sign(p);
        const auto r = run(p, {"status"}, vmac.root());
        // Exit status 3 is the same status the client uses when no daemon answers (see the last
        // test).
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.output;
        if (c.logged) {
            // The client learns why, not just that the connection was reset.
            EXPECT_NE(r.output.find("the daemon refused this program: " + std::string(c.logged)), std::string::npos)
                << r.output;
            // The daemon's log line names both the reason and the path of the refused program.
            EXPECT_TRUE(daemon.waitForLog(std::string(c.logged) + " (" + p.string() + ")", 2s)) << daemon.log();
        } else {
            EXPECT_NE(r.output.find("Limit: 100%"), std::string::npos) << r.output;
        }
    }
}

TEST_F(Cellwarden, ASecondDaemonIsRefusedWithoutWritingAKey)
{
    auto vmac = machine({"--percent", "85"});
    Daemon first(vmac.root());
    {
        HelperClient client(socket(vmac));
        ASSERT_TRUE(client.apply(limit(80)));
    }
    ASSERT_TRUE(waitFor(vmac, keyIs("CHIE", "08"), 5s)) << first.log();
    // The count of recorded SMC writes is taken after the first daemon has settled. An unchanged
    // count later proves that the second daemon wrote nothing.
    const size_t writesBefore = state(vmac)["smcWrites"].size();

    // asRoot wraps the second daemon in timeout, so a second daemon that wrongly keeps running is
    // killed after 20 s instead of hanging the test.
    const auto second = asRoot({binary("cellwarden").string()}, vmac.root());
    EXPECT_EQ(second.status, 1) << second.output;
    EXPECT_NE(second.output.find("another cellwarden is running (pid "), std::string::npos) << second.output;
    EXPECT_EQ(state(vmac)["smcWrites"].size(), writesBefore);
    // The first one still holds the adapter and still answers on its socket.
    EXPECT_EQ(key(vmac, "CHIE"), "08");
    HelperClient client(socket(vmac));
    auto status = client.status();
    ASSERT_TRUE(status) << status.error().description();
    EXPECT_EQ(status->config.limit, 80);
}

TEST_F(Cellwarden, RestoreModePutsTheKeysBackUnlessADaemonRuns)
{
    auto vmac = machine({"--percent", "85"});
    // These two requests set the keys directly on the machine, as a daemon that died without
    // restoring would leave them.
    ASSERT_TRUE(vmac.request({{"op", "set-key"}, {"key", "CHIE"}, {"hex", "08"}}));
    ASSERT_TRUE(vmac.request({{"op", "set-key"}, {"key", "ACLC"}, {"hex", "01"}}));
    auto restore = [&] { return asRoot({binary("cellwarden").string(), "--restore"}, vmac.root()); };
    {
        // A daemon that runs restores the keys itself when it ends; --restore leaves it alone.
        Daemon daemon(vmac.root());
        HelperClient client(socket(vmac));
        ASSERT_TRUE(client.apply(limit(80)));
        ASSERT_TRUE(waitFor(vmac, keyIs("CHIE", "08"), 5s)) << daemon.log();
        const size_t writes = state(vmac)["smcWrites"].size();
        // While a daemon runs, --restore exits 1 and the write count stays the same.
        const auto refused = restore();
        EXPECT_EQ(refused.status, 1) << refused.output;
        EXPECT_EQ(state(vmac)["smcWrites"].size(), writes);
        // SIGKILL cannot be caught, so the daemon gets no chance to restore the keys.
        daemon.signal(SIGKILL); // gone without restoring
        // waitExit yields 137 here (128 + 9). The assertion only checks that an exit was seen
        // within 5 s.
        ASSERT_TRUE(daemon.waitExit(5s));
    }
    EXPECT_EQ(key(vmac, "CHIE"), "08");
    // With no daemon left, --restore writes both keys and reports the restore line.
    const auto r = restore();
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("restored CHIE=00 ACLC=00"), std::string::npos) << r.output;
    EXPECT_EQ(key(vmac, "CHIE"), "00");
    EXPECT_EQ(key(vmac, "ACLC"), "00");
}

TEST_F(Cellwarden, SettingsThatDoNotConcernChargingNeverSwitchTheAdapter)
{
    // The system cannot hold the limit here, so the daemon does, with the adapter cut.
    struct Case { const char* percent; const char* chie; const char* reason; } cases[] = {
        {"78", "08", "Resting on the charger. Charging resumes at 75%"},
        {"80", "08", "Limit 80% reached. Running on battery to 75%"},
    };
    for (const auto& c : cases) {
        auto vmac = machine({"--percent", "85"});
        // These two requests make the machine unable to keep the limit itself.
        ASSERT_TRUE(vmac.request({{"op", "powerui-mode"}, {"mode", "missing"}}));
        ASSERT_TRUE(vmac.request({{"op", "clear-limit"}}));
        Daemon daemon(vmac.root());
        const auto tarvona = binary("tarvona");
        // The limit is set through the client program's command line, not through HelperClient.
        ASSERT_EQ(run(tarvona, {"set", "limit", "80"}, vmac.root()).status, 0);
        ASSERT_TRUE(waitFor(vmac, keyIs("CHIE", "08"), 5s)) << daemon.log();
        // 78 % lies between resume point and limit, and 80 % sits at the limit. The cases expect
        // CHIE at 08 in both.
        ASSERT_TRUE(vmac.request({{"op", "set"}, {"percent", std::stoi(c.percent)}}));
        HelperClient client(socket(vmac));
        // The same configuration again makes the daemon look at the new charge; its reply comes
        // after that look (past the settle time of the cut).
        ASSERT_TRUE(client.apply(client.status()->config));
        ASSERT_EQ(client.status()->reason, c.reason) << c.percent;

        // Only writes after this index count, so the cut made while settling is left out.
        const auto switchesBefore = state(vmac)["smcWrites"].size();
        // None of these five settings concerns the charge limit. Each must leave the adapter
        // switch untouched and keep the same reason in the output.
        for (auto args : {std::vector<std::string>{"set", "led", "off"}, {"set", "led", "system"}, {"set", "sail", "5"},
                          {"set", "lowpower", "off"}, {"set", "heat", "off"}}) {
            const auto r = run(tarvona, args, vmac.root());
            EXPECT_EQ(r.status, 0) << args[1] << ": " << r.output;
            EXPECT_NE(r.output.find(std::string("Reason: ") + c.reason), std::string::npos) << args[1] << ": " << r.output;
        }
        size_t chieWrites = 0;
        const auto writes = state(vmac)["smcWrites"];
        // Entries are compared by key name, so writes to other keys, such as ACLC for the LED, do
        // not count.
        for (size_t i = switchesBefore; i < writes.size(); ++i) chieWrites += writes[i]["key"] == "CHIE";
        EXPECT_EQ(chieWrites, 0u) << c.percent << ": " << daemon.log();
        EXPECT_EQ(key(vmac, "CHIE"), c.chie);
        const std::string log = daemon.log();
        EXPECT_EQ(log.find("adapter ON"), std::string::npos) << log;
        EXPECT_EQ(log.find("Charger switched"), std::string::npos) << log;
    }
}

TEST_F(Cellwarden, CommandLinesAnswerWithoutStartingAnything)
{
    // An empty root with no machine and no daemon: every case must answer from the command line
    // alone.
    const tarvona::testing::TempFolder root;
    struct Case { fs::path program; std::vector<std::string> args; int status; const char* says; } cases[] = {
        {binary("cellwarden"), {"--version"}, 0, "cellwarden 0.1.0"},
        {binary("cellwarden"), {"--help"}, 0, "--restore"},
        {binary("cellwarden"), {"--frobnicate"}, 2, "unknown option '--frobnicate'"},
        {binary("tarvona"), {"--version"}, 0, "tarvona 0.1.0"},
        {binary("tarvona"), {"frobnicate"}, 2, "frobnicate"},
        // Checked before the (absent) daemon is asked anything.
        {binary("tarvona"), {"set", "limit", "abc"}, 2, "limit must be a whole number"},
        {binary("tarvona"), {"set", "led", "blue"}, 2, "led must be \"system\" or \"off\""},
        {binary("tarvona"), {"open-url", "tarvona://limit/maybe"}, 2, "unknown tarvona:// command"},
        {binary("tarvona"), {"open-url", "https://limit/on"}, 2, "not a tarvona:// link"},
        {binary("tarvona"), {"status"}, 3, "the charge daemon is not running"},
    };
    for (const auto& c : cases) {
        const auto r = run(c.program, c.args, root.path());
        // Usage errors exit 2. Exit 3 is kept for a daemon that cannot be reached.
        EXPECT_EQ(r.status, c.status) << c.program.filename() << " " << c.args[0] << ": " << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << c.program.filename() << " " << c.args[0] << ": " << r.output;
    }
}
