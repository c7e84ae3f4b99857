// The system-state reader and the keyboard backlight against a running virtual Mac: what ctl
// changes is what the product reads, and the brightness client's faults make the calls no-ops.
#include <gtest/gtest.h>

#include "BatteryCore/System/KeyboardBacklight.h"
#include "BatteryCore/System/SystemState.h"
#include "Platform/sim/SimKeyboardLight.h"
#include "Platform/sim/SimSystemState.h"
#include "Platform/sim/VirtualMacProcess.h"

using namespace tarvona;

namespace {

// One virtual Mac process is shared across the suite. It starts once in SetUpTestSuite and stops
// in TearDownTestSuite, and each test fails in SetUp if the start failed. Tests change the machine
// through request ops and read it back through the product's readers, so each test also sees state
// left by earlier tests.
struct VirtualMacSystem : ::testing::Test {
    static inline std::optional<VirtualMacProcess> machine;
    static void SetUpTestSuite()
    {
        auto m = VirtualMacProcess::start(TARVONA_BIN_DIR "/tarvona-vmac");
        if (m) machine.emplace(std::move(*m));
    }
    static void TearDownTestSuite() { machine.reset(); }
    void SetUp() override { ASSERT_TRUE(machine) << "the virtual Mac did not start"; }
    // An ASSERT inside a helper only returns from the helper. A failed request is reported, but
    // the calling test carries on.
    static void ok(const json::Json& request)
    {
        auto answer = machine->request(request);
        ASSERT_TRUE(answer) << request.dump() << ": " << answer.error();
    }
    // Returns the machine's system.keyboard state, falling back to an empty Json when state gives
    // nothing.
    static json::Json keyboardState() { return machine->state().value_or(json::Json())["system"]["keyboard"]; }
};

} // namespace

TEST_F(VirtualMacSystem, ReaderSeesWhatTheMachineIsTold)
{
    // The reader wraps the simulated source. Later reads made after each ok request show that
    // every read reflects the machine's current state.
    SimSystemState source(machine->root());
    SystemStateReader reader(source);

    // Out of the box: an open notebook, no external display, its windows.
    SystemState open = reader.read();
    EXPECT_EQ(open.activeDisplays, 1);
    EXPECT_EQ(open.externalDisplays, 0);
    EXPECT_EQ(open.builtInBrightness, 0.75);
    EXPECT_EQ(open.lidClosed, false);
    EXPECT_EQ(WindowList::appsWithWindows(source), (std::set<std::string>{"Finder", "Safari"}));

    // One request changes the lid, the external display count, the thermal level and the wake
    // reason. Thermal level 2 is expected to read as serious.
    ok({{"op", "set-system"}, {"lid", "closed"}, {"external", 1}, {"thermal", 2}, {"wakeReason", "EC.LidOpen"}});
    ok({{"op", "pmset"}, {"args", {"-a", "lowpowermode", "1"}}}); // Low Power Mode is pmset's flag
    ok({{"op", "set-assertions"},
        {"assertions", {{{"pid", 300}, {"process", "/usr/libexec/indexer"}, {"type", "PreventUserIdleSystemSleep"}, {"name", "Indexing"}},
                        {{"pid", 200}, {"process", "/Applications/Player.app/Contents/MacOS/player"}, {"type", "PreventUserIdleDisplaySleep"}, {"name", "Playing"}},
                        {{"pid", 100}, {"type", "PreventSystemSleep"}, {"name", "Backup"}}}}});
    ok({{"op", "set-windows"}, {"windows", {{{"owner", "Editor"}, {"width", 800}, {"height", 600}}, {{"owner", "Small"}, {"width", 100}, {"height", 60}}}}});

    // Fields left unset keep SystemState's defaults, so the closed-lid read must match those
    // defaults exactly, including builtInBrightness.
    SystemState expected;
    expected.activeDisplays = 1;
    expected.externalDisplays = 1;
    expected.lidClosed = true;
    expected.thermalState = SystemState::ThermalLevel::serious;
    expected.lowPowerMode = true;
    expected.lastWakeReason = "EC.LidOpen";
    EXPECT_EQ(reader.read(), expected);
    // Process names become their last path component, and an assertion with no process is named
    // after its pid, as in "pid 100". The expected order differs from the order in which the
    // assertions were set.
    const std::vector<PowerAssertion> assertions = {{200, "player", "PreventUserIdleDisplaySleep", "Playing"},
                                                    {300, "indexer", "PreventUserIdleSystemSleep", "Indexing"},
                                                    {100, "pid 100", "PreventSystemSleep", "Backup"}};
    EXPECT_EQ(reader.assertions(), assertions);
    // Only Editor is expected back, so the 100 by 60 window named Small is not listed.
    EXPECT_EQ(WindowList::appsWithWindows(source), std::set<std::string>{"Editor"});

    // A failing brightness mode makes the reading absent instead of stale. An absent lid reads as
    // unknown rather than open.
    ok({{"op", "set-system"}, {"lid", "open"}, {"brightnessMode", "failing"}});
    EXPECT_EQ(reader.read().builtInBrightness, std::nullopt);
    ok({{"op", "set-system"}, {"lid", "absent"}, {"brightnessMode", "ok"}});
    EXPECT_EQ(reader.read().lidClosed, std::nullopt);
}

TEST_F(VirtualMacSystem, KeyboardLightAndItsClientFaults)
{
    // The lid and keyboard are reset first because the machine is shared with the other tests in
    // the suite.
    ok({{"op", "set-system"}, {"lid", "open"}});
    ok({{"op", "set-keyboard"}, {"brightness", 0.5}, {"auto", false}, {"idleDim", 30}, {"suppressed", false}, {"present", true}});
    {
        KeyboardBacklight light(SimKeyboardLight::make(machine->root()));
        ASSERT_TRUE(light.isAvailable());
        EXPECT_EQ(light.read(), (KeyboardBacklightState{0.5, false, 30, false}));
        // Out-of-range values are clamped before they reach the machine: 1.7 becomes 1.0 and -4
        // becomes 0.
        light.setBrightness(1.7);
        light.setIdleDim(-4);
        EXPECT_EQ(keyboardState()["brightness"], 1.0);
        EXPECT_EQ(keyboardState()["idleDim"], 0.0);
    }
    struct Case {
        const char* fault;
        const char* method;
        bool readable;
    };
    // A wrong or missing level getter makes the whole reading absent, with no call reaching the
    // client. A misshapen idle-dim getter still gives a reading.
    for (const Case c : {Case{"wrong-signature", "brightnessForKeyboard:", false}, Case{"missing", "brightnessForKeyboard:", false},
                         Case{"wrong-signature", "idleDimTimeForKeyboard:", true}}) {
        SCOPED_TRACE(std::string(c.fault) + " " + c.method);
        ok({{"op", "keyboard-fault"}, {"mode", c.fault}, {"method", c.method}});
        KeyboardBacklight light(SimKeyboardLight::make(machine->root()));
        // The call log is sampled after make and before read, so only the calls made by read are
        // compared.
        const auto callsBefore = keyboardState()["calls"].size();
        const auto reading = light.read();
        EXPECT_EQ(reading.has_value(), c.readable);
        if (reading) {
            EXPECT_EQ(reading->idleDimSeconds, 0); // the misshapen getter is not called
        } else {
            EXPECT_EQ(keyboardState()["calls"].size(), callsBefore); // nothing reached the client
        }
    }

    ok({{"op", "keyboard-fault"}, {"mode", "wrong-signature"}, {"method", "setBrightness:forKeyboard:"}});
    // A setter with the wrong signature leaves brightness at the 1.0 set earlier in this test.
    KeyboardBacklight(SimKeyboardLight::make(machine->root())).setBrightness(0.2);
    EXPECT_EQ(keyboardState()["brightness"], 1.0);

    // Without the framework the light is absent. The faults are then cleared and presence is
    // toggled off and back on, which leaves the keyboard present for later tests.
    ok({{"op", "keyboard-fault"}, {"mode", "no-framework"}});
    EXPECT_FALSE(SimKeyboardLight::make(machine->root())->present());
    ok({{"op", "keyboard-fault"}, {"mode", "none"}});
    ok({{"op", "set-keyboard"}, {"present", false}});
    EXPECT_FALSE(KeyboardBacklight(SimKeyboardLight::make(machine->root())).isAvailable());
    ok({{"op", "set-keyboard"}, {"present", true}});
}

TEST_F(VirtualMacSystem, GoneMachineReadsAsUnknown)
{
    // A second machine, separate from the suite's, is stopped after its root is taken. Every
    // reader must then see it as gone: default state, empty lists and no keyboard.
    auto other = VirtualMacProcess::start(TARVONA_BIN_DIR "/tarvona-vmac");
    ASSERT_TRUE(other) << other.error();
    const auto root = other->root();
    SimSystemState source(root);
    other->stop();
    EXPECT_EQ(SystemStateReader(source).read(), SystemState{});
    EXPECT_TRUE(SystemStateReader(source).assertions().empty());
    EXPECT_TRUE(WindowList::appsWithWindows(source).empty());
    EXPECT_FALSE(SimKeyboardLight::make(root)->present());
}
