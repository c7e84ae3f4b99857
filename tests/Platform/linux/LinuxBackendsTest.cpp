// The Linux backends over fake power_supply trees.
#include <gtest/gtest.h>

#include <fstream>

#include "BatteryCore/Battery/BatteryReader.h"
#include "BatteryCore/SMC/SMC.h"
#include "Platform/linux/LinuxBatteryService.h"
#include "Platform/linux/LinuxPowerUIClient.h"
#include "Platform/linux/LinuxSMC.h"

using namespace tarvona;

namespace {

struct FakeSysfs : ::testing::Test {
    std::filesystem::path root;
    void SetUp() override
    {
        char pattern[] = "/tmp/tarvona-sysfs-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern));
        root = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(root); }
    void attr(const std::string& supply, const std::string& name, const std::string& value)
    {
        const auto dir = root / "sys/class/power_supply" / supply;
        std::filesystem::create_directories(dir);
        std::ofstream(dir / name) << value << "\n";
    }
    std::string read(const std::string& supply, const std::string& name)
    {
        std::ifstream f(root / "sys/class/power_supply" / supply / name);
        std::string s;
        std::getline(f, s);
        return s;
    }
    // A discharging notebook battery reporting charge in µAh, and a mains adapter.
    void notebook(bool online)
    {
        attr("AC", "type", "Mains");
        attr("AC", "online", online ? "1" : "0");
        attr("BAT0", "type", "Battery");
        attr("BAT0", "status", online ? "Charging" : "Discharging");
        attr("BAT0", "capacity", "64");
        attr("BAT0", "charge_full_design", "5000000");
        attr("BAT0", "charge_full", "4500000");
        attr("BAT0", "charge_now", "2880000");
        attr("BAT0", "voltage_now", "12000000");
        attr("BAT0", "current_now", "1500000");
        attr("BAT0", "cycle_count", "87");
        attr("BAT0", "temp", "305");
        attr("BAT0", "charge_behaviour", "[auto] inhibit-charge force-discharge");
        attr("BAT0", "charge_control_end_threshold", "100");
        // A mouse's battery must not be taken for the system's.
        attr("AAA_mouse", "type", "Battery");
        attr("AAA_mouse", "scope", "Device");
        attr("AAA_mouse", "capacity", "12");
    }
};

} // namespace

TEST_F(FakeSysfs, BatteryServiceMapsIntoTheSameKeys)
{
    const LinuxBatteryService service(root);
    EXPECT_TRUE(service.properties().error().noBattery);

    notebook(false);
    const auto snap = BatteryReader(service).snapshot(std::nullopt, Date());
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->percent, 64);
    EXPECT_FALSE(snap->externalConnected);
    EXPECT_EQ(snap->designCapacity, 5000);
    EXPECT_EQ(snap->fullChargeCapacity, 4500);
    EXPECT_EQ(snap->remainingCapacity, 2880);
    EXPECT_EQ(snap->cycleCount, 87);
    EXPECT_EQ(snap->voltage, 12000);
    EXPECT_EQ(snap->amperage, -1500); // the status gives the sign
    EXPECT_EQ(snap->temperature, 30.5);
    EXPECT_EQ(snap->timeToEmpty, 2880 * 60 / 1500);
    EXPECT_FALSE(snap->timeToFull);
    EXPECT_EQ(snap->systemWatts(), 18.0);
    EXPECT_EQ(snap->health(), 0.9);
    EXPECT_FALSE(snap->adapter);

    // Energy-reporting batteries are converted over the design voltage; a USB-PD source gives the adapter.
    attr("BAT0", "status", "Charging");
    for (const char* a : {"charge_full_design", "charge_full", "charge_now"}) std::filesystem::remove(root / "sys/class/power_supply/BAT0" / a);
    attr("BAT0", "voltage_min_design", "11400000");
    attr("BAT0", "energy_full_design", "57000000");
    attr("ucsi-source-psy-USBC000:001", "type", "USB");
    attr("ucsi-source-psy-USBC000:001", "online", "1");
    attr("ucsi-source-psy-USBC000:001", "voltage_max", "20000000");
    attr("ucsi-source-psy-USBC000:001", "current_max", "3250000");
    const auto charging = BatteryReader(service).snapshot(std::nullopt, Date());
    ASSERT_TRUE(charging);
    EXPECT_EQ(charging->designCapacity, 5000);
    EXPECT_EQ(charging->amperage, 1500);
    EXPECT_TRUE(charging->externalConnected);
    ASSERT_TRUE(charging->adapter);
    EXPECT_EQ(charging->adapter->watts, 65);
    EXPECT_EQ(charging->adapter->profiles, (std::vector<AdapterInfo::PDProfile>{{20000, 3250}}));
}

TEST_F(FakeSysfs, SMCTransportMapsChargeBehaviour)
{
    notebook(true);
    LinuxSMC linux(root);
    csmc_set_transport(linux.transport());
    {
        auto smc = SMC::open();
        ASSERT_TRUE(smc);
        EXPECT_EQ(*smc->keyCount(), 4);
        EXPECT_EQ(smc->allKeys()->size(), 4u);
        EXPECT_EQ(smc->read("CHIE")->bytes, std::vector<uint8_t>{0x00});
        EXPECT_EQ(smc->read("AC-W")->bytes, std::vector<uint8_t>{0x01});
        EXPECT_EQ(smc->batteryTemperature(), 30.5);
        EXPECT_EQ(smc->read("ACLC").error(), SMCError::keyNotFound("ACLC"));

        ASSERT_TRUE(smc->write("CHIE", std::vector<uint8_t>{0x08}));
        EXPECT_EQ(read("BAT0", "charge_behaviour"), "force-discharge");
        attr("BAT0", "charge_behaviour", "auto inhibit-charge [force-discharge]");
        EXPECT_EQ(smc->read("CHIE")->bytes, std::vector<uint8_t>{0x08});
        ASSERT_TRUE(smc->write("CHIE", std::vector<uint8_t>{0x00}));
        EXPECT_EQ(read("BAT0", "charge_behaviour"), "auto");
        EXPECT_EQ(smc->write("CHIE", std::vector<uint8_t>{0x02}).error(), SMCError::smcResult("CHIE", 0x89));
        EXPECT_EQ(smc->write("AC-W", std::vector<uint8_t>{0x00}).error(), SMCError::smcResult("AC-W", 0x86));

        attr("AC", "online", "0");
        EXPECT_EQ(smc->read("AC-W")->bytes, std::vector<uint8_t>{0xFF});
    }
    csmc_set_transport(nullptr);
}

TEST_F(FakeSysfs, ChargeLimitClientUsesTheThreshold)
{
    EXPECT_FALSE(LinuxPowerUIClient::make(root));
    notebook(true);
    auto client = LinuxPowerUIClient::make(root);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->isMCLCurrentlyEnabled(), 0u);
    ASSERT_TRUE(client->setMCLLimit(85));
    EXPECT_EQ(read("BAT0", "charge_control_end_threshold"), "100"); // still off
    ASSERT_TRUE(client->enableMCL());
    EXPECT_EQ(read("BAT0", "charge_control_end_threshold"), "85");
    EXPECT_EQ(client->isMCLCurrentlyEnabled(), 1u);
    EXPECT_EQ(client->getMCLLimit(), 85);
    ASSERT_TRUE(client->disableMCL());
    EXPECT_EQ(read("BAT0", "charge_control_end_threshold"), "100");
    attr("BAT0", "charge_control_end_threshold", "garbage");
    EXPECT_FALSE(client->isMCLCurrentlyEnabled());
}
