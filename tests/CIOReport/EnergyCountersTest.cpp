// The pure rules of our energy libraries: counter growth across wraps and resets, which Linux
// counters feed which channel, the virtual Mac's energy file; and joules by unit label.
#include <gtest/gtest.h>

#include "BatteryCore/Power/IOReportSampler.h"
#include "CIOReport/EnergyCounters.h"

using namespace tarvona;
using namespace tarvona::energy;

TEST(EnergyCounters, GrowthAcrossWrapsAndResets)
{
    constexpr uint64_t range = 1'000'000;
    struct Case {
        uint64_t before, after, range, growth;
    } cases[] = {
        {100, 2'100, range, 2'000},         // plain growth
        {5, 5, range, 0},                   // unchanged
        {999'000, 1'000, range, 2'000},     // wrapped past the range
        {1'000, 900, range, 0},             // went back a little: not a wrap
        {600'000, 500'000, range, 0},       // as a wrap it would be 90 % of the range: a reset
        {700'000, 200'000, range, 500'000}, // a wrap of exactly half the range still counts
        {500, 100, 0, 0},                   // no range known: any drop is a reset
        {2'000'000, 10, range, 0},          // a reading outside the range
        {0, UINT64_MAX, 0, UINT64_MAX},     // the whole counter
    };
    for (const auto& c : cases)
        EXPECT_EQ(counterDelta(c.before, c.after, c.range), c.growth) << c.before << " -> " << c.after << " / " << c.range;
}

TEST(EnergyCounters, SysfsNumbers)
{
    EXPECT_EQ(parseCounter("123456\n"), 123456u);
    EXPECT_EQ(parseCounter("18446744073709551615"), UINT64_MAX);
    for (const char* bad : {"", "\n", "-1", "12 ", "1e6", "18446744073709551616", "0x10"})
        EXPECT_EQ(parseCounter(bad), std::nullopt) << bad;
}

TEST(EnergyCounters, LinuxCountersByChannel)
{
    struct Powercap {
        const char* name;
        EnergyChannel channel;
    } zones[] = {{"package-0", EnergyChannel::cpu}, {"package-12", EnergyChannel::cpu}, {"uncore", EnergyChannel::gpu},
                 {"core", EnergyChannel::none},     {"dram", EnergyChannel::none},      {"psys", EnergyChannel::none},
                 {"package-", EnergyChannel::none}, {"package-x", EnergyChannel::none}};
    for (const auto& z : zones) EXPECT_EQ(powercapChannel(z.name), z.channel) << z.name;

    struct Hwmon {
        const char* device;
        const char* label;
        EnergyChannel channel;
    } inputs[] = {{"amdgpu", "", EnergyChannel::gpu},         {"i915", "energy", EnergyChannel::gpu},
                  {"amd_energy", "Esocket0", EnergyChannel::cpu}, {"amd_energy", "Ecore003", EnergyChannel::none},
                  {"k10temp", "", EnergyChannel::none},       {"acpi_fan", "", EnergyChannel::none}};
    for (const auto& i : inputs) EXPECT_EQ(hwmonChannel(i.device, i.label), i.channel) << i.device << " " << i.label;

    EXPECT_TRUE(isRaplZone("intel-rapl:0:1"));
    EXPECT_TRUE(isRaplZone("intel-rapl-mmio:0"));
    EXPECT_FALSE(isRaplZone("intel-rapl"));
    EXPECT_FALSE(isRaplZone("dtpm"));
    EXPECT_EQ(raplZoneKey("intel-rapl:0", "package-0"), raplZoneKey("intel-rapl-mmio:0", "package-0"));
    EXPECT_NE(raplZoneKey("intel-rapl:0:1", "uncore"), raplZoneKey("intel-rapl:1:1", "uncore"));
}

TEST(EnergyCounters, VirtualMacEnergyFile)
{
    const VmacEnergy energy{12345, 678};
    EXPECT_EQ(formatVmacEnergy(energy), "cpu_mj 12345\ngpu_mj 678\n");
    EXPECT_EQ(parseVmacEnergy(formatVmacEnergy(energy)), energy);
    EXPECT_EQ(parseVmacEnergy("gpu_mj 2\nfan_rpm 1200\ncpu_mj 1"), (VmacEnergy{1, 2}));
    for (const char* bad : {"", "cpu_mj 1\n", "cpu_mj 1\ngpu_mj x\n", "cpu_mj 1\ncpu_mj 2\ngpu_mj 3\n", "cpu_mj1\ngpu_mj 2\n"})
        EXPECT_EQ(parseVmacEnergy(bad), std::nullopt) << bad;
}

TEST(IOReportChannelDelta, JoulesByUnitLabel)
{
    struct Case {
        const char* unit;
        std::optional<int64_t> value;
        std::optional<double> joules;
    } cases[] = {
        {"mJ", 1'500, 1.5},
        {" nJ ", 2'000'000'000, 2.0},
        {"J", 3, 3.0},
        {"uJ", 250'000, 0.25},
        {"\u00B5J", 250'000, 0.25},
        {"\tmJ\n", -2'000, -2.0},
        {"W", 1'500, std::nullopt},
        {"MJ", 1, std::nullopt},
        {"mj", 1, std::nullopt},
        {"\u03BCJ", 1, std::nullopt}, // Greek mu is not the micro sign
        {"", 1, std::nullopt},
        {"mJ", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        IOReportChannelDelta d;
        d.name = "GPU Energy";
        d.unit = c.unit;
        d.value = c.value;
        EXPECT_EQ(d.joules(), c.joules) << "'" << c.unit << "'";
    }
}

TEST(IOReportChannelDelta, ChannelJoulesTakesTheFirstOfThatName)
{
    std::vector<IOReportChannelDelta> channels(3);
    channels[0] = {.name = "CPU Energy", .unit = "mJ", .value = 4'000};
    channels[1] = {.name = "GPU Energy", .unit = "W", .value = 9};
    channels[2] = {.name = "GPU Energy", .unit = "mJ", .value = 2'000};
    EXPECT_EQ(channelJoules(channels, "CPU Energy"), 4.0);
    EXPECT_EQ(channelJoules(channels, "GPU Energy"), 0.0); // the first has no joules
    EXPECT_EQ(channelJoules(channels, "ANE Energy"), 0.0);
    EXPECT_TRUE(IOReportSampler::decode(nullptr).empty());
}
