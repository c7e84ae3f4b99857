// One contract for the daemon's charge-control backends: the charge switch and the built-in
// limit behave alike on the fakes, the virtual Mac and a Linux sysfs tree (a ThinkPad, with its
// driver's write rules).
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "Platform/fake/FakeChargeControl.h"
#include "Platform/fake/FakeSMC.h"
#include "Platform/linux/LinuxBuiltInLimit.h"
#include "Platform/linux/LinuxChargeSwitch.h"
#include "Platform/sim/SMCChargeControl.h"
#include "Platform/sim/VirtualMacBuiltInLimit.h"
#include "Platform/sim/VirtualMacProcess.h"
#include "Platform/sim/VirtualMacSMC.h"
#include "SysfsMachine.h"

using namespace tarvona;

namespace {

// Each backend makes a charge switch and a built-in limit of its kind, plugged in.
struct FakeBackend {
    // The fake backend opens its switch over an in-memory SMC given the charge-control keys, and
    // leaves problem empty.
    std::unique_ptr<ChargeSwitch> chargeSwitch;
    FakeBuiltInLimit builtIn;
    std::string problem;
    FakeBackend()
    {
        auto smc = std::make_shared<FakeSMC>();
        smc->addChargeControlKeys();
        chargeSwitch = std::move(*SMCChargeControl::open(smc));
    }
    BuiltInLimit& limit() { return builtIn; }
};

struct VirtualMacBackend {
    std::optional<VirtualMacProcess> machine;
    std::unique_ptr<ChargeSwitch> chargeSwitch;
    std::unique_ptr<BuiltInLimit> builtIn;
    std::string problem;
    VirtualMacBackend()
    {
        // The virtual Mac runs as a separate process started at 60 percent; if it or the SMC open
        // fails, problem holds the reason and the switch and limit stay null.
        auto m = VirtualMacProcess::start(TARVONA_BIN_DIR "/tarvona-vmac", {"--percent", "60"});
        if (!m) {
            problem = m.error();
            return;
        }
        machine.emplace(std::move(*m));
        auto opened = SMCChargeControl::open(std::make_shared<VirtualMacSMC>(machine->root()));
        if (!opened) {
            problem = opened.error().description();
            return;
        }
        chargeSwitch = std::move(*opened);
        // The built-in limit reaches the same running machine through its root folder.
        builtIn = std::make_unique<VirtualMacBuiltInLimit>(Folders::virtualMac(machine->root()));
    }
    BuiltInLimit& limit() { return *builtIn; }
};

struct LinuxTreeBackend {
    tarvona::testing::SysfsMachine tree;
    std::unique_ptr<ChargeSwitch> chargeSwitch;
    std::unique_ptr<BuiltInLimit> builtIn;
    std::string problem;
    LinuxTreeBackend()
    {
        // Both thresholds are rewritten to 0 and 100 before the backends are built, replacing the
        // tree's own 75/80.
        tree.thinkpad();
        tree.attr("BAT0", "charge_control_start_threshold", "0");
        tree.attr("BAT0", "charge_control_end_threshold", "100");
        // Both backends write through the tree's writer, so the ThinkPad driver's rules apply and
        // a refused word or number fails the call.
        chargeSwitch = std::make_unique<LinuxChargeSwitch>(tree.root, tree.writer());
        builtIn = std::make_unique<LinuxBuiltInLimit>(tree.root, tree.root / "var/lib/tarvona", tree.writer());
    }
    BuiltInLimit& limit() { return *builtIn; }
};

template <class Backend>
struct ChargeControlContract : ::testing::Test {
    Backend backend;
    // A backend that could not be built fails every test here with its reason, before any test
    // dereferences its null switch or limit.
    void SetUp() override { ASSERT_TRUE(backend.problem.empty()) << backend.problem; }
};

using Backends = ::testing::Types<FakeBackend, VirtualMacBackend, LinuxTreeBackend>;
// Each typed test below runs once for each of the three backends.
TYPED_TEST_SUITE(ChargeControlContract, Backends);

} // namespace

TYPED_TEST(ChargeControlContract, TheSwitchReadsBackWhatWasWritten)
{
    ChargeSwitch& sw = *this->backend.chargeSwitch;
    // Every backend starts offering the discharge cut, with charging not cut.
    EXPECT_EQ(sw.cut(), ChargeSwitch::Cut::discharge);
    EXPECT_EQ(sw.isCut(), false);
    ASSERT_TRUE(sw.set(true));
    EXPECT_EQ(sw.isCut(), true);
    EXPECT_EQ(sw.adapterPresent(), true); // plugged in, though the battery no longer charges
    ASSERT_TRUE(sw.set(false));
    EXPECT_EQ(sw.isCut(), false);
}

TYPED_TEST(ChargeControlContract, TheBuiltInLimitHoldsAStepAndLiftsIt)
{
    BuiltInLimit& limit = this->backend.limit();
    ASSERT_TRUE(limit.hold(80));
    EXPECT_EQ(limit.held(), 80);
    // Holding a new step replaces the last one without a release in between.
    ASSERT_TRUE(limit.hold(90));
    EXPECT_EQ(limit.held(), 90);
    ASSERT_TRUE(limit.release());
    EXPECT_EQ(limit.held(), std::nullopt);
}
