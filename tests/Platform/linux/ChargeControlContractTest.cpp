// One contract for the charge-control backends: the adapter switch through the csmc transport
// and the system's charge-limit client behave alike on the fakes, the virtual Mac and a Linux
// sysfs tree (a ThinkPad, with its driver's write rules).
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "BatteryCore/Battery/AppleChargeLimit.h"
#include "BatteryCore/SMC/SMC.h"
#include "Platform/fake/FakePowerUIClient.h"
#include "Platform/fake/FakeSMC.h"
#include "Platform/linux/LinuxPowerUIClient.h"
#include "Platform/linux/LinuxSMC.h"
#include "Platform/sim/VirtualMacPowerUIClient.h"
#include "Platform/sim/VirtualMacProcess.h"
#include "Platform/sim/VirtualMacSMC.h"
#include "SysfsMachine.h"

using namespace tarvona;

namespace {

// Each backend installs its transport for the test's life and makes a charge-limit client.
struct FakeBackend {
    std::shared_ptr<FakeSMC> transport = std::make_shared<FakeSMC>();
    FakePowerUIClient client;
    std::string problem;
    FakeBackend()
    {
        transport->addChargeControlKeys();
        SMCKeyTable::Key chie = *transport->table.find(SMCKeyTable::code("CHIE"));
        chie.accepted = {{0x00}, {0x08}}; // as the controller takes it
        transport->table.set("CHIE", chie);
    }
    PowerUIClient* limitClient() { return &client; }
};

struct VirtualMacBackend {
    std::optional<VirtualMacProcess> machine;
    std::shared_ptr<SMCTransport> transport;
    std::unique_ptr<PowerUIClient> client;
    std::string problem;
    VirtualMacBackend()
    {
        auto m = VirtualMacProcess::start(TARVONA_BIN_DIR "/tarvona-vmac", {"--percent", "60"});
        if (!m) {
            problem = m.error();
            return;
        }
        machine.emplace(std::move(*m));
        transport = std::make_shared<VirtualMacSMC>(machine->root());
        client = VirtualMacPowerUIClient::make(machine->root());
    }
    PowerUIClient* limitClient() { return client.get(); }
};

struct LinuxTreeBackend {
    tarvona::testing::SysfsMachine tree;
    std::shared_ptr<SMCTransport> transport;
    std::unique_ptr<PowerUIClient> client;
    std::string problem;
    LinuxTreeBackend()
    {
        tree.thinkpad();
        tree.attr("BAT0", "charge_control_start_threshold", "0");
        tree.attr("BAT0", "charge_control_end_threshold", "100");
        transport = std::make_shared<LinuxSMC>(tree.root, tree.writer());
        client = LinuxPowerUIClient::make(tree.root, tree.writer());
    }
    PowerUIClient* limitClient() { return client.get(); }
};

template <class Backend>
struct ChargeControlContract : ::testing::Test {
    Backend backend;
    void SetUp() override { ASSERT_TRUE(backend.problem.empty()) << backend.problem; }
};

using Backends = ::testing::Types<FakeBackend, VirtualMacBackend, LinuxTreeBackend>;
TYPED_TEST_SUITE(ChargeControlContract, Backends);

} // namespace

TYPED_TEST(ChargeControlContract, TheAdapterSwitchReadsBackWhatWasWritten)
{
    auto smc = SMC::open(this->backend.transport);
    ASSERT_TRUE(smc);
    EXPECT_EQ(smc->read("CHIE")->bytes, std::vector<uint8_t>{0x00});
    ASSERT_TRUE(smc->write("CHIE", std::vector<uint8_t>{0x08}));
    EXPECT_EQ(smc->read("CHIE")->bytes, std::vector<uint8_t>{0x08});
    ASSERT_TRUE(smc->write("CHIE", std::vector<uint8_t>{0x00}));
    EXPECT_EQ(smc->read("CHIE")->bytes, std::vector<uint8_t>{0x00});
    EXPECT_EQ(smc->write("CHIE", std::vector<uint8_t>{0x02}).error(), SMCError::smcResult("CHIE", 0x89));
    // Plugged in: the adapter is present.
    auto acw = smc->read("AC-W");
    ASSERT_TRUE(acw);
    EXPECT_NE(acw->bytes.at(0), 0xFF);
}

TYPED_TEST(ChargeControlContract, TheSystemLimitHoldsAStepAndReleases)
{
    PowerUIClient* client = this->backend.limitClient();
    ASSERT_TRUE(client);
    EXPECT_FALSE(AppleChargeLimit::hold(client, 87)); // not a step
    ASSERT_TRUE(AppleChargeLimit::hold(client, 80));
    EXPECT_EQ(AppleChargeLimit::read(client), (AppleChargeLimit::State{true, 80}));
    ASSERT_TRUE(AppleChargeLimit::hold(client, 90));
    EXPECT_EQ(AppleChargeLimit::read(client), (AppleChargeLimit::State{true, 90}));
    ASSERT_TRUE(AppleChargeLimit::release(client));
    auto s = AppleChargeLimit::read(client);
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->enabled);
}
