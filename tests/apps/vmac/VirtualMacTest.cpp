// tarvona-vmac as the product sees it: battery physics under the adapter switch, the
// built-in limit and its policy file, the system tools, events with the sleep handshake, and
// the ctl command line.
#include <gtest/gtest.h>

#include <fstream>
#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

#include "BatteryCore/Battery/AppleChargeLimit.h"
#include "BatteryCore/Battery/BatteryReader.h"
#include "BatteryCore/Battery/NativeChargeLimit.h"
#include "BatteryCore/SMC/SMC.h"
#include "Foundation/PropertyValue.h"
#include "Platform/Folders.h"
#include "Platform/ProcessRunner.h"
#include "Platform/sim/VirtualMac.h"
#include "Platform/sim/VirtualMacBatteryService.h"
#include "Platform/sim/VirtualMacPowerEvents.h"
#include "Platform/sim/VirtualMacPowerUIClient.h"
#include "Platform/sim/VirtualMacProcess.h"
#include "Platform/sim/VirtualMacSMC.h"

// Declared for posix_spawn below, so the restarted machine inherits the test's environment.
extern char** environ;

using namespace tarvona;
using namespace std::chrono_literals;

namespace {

// The simulator binary, located through the build's TARVONA_BIN_DIR.
const std::string vmac = TARVONA_BIN_DIR "/tarvona-vmac";

// Holds at most one running machine per test; state, ok and remaining all talk to it, so start
// must have succeeded before any of them is used.
struct Machine : ::testing::Test {
    std::optional<VirtualMacProcess> machine;
    void start(std::vector<std::string> args)
    {
        // On failure the fatal assertion returns from start only, leaving machine empty.
        auto m = VirtualMacProcess::start(vmac, args);
        ASSERT_TRUE(m) << m.error();
        machine.emplace(std::move(*m));
    }
    // A failed state request yields a default Json rather than an error, so the caller's lookup or
    // comparison is what fails.
    json::Json state() { return machine->state().value_or(json::Json()); }
    // Only the request's success is checked; the reply is dropped.
    void ok(const json::Json& request)
    {
        auto r = machine->request(request);
        ASSERT_TRUE(r) << r.error();
    }
    // Each call asks the machine for a fresh state.
    int64_t remaining() { return state()["remainingCapacity"].get<int64_t>(); }
    // Whether the charge moves the given way from `from` within a few seconds (polled).
    bool chargeMoves(int64_t from, int direction)
    {
        // Polls every 10 ms for up to five seconds of real time.
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < end) {
            // The sign test needs a strict move: from 5000 going down (-1), a reading of 4990
            // gives (-10)(-1) = 10 > 0, while an unchanged 5000 gives 0 and keeps polling.
            if ((remaining() - from) * direction > 0) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // Runs a program with a five-second default timeout.
    ProcessResult run(const std::string& program, const std::vector<std::string>& args, std::chrono::milliseconds timeout = 5s)
    {
        return ProcessRunner::run(program, args, timeout);
    }
};

} // namespace

TEST_F(Machine, BatteryFollowsTheAdapterSwitch)
{
    start({"--percent", "60", "--speed", "600"});
    // The SMC and the battery service both work on the machine's root, so SMC writes below change
    // what the reader reports.
    auto smc = SMC::open(std::make_shared<VirtualMacSMC>(machine->root()));
    ASSERT_TRUE(smc);
    const VirtualMacBatteryService service(machine->root());
    const BatteryReader reader(service);

    auto charging = reader.snapshot(std::nullopt, Date());
    ASSERT_TRUE(charging) << charging.error().description();
    EXPECT_TRUE(charging->isCharging);
    EXPECT_TRUE(charging->externalConnected);
    EXPECT_GT(charging->amperage, 0);
    EXPECT_EQ(charging->adapter->watts, 96);
    EXPECT_EQ(charging->adapter->profiles.size(), 4u);
    EXPECT_TRUE(charging->timeToFull);
    // The charge must rise from the current reading while the adapter is connected.
    EXPECT_TRUE(chargeMoves(remaining(), +1));

    // Cut: the battery runs the machine although the charger is there.
    ASSERT_TRUE(smc->write("CHIE", std::vector<uint8_t>{0x08}));
    auto cut = reader.snapshot(std::nullopt, Date());
    EXPECT_FALSE(cut->externalConnected);
    EXPECT_LT(cut->amperage, 0);
    EXPECT_NEAR(*cut->systemWatts(), 8.0, 0.01);
    EXPECT_TRUE(cut->timeToEmpty);
    // While the adapter is only cut, AC-W still holds a reading; after the unplug below it reads
    // the single byte 0xFF.
    EXPECT_NE(smc->read("AC-W")->bytes, std::vector<uint8_t>{0xFF});
    EXPECT_TRUE(chargeMoves(remaining(), -1));

    // CHIE is put back first, so the states that follow come from the unplug alone.
    ASSERT_TRUE(smc->write("CHIE", std::vector<uint8_t>{0x00}));
    ok({{"op", "unplug"}});
    EXPECT_EQ(smc->read("AC-W")->bytes, std::vector<uint8_t>{0xFF});
    auto unplugged = reader.snapshot(std::nullopt, Date());
    EXPECT_FALSE(unplugged->adapter);
    EXPECT_LT(unplugged->amperage, 0);

    // The wattage and both power profiles given here come back unchanged through the reader.
    ok({{"op", "plug"}, {"watts", 30}, {"profiles", {{5000, 3000}, {15000, 2000}}}});
    auto plugged = reader.snapshot(std::nullopt, Date());
    EXPECT_EQ(plugged->adapter->watts, 30);
    EXPECT_EQ(plugged->adapter->profiles, (std::vector<AdapterInfo::PDProfile>{{5000, 3000}, {15000, 2000}}));

    ok({{"op", "battery-mode"}, {"mode", "unreadable"}});
    // An unreadable battery reports propertiesUnavailable with the code the simulator gives; an
    // absent one reports noBattery.
    EXPECT_EQ(reader.snapshot(std::nullopt, Date()).error(), BatteryReaderError::propertiesUnavailable(static_cast<int32_t>(0xE00002BC)));
    ok({{"op", "battery-mode"}, {"mode", "absent"}});
    EXPECT_EQ(reader.snapshot(std::nullopt, Date()).error(), BatteryReaderError::noBattery());

    // A key told to fail its writes fails them as an I/O error; state keeps every attempt.
    ok({{"op", "fail-key"}, {"key", "ACLC"}, {"what", "write"}});
    EXPECT_EQ(smc->write("ACLC", std::vector<uint8_t>{0x01}).error(), SMCError::ioError("ACLC", CSMC_ERROR));
    // The two CHIE writes plus the failed ACLC write make three.
    EXPECT_EQ(state()["smcWrites"].size(), 3u);
}

// The battery is read over one kept connection; a machine that restarted is found again at the
// first read after it, without a failed reading in between (the daemon would restore charging).
TEST_F(Machine, BatteryReadsSurviveARestartedMachine)
{
    start({"--percent", "60"});
    const VirtualMacBatteryService service(machine->root());
    // Two reads put the kept connection in use before the machine goes away.
    ASSERT_TRUE(service.read());
    ASSERT_TRUE(service.read());

    machine->stop(); // the root stays, for the next machine
    const std::string root = machine->root().string();
    // The pointers refer to vmac and root, which outlive the spawn call.
    std::vector<char*> argv{const_cast<char*>(vmac.c_str()), const_cast<char*>("run"), const_cast<char*>("--root"),
                            const_cast<char*>(root.c_str()), const_cast<char*>("--percent"), const_cast<char*>("40"), nullptr};
    pid_t again = -1;
    ASSERT_EQ(::posix_spawn(&again, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    // Terminates and reaps the second machine when the test ends, including on an early return
    // from a failed assertion.
    struct Reaper {
        pid_t pid;
        ~Reaper()
        {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    } reaper{again};
    // Waits up to ten seconds, polling every 20 ms, for the new machine to answer; if it never
    // does, the read below decides the outcome.
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!VirtualMac::request(machine->root(), {{"op", "state"}}, 1s) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);

    const auto after = service.read();
    ASSERT_TRUE(after);
    // 40 rather than the first machine's 60 shows the reading came from the restarted machine.
    EXPECT_EQ(after->percent, 40);
}

TEST_F(Machine, BuiltInLimitHoldsAndIsPublished)
{
    start({"--percent", "85", "--speed", "600"});
    // Points the limit lookup at the files inside the machine's root.
    const Folders folders = Folders::virtualMac(machine->root());
    EXPECT_FALSE(NativeChargeLimit::current(folders));

    ok({{"op", "set-limit"}, {"limit", 80}, {"reason", "optimizedCharging"}});
    EXPECT_EQ(NativeChargeLimit::current(folders), (NativeChargeLimit{80, "optimizedCharging"}));
    // At 85% with an 80% limit, the machine stops charging.
    EXPECT_FALSE(state()["charging"].get<bool>());

    auto client = VirtualMacPowerUIClient::make(machine->root());
    ASSERT_TRUE(client);
    EXPECT_TRUE(AppleChargeLimit::hold(client.get(), 90));
    // A hold through the PowerUI client reads back as enabled at the held level.
    EXPECT_EQ(AppleChargeLimit::read(client.get()), (AppleChargeLimit::State{true, 90}));
    ok({{"op", "clear-limit"}});
    EXPECT_FALSE(NativeChargeLimit::current(folders));
    EXPECT_TRUE(AppleChargeLimit::hold(client.get(), 95));
    // With no limit set by op, a PowerUI hold is published as the built-in limit with reason
    // "mcl"; releasing it removes the published limit.
    EXPECT_EQ(NativeChargeLimit::current(folders), (NativeChargeLimit{95, "mcl"}));
    EXPECT_TRUE(AppleChargeLimit::release(client.get()));
    EXPECT_FALSE(NativeChargeLimit::current(folders));

    ok({{"op", "powerui-mode"}, {"mode", "failing"}});
    // In failing mode reads fail; in missing mode the client cannot even be made.
    EXPECT_FALSE(AppleChargeLimit::read(client.get()));
    ok({{"op", "powerui-mode"}, {"mode", "missing"}});
    EXPECT_FALSE(VirtualMacPowerUIClient::make(machine->root()));
}

TEST_F(Machine, SystemTools)
{
    start({});
    const std::string pmset = (machine->root() / "usr/bin/pmset").string();
    struct Case {
        std::vector<std::string> args;
        bool succeeds;
    };
    // Each case runs the machine's pmset with these arguments and expects success or failure.
    const std::vector<Case> cases = {
        {{"-a", "lowpowermode", "1"}, true},
        {{"-b", "lowpowermode", "0"}, true},
        {{"lowpowermode", "1"}, true},
        {{"-a", "lowpowermode", "2"}, false},
        {{"-a", "lowpowermode"}, false},
        {{"-a", "sleep", "0"}, false},
        {{}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(run(pmset, c.args).succeeded(), c.succeeds) << ::testing::PrintToString(c.args);
    const auto s = state();
    // The last successful case sets low power mode to 1, after "-b lowpowermode 0", so the mode
    // ends on.
    EXPECT_TRUE(s["lowPowerMode"].get<bool>());
    // Every invocation is logged, failed ones included, so there is one entry per case; entry 3 is
    // "lowpowermode 2", which exits with status 1.
    ASSERT_EQ(s["invocations"].size(), cases.size());
    EXPECT_EQ(s["invocations"][0]["args"], json::Json::array({"-a", "lowpowermode", "1"}));
    EXPECT_EQ(s["invocations"][3]["status"], 1);

    const std::string profiler = (machine->root() / "usr/sbin/system_profiler").string();
    auto out = run(profiler, {"SPBluetoothDataType", "-json", "-detailLevel", "basic"});
    ASSERT_TRUE(out.succeeded());
    auto doc = json::parse(out.output);
    ASSERT_TRUE(doc);
    EXPECT_EQ((*doc)["SPBluetoothDataType"][0]["device_connected"].size(), 3u);
    EXPECT_EQ((*doc)["SPBluetoothDataType"][0]["device_connected"][0]["AirPods Pro"]["device_batteryLevelCase"], "60%");

    ok({{"op", "profiler-hang"}, {"on", true}});
    // With the hang switched on, system_profiler does not finish within 300 ms.
    auto hung = run(profiler, {"SPBluetoothDataType", "-json"}, 300ms);
    EXPECT_TRUE(hung.timedOut);

    // The HID registry file is read whole and parsed as a property list holding three devices.
    auto hid = PropertyList::parse([&] {
        std::ifstream f(VirtualMac::hidRegistryPath(machine->root()));
        return std::string(std::istreambuf_iterator<char>(f), {});
    }());
    ASSERT_TRUE(hid && hid->asArray());
    ASSERT_EQ(hid->asArray()->size(), 3u);
    EXPECT_EQ(*lookup(*(*hid->asArray())[0].asDictionary(), "Product")->asString(), "Magic Mouse");
}

TEST_F(Machine, EventsAndSleepHandshake)
{
    start({});
    auto events = VirtualMacPowerEvents::subscribe(machine->root());
    ASSERT_TRUE(events);
    // Polls the event descriptor up to 50 times for 100 ms each, about five seconds, draining
    // everything queued each round and dropping events of other kinds.
    auto wait = [&](PowerEvents::Kind kind) -> std::optional<PowerEvents::Event> {
        for (int i = 0; i < 50; ++i) {
            pollfd p{events->fd(), POLLIN, 0};
            ::poll(&p, 1, 100);
            for (const auto& e : events->drain())
                if (e.kind == kind) return e;
        }
        return std::nullopt;
    };

    ok({{"op", "unplug"}});
    EXPECT_TRUE(wait(PowerEvents::Kind::powerSourceChanged));

    std::expected<json::Json, std::string> slept;
    // The sleep request does not return until subscribers acknowledge, so it runs on its own
    // thread; slept is read only after join.
    std::thread sleeper([&] { slept = machine->request({{"op", "sleep"}}); });
    auto willSleep = wait(PowerEvents::Kind::systemWillSleep);
    ASSERT_TRUE(willSleep);
    EXPECT_FALSE(state()["asleep"].get<bool>()); // held until acknowledged
    // Acknowledging with the event's sleepId lets the held sleep complete, counted as one
    // acknowledgement.
    events->allowSleep(willSleep->sleepId);
    sleeper.join();
    ASSERT_TRUE(slept) << slept.error();
    EXPECT_EQ((*slept)["acknowledged"], 1);
    const auto s = state();
    EXPECT_TRUE(s["asleep"].get<bool>());
    EXPECT_FALSE(s["sleeps"][0]["timedOut"].get<bool>());
    EXPECT_EQ(s["sleeps"][0]["acknowledgedAt"].size(), 1u);

    ok({{"op", "wake"}});
    EXPECT_TRUE(wait(PowerEvents::Kind::systemHasPoweredOn));
    EXPECT_FALSE(state()["asleep"].get<bool>());
}

TEST_F(Machine, CommandLine)
{
    // --keys lists the keys the machine's SMC holds.
    start({"--percent", "42", "--unplugged", "--keys", "CHIE,ACLC"});
    const std::string root = machine->root().string();
    auto ctl = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"ctl", "--root", root});
        return run(vmac, args);
    };
    auto printed = ctl({"state"});
    ASSERT_TRUE(printed.succeeded());
    auto s = json::parse(printed.output);
    ASSERT_TRUE(s);
    EXPECT_EQ((*s)["percent"], 42);
    EXPECT_FALSE((*s)["pluggedIn"].get<bool>());
    EXPECT_EQ((*s)["smc"].size(), 3u); // #KEY, ACLC, CHIE

    EXPECT_TRUE(ctl({"plug", "--watts", "67"}).succeeded());
    EXPECT_TRUE(ctl({"set-key", "CHIE", "08"}).succeeded());
    // The one-byte value is accepted for CHIE and the two-byte value refused.
    EXPECT_FALSE(ctl({"set-key", "CHIE", "0800"}).succeeded());
    EXPECT_FALSE(ctl({"fail-key", "ZZZZ", "read"}).succeeded());
    EXPECT_FALSE(ctl({"set-percent", "140"}).succeeded());
    EXPECT_EQ(ctl({"frobnicate"}).exitStatus, 2); // a bad command line, as for every other bad argument
    const auto slept = ctl({"sleep"});
    EXPECT_EQ(slept.output, "acknowledged by 0 of 0\n"); // nobody subscribed
    EXPECT_TRUE(ctl({"wake"}).succeeded());

    // set-hid accepts a device list whose entry has BatteryPercent and refuses one without it.
    const auto file = machine->root() / "hid.json";
    std::ofstream(file) << R"([{"Product":"Pen","BatteryPercent":5}])";
    EXPECT_TRUE(ctl({"set-hid", file.string()}).succeeded());
    std::ofstream(file) << R"([{"Product":"Pen"}])";
    EXPECT_FALSE(ctl({"set-hid", file.string()}).succeeded());

    const auto after = state();
    EXPECT_EQ(after["adapterWatts"], 67);
    EXPECT_EQ(after["smc"]["CHIE"], "08");
    // The CHIE value 08 set above is the same byte that cut the adapter in the first test, and
    // here too the adapter is not in use.
    EXPECT_FALSE(after["adapterInUse"].get<bool>());

    // A second machine on the same root is refused.
    auto second = run(vmac, {"run", "--root", root}, 5s);
    EXPECT_FALSE(second.succeeded());
    // The refused second machine leaves the first running, and stopping it gives status 0.
    EXPECT_EQ(machine->stop(), 0);
}
