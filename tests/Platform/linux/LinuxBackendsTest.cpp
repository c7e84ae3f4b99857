// The Linux backends over sysfs trees of real machine kinds (SysfsMachine), with the drivers'
// write rules applied.
#include <gtest/gtest.h>

#include "BatteryCore/Battery/AppleChargeLimit.h"
#include "BatteryCore/Battery/BatteryReader.h"
#include "BatteryCore/Devices/DeviceBatteries.h"
#include "BatteryCore/SMC/SMC.h"
#include "Platform/linux/LinuxBatteryService.h"
#include "Platform/linux/LinuxChargeThreshold.h"
#include "Platform/linux/LinuxHIDDeviceRegistry.h"
#include "Platform/linux/LinuxPowerUIClient.h"
#include "Platform/linux/LinuxSMC.h"
#include "SysfsMachine.h"

using namespace tarvona;
using tarvona::testing::SysfsMachine;

namespace {

BatterySnapshot snapshot(const SysfsMachine& m)
{
    const LinuxBatteryService service(m.root);
    auto s = BatteryReader(service).snapshot(std::nullopt, Date());
    EXPECT_TRUE(s);
    return s.value_or(BatterySnapshot{});
}

// A connection over a transport the test keeps.
std::expected<SMC, SMCError> open(LinuxSMC& transport)
{
    return SMC::open(std::shared_ptr<SMCTransport>(std::shared_ptr<void>(), &transport));
}

} // namespace

TEST(LinuxBattery, PowerInMicrowattsGivesMilliamperes)
{
    SysfsMachine m;
    m.thinkpad();
    // 21.3 W from the battery at 12.5 V.
    m.attr("AC", "online", "0");
    m.attr("BAT0", "status", "Discharging");
    m.attr("BAT0", "power_now", "21300000");
    auto s = snapshot(m);
    EXPECT_EQ(s.percent, 80);
    EXPECT_EQ(s.amperage, -1704);
    EXPECT_EQ(s.batteryPower, -21300);
    EXPECT_EQ(s.systemWatts(), 21.3);
    EXPECT_EQ(s.designCapacity, 57020000 / 11520);
    EXPECT_EQ(s.remainingCapacity, 3600);
    EXPECT_EQ(s.timeToEmpty, 3600 * 60 / 1704);
    EXPECT_EQ(s.cycleCount, 212);

    // Charging at the same power: 900 mAh to go at 1704 mA.
    m.attr("AC", "online", "1");
    m.attr("BAT0", "status", "Charging");
    s = snapshot(m);
    EXPECT_EQ(s.amperage, 1704);
    EXPECT_EQ(s.timeToFull, 900 * 60 / 1704);
    EXPECT_TRUE(s.externalConnected);
}

TEST(LinuxBattery, TheRatedOnlineAdapterIsDescribed)
{
    struct Case {
        const char* machine;
        std::optional<int64_t> watts;
        const char* description;
        size_t profiles;
    };
    for (const Case& c : {Case{"hp", 65, "USB PD (ucsi-source-psy-USBC000:001)", 1}, Case{"apple", 70, "macsmc-ac", 0},
                          Case{"thinkpad", std::nullopt, "AC", 0}}) {
        SysfsMachine m;
        const std::string kind = c.machine;
        if (kind == "hp") m.hpUsbC();
        if (kind == "apple") m.appleSilicon();
        if (kind == "thinkpad") m.thinkpad();
        const auto s = snapshot(m);
        EXPECT_TRUE(s.externalConnected) << kind;
        ASSERT_TRUE(s.adapter) << kind;
        EXPECT_EQ(s.adapter->description, c.description) << kind;
        EXPECT_EQ(s.adapter->profiles.size(), c.profiles) << kind;
        EXPECT_EQ(s.adapter->watts, c.watts) << kind;
    }
    // A programmable PD source (online 2) alone is external power.
    SysfsMachine m;
    m.hpUsbC();
    m.attr("ACAD", "online", "0");
    EXPECT_TRUE(snapshot(m).externalConnected);
    m.attr("ucsi-source-psy-USBC000:001", "online", "0");
    EXPECT_FALSE(snapshot(m).externalConnected);
}

TEST(LinuxBattery, TwoBatteriesReadAsOnePack)
{
    SysfsMachine m;
    m.dualBattery();
    const auto s = snapshot(m);
    // 2250 + 2062 of 4500 + 2062 mAh.
    EXPECT_EQ(s.percent, 66);
    EXPECT_EQ(s.fullChargeCapacity, 4500 + 2062);
    EXPECT_EQ(s.remainingCapacity, 2250 + 2062);
    EXPECT_EQ(s.amperage, -480); // BAT1 idles
    EXPECT_FALSE(s.externalConnected);
    // Removed (present=0), the external battery no longer counts.
    m.attr("BAT1", "present", "0");
    EXPECT_EQ(snapshot(m).percent, 80);
}

TEST(LinuxBattery, NoSystemBatteryIsNoBattery)
{
    SysfsMachine m;
    m.desktopWithPeripherals();
    EXPECT_TRUE(LinuxBatteryService(m.root).properties().error().noBattery);
}

TEST(LinuxPeripherals, SwitchedOffDevicesAreLeftOutAndNamelessOnesNamedByKind)
{
    SysfsMachine m;
    m.desktopWithPeripherals();
    const LinuxHIDDeviceRegistry registry(m.root);
    const auto devices = DeviceBatteries::readHID(registry);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].name, "MX Master 3");
    EXPECT_EQ(devices[0].percent, 55);
    EXPECT_EQ(devices[1].name, "Game controller");
    EXPECT_EQ(devices[1].percent, 70);

    EXPECT_EQ(LinuxHIDDeviceRegistry::deviceName("sony_controller_battery_00:11", std::nullopt), "Game controller");
    EXPECT_EQ(LinuxHIDDeviceRegistry::deviceName("hid-xx-battery", std::nullopt), "Wireless device");
    EXPECT_EQ(LinuxHIDDeviceRegistry::deviceName("hid-xx-battery", std::string("K380")), "K380");
}

TEST(LinuxThreshold, ReadBackDecidesWhatIsHeld)
{
    using K = LinuxChargeThreshold::Failure::Kind;
    struct Case {
        const char* machine;
        int64_t ask;
        std::optional<K> failure;
        std::optional<int64_t> kept; // notHeld: what the driver kept
        const char* endAfter;
        const char* startAfter;
    };
    const Case cases[] = {
        {"thinkpad", 80, std::nullopt, std::nullopt, "80", "75"},
        {"thinkpad", 70, std::nullopt, std::nullopt, "70", "65"}, // start lowered first
        {"apple", 80, std::nullopt, std::nullopt, "80", "<missing>"},
        {"apple", 85, K::notHeld, 80, "100", "<missing>"}, // rounded to 80: put back
        {"asus", 80, std::nullopt, std::nullopt, "80", "<missing>"},
        {"asus", 85, K::refused, std::nullopt, "100", "<missing>"},
        {"dell", 80, std::nullopt, std::nullopt, "80", "50"},
    };
    for (const Case& c : cases) {
        SysfsMachine m;
        const std::string kind = c.machine;
        const std::string bat = kind == "apple" ? "macsmc-battery" : "BAT0";
        if (kind == "thinkpad") m.thinkpad();
        if (kind == "apple") m.appleSilicon();
        if (kind == "asus") m.asus();
        if (kind == "dell") m.dell();
        LinuxChargeThreshold t(m.root, m.writer());
        const auto r = t.hold(c.ask);
        SCOPED_TRACE(kind + " " + std::to_string(c.ask));
        if (c.failure) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().kind, *c.failure);
            EXPECT_EQ(r.error().kept, c.kept);
            EXPECT_FALSE(t.inForce());
        } else {
            ASSERT_TRUE(r) << r.error().description();
            EXPECT_EQ(t.inForce(), c.ask);
        }
        EXPECT_EQ(m.read(bat, "charge_control_end_threshold"), c.endAfter);
        EXPECT_EQ(m.read(bat, "charge_control_start_threshold"), c.startAfter);
    }
}

TEST(LinuxThreshold, DellAppliesThresholdsOnlyInCustom)
{
    SysfsMachine m;
    m.dell();
    LinuxChargeThreshold t(m.root, m.writer());
    EXPECT_EQ(t.end(), 90);
    EXPECT_FALSE(t.inForce()); // Standard charging ignores the thresholds
    ASSERT_TRUE(t.hold(80));
    EXPECT_EQ(m.read("BAT0", "charge_types"), "Trickle Standard Adaptive Fast [Custom]");
    ASSERT_TRUE(t.release());
    EXPECT_EQ(m.read("BAT0", "charge_types"), "Trickle [Standard] Adaptive Fast Custom");
    EXPECT_EQ(m.read("BAT0", "charge_control_end_threshold"), "100");
    EXPECT_FALSE(t.inForce());
}

TEST(LinuxThreshold, BothBatteriesOfAPackAndWritesThatNeedRoot)
{
    SysfsMachine m;
    m.dualBattery();
    LinuxChargeThreshold t(m.root, m.writer());
    ASSERT_TRUE(t.hold(60));
    EXPECT_EQ(m.read("BAT0", "charge_control_end_threshold"), "60");
    EXPECT_EQ(m.read("BAT1", "charge_control_end_threshold"), "60");

    m.writeErrno = EACCES;
    const auto r = t.hold(80);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, LinuxChargeThreshold::Failure::Kind::notPermitted);
    EXPECT_EQ(r.error().description(), "writing charge_control_end_threshold requires root");
}

TEST(LinuxThreshold, ChargeLimitClientReportsOnlyWhatTheKernelHolds)
{
    SysfsMachine m;
    EXPECT_FALSE(LinuxPowerUIClient::open(m.root, m.writer()));
    m.appleSilicon();
    auto client = LinuxPowerUIClient::open(m.root, m.writer());
    ASSERT_TRUE(client);
    EXPECT_EQ(AppleChargeLimit::read(client.get()), (AppleChargeLimit::State{false, 80}));
    EXPECT_TRUE(AppleChargeLimit::hold(client.get(), 80));
    EXPECT_EQ(AppleChargeLimit::read(client.get()), (AppleChargeLimit::State{true, 80}));
    EXPECT_TRUE(AppleChargeLimit::release(client.get()));
    // 85 cannot be held here: a failure, the limit back off, and why.
    EXPECT_FALSE(AppleChargeLimit::hold(client.get(), 85));
    EXPECT_EQ(m.read("macsmc-battery", "charge_control_end_threshold"), "100");
    ASSERT_TRUE(client->lastFailure());
    EXPECT_EQ(client->lastFailure()->description(),
              "the driver keeps charge_control_end_threshold at 80% when asked for 85%");
}

TEST(LinuxChargeBehaviour, TheCutFollowsWhatTheDriverOffers)
{
    struct Case {
        const char* machine;
        bool refuseForceDischarge;
        LinuxSMC::CutKind before, after; // after one cut
        const char* written;             // charge_behaviour after the cut, or nullptr: no CHIE
    };
    const Case cases[] = {
        {"thinkpad", false, LinuxSMC::CutKind::discharge, LinuxSMC::CutKind::discharge, "auto inhibit-charge [force-discharge]"},
        {"thinkpad", true, LinuxSMC::CutKind::discharge, LinuxSMC::CutKind::hold, "auto [inhibit-charge] force-discharge"},
        {"asus", false, LinuxSMC::CutKind::hold, LinuxSMC::CutKind::hold, "auto [inhibit-charge]"},
        {"hp", false, LinuxSMC::CutKind::none, LinuxSMC::CutKind::none, nullptr},
    };
    for (const Case& c : cases) {
        SysfsMachine m;
        const std::string kind = c.machine;
        SCOPED_TRACE(kind);
        if (kind == "thinkpad") m.thinkpad();
        if (kind == "asus") m.asus();
        if (kind == "hp") m.hpUsbC();
        m.refuseForceDischarge = c.refuseForceDischarge;
        LinuxSMC linux(m.root, m.writer());
        auto smc = open(linux);
        ASSERT_TRUE(smc);
        EXPECT_EQ(linux.cutKind(), c.before);
        const auto cut = smc->write("CHIE", std::vector<uint8_t>{0x08});
        EXPECT_EQ(linux.cutKind(), c.after);
        if (!c.written) {
            EXPECT_EQ(cut.error(), SMCError::keyNotFound("CHIE"));
            continue;
        }
        ASSERT_TRUE(cut);
        EXPECT_EQ(m.read("BAT0", "charge_behaviour"), c.written);
        EXPECT_EQ(smc->read("CHIE")->bytes, std::vector<uint8_t>{0x08});
        ASSERT_TRUE(smc->write("CHIE", std::vector<uint8_t>{0x00}));
        EXPECT_EQ(smc->read("CHIE")->bytes, std::vector<uint8_t>{0x00});
        EXPECT_EQ(smc->read("ACLC").error(), SMCError::keyNotFound("ACLC"));
    }
}

TEST(LinuxChargeBehaviour, BothBatteriesSwitchAndAnyAdapterCounts)
{
    SysfsMachine m;
    m.dualBattery();
    LinuxSMC linux(m.root, m.writer());
    auto smc = open(linux);
    ASSERT_TRUE(smc);
    ASSERT_TRUE(smc->write("CHIE", std::vector<uint8_t>{0x08}));
    EXPECT_EQ(m.read("BAT1", "charge_behaviour"), "auto inhibit-charge [force-discharge]");
    EXPECT_EQ(smc->read("AC-W")->bytes, std::vector<uint8_t>{0xFF});
    m.attr("AC", "online", "1");
    EXPECT_EQ(smc->read("AC-W")->bytes, std::vector<uint8_t>{0x01});

    SysfsMachine hp;
    hp.hpUsbC();
    hp.attr("ACAD", "online", "0"); // only the PD source (online 2) supplies power
    LinuxSMC hpSMC(hp.root);
    auto hpKeys = open(hpSMC);
    EXPECT_EQ(hpKeys->read("AC-W")->bytes, std::vector<uint8_t>{0x01});
    const uint8_t auto0 = 0;
    EXPECT_EQ(smc->write("AC-W", std::span(&auto0, 1)).error().kind, SMCError::Case::smcResult);
}

TEST(LinuxChargeBehaviour, BatteryTemperatureOnlyFromTheBatterysOwnSensors)
{
    SysfsMachine m;
    m.thinkpad(); // ACPI batteries have no temp
    m.file("sys/class/thermal/thermal_zone0/type", "x86_pkg_temp");
    m.file("sys/class/thermal/thermal_zone0/temp", "65000");
    {
        LinuxSMC linux(m.root);
        EXPECT_FALSE(open(linux)->batteryTemperature());
        EXPECT_FALSE(snapshot(m).temperature);
    }
    m.file("sys/class/thermal/thermal_zone1/type", "battery");
    m.file("sys/class/thermal/thermal_zone1/temp", "31000");
    m.file("sys/class/hwmon/hwmon3/name", "BAT0");
    m.file("sys/class/hwmon/hwmon3/temp1_input", "33500");
    {
        LinuxSMC linux(m.root);
        EXPECT_EQ(open(linux)->batteryTemperature(), 33.5); // the hotter battery sensor
        EXPECT_EQ(snapshot(m).temperature, 33.5);
    }
    m.attr("BAT0", "temp", "305"); // the battery's own wins
    LinuxSMC linux(m.root);
    EXPECT_EQ(open(linux)->batteryTemperature(), 30.5);
    EXPECT_EQ(snapshot(m).temperature, 30.5);
}
