// The Linux backends over sysfs trees of real machine kinds (SysfsMachine), with the drivers'
// write rules applied.
#include <gtest/gtest.h>

#include "BatteryCore/Battery/BatteryReader.h"
#include "BatteryCore/Devices/DeviceBatteries.h"
#include "Platform/linux/LinuxBatteryService.h"
#include "Platform/linux/LinuxChargeThreshold.h"
#include "Platform/linux/LinuxHIDDeviceRegistry.h"
#include "Platform/linux/LinuxBuiltInLimit.h"
#include "Platform/linux/LinuxChargeSwitch.h"
#include "SysfsMachine.h"

using namespace tarvona;
using tarvona::testing::SysfsMachine;

namespace {

// Builds a fresh service over the tree for each snapshot; a failed read is recorded as a test
// failure and a default snapshot returned so the caller's checks still run.
BatterySnapshot snapshot(const SysfsMachine& m)
{
    const LinuxBatteryService service(m.root);
    auto s = BatteryReader(service).snapshot(std::nullopt, Date());
    EXPECT_TRUE(s);
    return s.value_or(BatterySnapshot{});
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
    // 21300 mW at 12.5 V gives 1704 mA, negative while discharging; batteryPower keeps the
    // milliwatts with the same sign.
    EXPECT_EQ(s.amperage, -1704);
    EXPECT_EQ(s.batteryPower, -21300);
    EXPECT_EQ(s.systemWatts(), 21.3);
    // The design figure is converted by dividing by 11520: 57020000 / 11520 is 4949 in integer
    // arithmetic.
    EXPECT_EQ(s.designCapacity, 57020000 / 11520);
    EXPECT_EQ(s.remainingCapacity, 3600);
    // Minutes to empty are 3600 mAh over 1704 mA: 216000 / 1704 truncates to 126.
    EXPECT_EQ(s.timeToEmpty, 3600 * 60 / 1704);
    EXPECT_EQ(s.cycleCount, 212);

    // Charging at the same power: 900 mAh to go at 1704 mA.
    m.attr("AC", "online", "1");
    m.attr("BAT0", "status", "Charging");
    s = snapshot(m);
    EXPECT_EQ(s.amperage, 1704);
    // 54000 / 1704 truncates to 31 minutes.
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
        bool mains; // the machine's own adapter: no USB charger to judge
    };
    // The HP rates its USB PD source at 65 W with one profile; the Apple's own macsmc-ac is mains
    // at 70 W; the ThinkPad's AC gives no wattage at all.
    for (const Case& c : {Case{"hp", 65, "USB PD (ucsi-source-psy-USBC000:001)", 1, false}, Case{"apple", 70, "macsmc-ac", 0, true},
                          Case{"thinkpad", std::nullopt, "AC", 0, true}}) {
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
        EXPECT_EQ(s.adapter->isMains, c.mains) << kind;
    }
    // A programmable PD source (online 2) alone is external power.
    SysfsMachine m;
    m.hpUsbC();
    // With ACAD off, only the PD source is online, and that alone counts; taking it offline too
    // leaves no external power.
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
    // With BAT1 absent the pack is BAT0 alone, expected at 80 percent.
    EXPECT_EQ(snapshot(m).percent, 80);
}

TEST(LinuxBattery, NoSystemBatteryIsNoBattery)
{
    SysfsMachine m;
    m.desktopWithPeripherals();
    // A tree with only peripheral batteries makes read() fail with noBattery set rather than give
    // a snapshot.
    EXPECT_TRUE(LinuxBatteryService(m.root).read().error().noBattery);
}

TEST(LinuxPeripherals, SwitchedOffDevicesAreLeftOutAndNamelessOnesNamedByKind)
{
    SysfsMachine m;
    m.desktopWithPeripherals();
    const LinuxHIDDeviceRegistry registry(m.root);
    const auto devices = DeviceBatteries::readHID(registry);
    // Of the desktop's peripherals two are expected; the switched-off one is dropped.
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].name, "MX Master 3");
    EXPECT_EQ(devices[0].percent, 55);
    EXPECT_EQ(devices[1].name, "Game controller");
    EXPECT_EQ(devices[1].percent, 70);

    // Without a model name, a Sony controller supply is named Game controller and any other hid
    // battery Wireless device; a given model name is used as it is.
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
    // The ThinkPad tree starts at 75/80 and its driver needs start below end, so asking 80 keeps
    // start at 75 while 70 needs start lowered to 65 before the end is written; the Apple and Asus
    // trees have no start file, expected as <missing>.
    const Case cases[] = {
        {"thinkpad", 80, std::nullopt, std::nullopt, "80", "75"},
        {"thinkpad", 70, std::nullopt, std::nullopt, "70", "65"}, // start lowered first
        {"apple", 80, std::nullopt, std::nullopt, "80", "<missing>"},
        {"apple", 85, K::notHeld, 80, "100", "<missing>"}, // rounded to 80: put back
        {"asus", 80, std::nullopt, std::nullopt, "80", "<missing>"},
        {"asus", 85, K::refused, std::nullopt, "100", "<missing>"},
        {"dell", 80, std::nullopt, std::nullopt, "80", "50"},
    };
    // The Apple driver keeps 85 as 80, which the read-back reports as notHeld with kept 80; the
    // Asus driver refuses 85 outright; in both the end is left at 100; Dell's 80 comes with start
    // 50, the lowest its rule allows.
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
        // A failure leaves no limit in force; a success reports exactly the step asked for.
        if (c.failure) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().kind, *c.failure);
            EXPECT_EQ(r.error().kept, c.kept);
            EXPECT_FALSE(t.inForce());
        } else {
            ASSERT_TRUE(r) << r.error().description();
            EXPECT_EQ(t.inForce(), c.ask);
        }
        // Checked for every case, so a refused or rounded step must leave the files exactly as
        // listed.
        EXPECT_EQ(m.read(bat, "charge_control_end_threshold"), c.endAfter);
        EXPECT_EQ(m.read(bat, "charge_control_start_threshold"), c.startAfter);
    }
}

TEST(LinuxThreshold, DellAppliesThresholdsOnlyInCustom)
{
    SysfsMachine m;
    m.dell();
    LinuxChargeThreshold t(m.root, m.writer());
    // The Dell tree carries end 90 but charges in Standard mode, so no threshold counts as in
    // force.
    EXPECT_EQ(t.end(), 90);
    EXPECT_FALSE(t.inForce()); // Standard charging ignores the thresholds
    ASSERT_TRUE(t.hold(80));
    // Holding selects Custom in charge_types, shown with the chosen word bracketed; release goes
    // back to Standard and lifts end to 100.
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
    // One hold writes the end threshold of both batteries of the pack.
    ASSERT_TRUE(t.hold(60));
    EXPECT_EQ(m.read("BAT0", "charge_control_end_threshold"), "60");
    EXPECT_EQ(m.read("BAT1", "charge_control_end_threshold"), "60");

    // With every write failing EACCES the hold reports notPermitted, naming the attribute in its
    // message.
    m.writeErrno = EACCES;
    const auto r = t.hold(80);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, LinuxChargeThreshold::Failure::Kind::notPermitted);
    EXPECT_EQ(r.error().description(), "writing charge_control_end_threshold requires root");
}

TEST(LinuxBuiltInLimit, ARefusedOrRoundedLimitIsNotHeldAndWhatTheDriverKeepsIsSaid)
{
    struct Case {
        const char* machine;
        int64_t ask;
        std::optional<std::string> failure;
        const char* endAfter;
    };
    // Apple keeps 90 as 80 and LG refuses 85; both messages say what the driver did and which of
    // the four probed steps this machine holds, while LG accepts 80 itself.
    const Case cases[] = {
        {"thinkpad", 85, std::nullopt, "85"},
        {"apple", 90,
         "Kernel charge threshold not set: the driver keeps charge_control_end_threshold at 80% when asked for 90%; "
         "of 80, 85, 90 and 95% this machine holds 80% only",
         "100"},
        {"lg", 85,
         "Kernel charge threshold not set: the driver refused charge_control_end_threshold 85% (Invalid argument); "
         "of 80, 85, 90 and 95% this machine holds 80% only",
         "100"},
        {"lg", 80, std::nullopt, "80"},
    };
    for (const Case& c : cases) {
        SysfsMachine m;
        const std::string kind = c.machine;
        SCOPED_TRACE(kind + " " + std::to_string(c.ask));
        // The battery supply is named macsmc-battery on Apple and CMB0 on LG; the others use BAT0.
        const std::string bat = kind == "apple" ? "macsmc-battery" : kind == "lg" ? "CMB0" : "BAT0";
        if (kind == "thinkpad") m.thinkpad();
        if (kind == "apple") m.appleSilicon();
        if (kind == "lg") m.lgGram();
        LinuxBuiltInLimit limit(m.root, m.root / "var/lib/tarvona", m.writer());
        const auto r = limit.hold(c.ask);
        if (c.failure) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), *c.failure);
            EXPECT_EQ(limit.held(), std::nullopt); // what is there, not what was asked
        } else {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(limit.held(), c.ask);
        }
        EXPECT_EQ(m.read(bat, "charge_control_end_threshold"), c.endAfter); // the probe put it back
    }
}

TEST(LinuxBuiltInLimit, WhatWasThereBeforeTheFirstWriteIsPutBackOnce)
{
    SysfsMachine m;
    m.thinkpad(); // the user's own 75/80 from before
    LinuxBuiltInLimit limit(m.root, m.root / "var/lib/tarvona", m.writer());
    EXPECT_EQ(limit.remembered(), std::nullopt);
    ASSERT_TRUE(limit.hold(70));
    ASSERT_TRUE(limit.hold(85)); // remembered once, before the first write only
    const LinuxChargeThreshold::Settings before = {{"BAT0", 80, 75, std::nullopt}};
    EXPECT_EQ(limit.remembered(), before);

    ASSERT_TRUE(limit.release()); // a boost lifts it and keeps what to put back
    EXPECT_EQ(m.read("BAT0", "charge_control_end_threshold"), "100");
    EXPECT_EQ(limit.remembered(), before);

    // putBack writes the remembered end and start back and then forgets them, returning true only
    // when there was something to write.
    EXPECT_EQ(limit.putBack(), true);
    EXPECT_EQ(m.read("BAT0", "charge_control_end_threshold"), "80");
    EXPECT_EQ(m.read("BAT0", "charge_control_start_threshold"), "75");
    EXPECT_EQ(limit.remembered(), std::nullopt);
    EXPECT_EQ(limit.putBack(), false); // forgotten: nothing more is written
}

TEST(LinuxBuiltInLimit, TheRememberedFileIsReadStrictly)
{
    // Encoding two batteries, one with a mode word and no start, then decoding gives the same
    // settings back.
    const LinuxChargeThreshold::Settings two = {{"BAT0", 80, 75, std::nullopt}, {"BAT1", 100, std::nullopt, "Standard"}};
    EXPECT_EQ(LinuxChargeThreshold::decode(LinuxChargeThreshold::encode(two)), two);
    // Rejected: empty text, no batteries list, an entry without a battery name, a name with path
    // parts, and an end given as a string.
    for (const char* bad : {"", "{}", R"({"batteries":[{"end":80}]})", R"({"batteries":[{"battery":"../../etc","end":80}]})",
                            R"({"batteries":[{"battery":"BAT0","end":"80"}]})"})
        EXPECT_EQ(LinuxChargeThreshold::decode(bad), std::nullopt) << bad;
}

TEST(LinuxChargeSwitch, TheCutFollowsWhatTheDriverOffers)
{
    using Cut = ChargeSwitch::Cut;
    struct Case {
        const char* machine;
        bool refuseForceDischarge;
        Cut before, after;   // after one cut
        const char* written; // charge_behaviour after the cut, or nullptr: nothing to cut
    };
    // ThinkPad offers force-discharge and cuts with it; when its driver refuses force-discharge
    // with EIO, the switch ends on inhibit-charge and cut() turns to hold; Asus offers only
    // inhibit-charge; the LG tree has no charge_behaviour.
    const Case cases[] = {
        {"thinkpad", false, Cut::discharge, Cut::discharge, "auto inhibit-charge [force-discharge]"},
        {"thinkpad", true, Cut::discharge, Cut::hold, "auto [inhibit-charge] force-discharge"},
        {"asus", false, Cut::hold, Cut::hold, "auto [inhibit-charge]"},
        {"lg", false, Cut::none, Cut::none, nullptr},
    };
    for (const Case& c : cases) {
        SysfsMachine m;
        const std::string kind = c.machine;
        SCOPED_TRACE(kind);
        if (kind == "thinkpad") m.thinkpad();
        if (kind == "asus") m.asus();
        if (kind == "lg") m.lgGram();
        // Set before the switch is built, so the refusal applies from its first write.
        m.refuseForceDischarge = c.refuseForceDischarge;
        LinuxChargeSwitch sw(m.root, m.writer());
        EXPECT_EQ(sw.cut(), c.before);
        EXPECT_EQ(sw.isCut(), false);
        const auto cut = sw.set(true);
        EXPECT_EQ(sw.cut(), c.after);
        if (!c.written) {
            EXPECT_EQ(cut.error(), "charge_behaviour write failed: the driver offers no charge_behaviour");
            EXPECT_TRUE(sw.set(false)); // nothing is cut, so restoring has nothing to do
            // The model records even failing writes, so an empty list means no write was tried.
            EXPECT_TRUE(m.writes.empty());
            continue;
        }
        ASSERT_TRUE(cut) << cut.error();
        EXPECT_EQ(m.read("BAT0", "charge_behaviour"), c.written);
        EXPECT_EQ(sw.isCut(), true);
        ASSERT_TRUE(sw.set(false));
        EXPECT_EQ(sw.isCut(), false);
    }
}

TEST(LinuxChargeSwitch, BothBatteriesSwitchAnyAdapterCountsAndRefusalsAreWorded)
{
    SysfsMachine m;
    m.dualBattery();
    LinuxChargeSwitch sw(m.root, m.writer());
    ASSERT_TRUE(sw.set(true));
    // BAT1 is switched too, not only BAT0.
    EXPECT_EQ(m.read("BAT1", "charge_behaviour"), "auto inhibit-charge [force-discharge]");
    // No supply of the dual-battery tree is online until AC is set to 1.
    EXPECT_EQ(sw.adapterPresent(), false);
    m.attr("AC", "online", "1");
    EXPECT_EQ(sw.adapterPresent(), true);
    m.writeErrno = EACCES;
    // EACCES is worded as needing root and EIO by its system message, both naming BAT0's file.
    EXPECT_EQ(sw.set(false).error(), "charge_behaviour write failed: writing /sys/class/power_supply/BAT0/charge_behaviour requires root");
    m.writeErrno = EIO;
    EXPECT_EQ(sw.set(false).error(), "charge_behaviour write failed: /sys/class/power_supply/BAT0/charge_behaviour: Input/output error");

    SysfsMachine hp;
    hp.hpUsbC();
    hp.attr("ACAD", "online", "0"); // only the PD source (online 2) supplies power
    // A switch built without a writer still reads the adapter; the PD source alone counts as
    // present.
    EXPECT_EQ(LinuxChargeSwitch(hp.root).adapterPresent(), true);
}

TEST(LinuxBattery, TemperatureOnlyFromTheBatterysOwnSensors)
{
    SysfsMachine m;
    m.thinkpad(); // ACPI batteries have no temp
    m.file("sys/class/thermal/thermal_zone0/type", "x86_pkg_temp");
    m.file("sys/class/thermal/thermal_zone0/temp", "65000");
    // The CPU package zone is not a battery sensor, so no temperature is reported.
    EXPECT_FALSE(snapshot(m).temperature);
    // Both readings are in millidegrees: 31000 is 31 and 33500 is 33.5 degrees.
    m.file("sys/class/thermal/thermal_zone1/type", "battery");
    m.file("sys/class/thermal/thermal_zone1/temp", "31000");
    m.file("sys/class/hwmon/hwmon3/name", "BAT0");
    m.file("sys/class/hwmon/hwmon3/temp1_input", "33500");
    EXPECT_EQ(snapshot(m).temperature, 33.5); // the hotter battery sensor
    m.attr("BAT0", "temp", "305");            // the battery's own wins
    // The battery's temp is in tenths of a degree: 305 is 30.5.
    EXPECT_EQ(snapshot(m).temperature, 30.5);
    // The switch passes on what the battery reading reported.
    EXPECT_EQ(LinuxChargeSwitch(m.root).batteryTemperature(30.5), 30.5);
}

TEST(LinuxBattery, OneServiceFollowsTheTreeAsItChanges)
{
    // The daemon and the recorder keep one service for their lifetime: values rewritten, supplies
    // that come and go and a battery taken out must all show at the next read.
    SysfsMachine m;
    m.thinkpad();
    const LinuxBatteryService service(m.root);
    // A lambda rather than snapshot(), so every read uses the one service.
    const auto read = [&] {
        auto s = BatteryReader(service).snapshot(std::nullopt, Date());
        EXPECT_TRUE(s);
        return s.value_or(BatterySnapshot{});
    };
    EXPECT_EQ(read().percent, 80);
    m.attr("BAT0", "capacity", "79");
    EXPECT_EQ(read().percent, 79);
    EXPECT_TRUE(read().externalConnected);

    std::filesystem::remove_all(m.supply("AC"));
    EXPECT_FALSE(read().externalConnected);

    // A USB PD source added later is picked up: 20 V at 3.25 A is 65 W.
    m.attr("ucsi-source-psy-USBC000:001", "type", "USB");
    m.attr("ucsi-source-psy-USBC000:001", "online", "2");
    m.attr("ucsi-source-psy-USBC000:001", "voltage_max", "20000000");
    m.attr("ucsi-source-psy-USBC000:001", "current_max", "3250000");
    auto s = read();
    EXPECT_TRUE(s.externalConnected);
    ASSERT_TRUE(s.adapter);
    EXPECT_EQ(s.adapter->watts, 65);

    // A battery of its own temperature is read; before that, the sensor that names a battery.
    m.file("sys/class/thermal/thermal_zone3/type", "BAT0");
    m.file("sys/class/thermal/thermal_zone3/temp", "31500");
    // The empty loop keeps reading until the new zone is found or 60 reads pass.
    for (int i = 0; i < 60 && !read().temperature; ++i) {
    }
    EXPECT_EQ(read().temperature, 31.5); // a sensor that appears later is found within 60 reads

    // Present 0 and removing the folder both leave no battery, and restoring present brings back
    // the last capacity.
    m.attr("BAT0", "present", "0");
    EXPECT_TRUE(service.read().error().noBattery);
    m.attr("BAT0", "present", "1");
    EXPECT_EQ(read().percent, 79);
    std::filesystem::remove_all(m.supply("BAT0"));
    EXPECT_TRUE(service.read().error().noBattery);
}
