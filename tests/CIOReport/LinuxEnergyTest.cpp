// The Linux energy library over fake powercap and hwmon trees (TARVONA_LINUX_ROOT): which
// counters make which channel, wrap-around, counters that go backwards, unreadable counters.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "BatteryCore/Power/IOReportSampler.h"
#include "support/TempFolder.h"
#include "CIOReport/ChildProcess.h"
#include "CIOReport/ioreport.h"

using namespace tarvona;
using tarvona::testing::Checks;
using tarvona::testing::inChild;

namespace {

const std::string linuxLibrary = TARVONA_LIB_DIR "/libtarvona-energy-linux.so";

struct Tree {
    tarvona::testing::TempFolder root;

    void write(const std::string& file, const std::string& text) const
    {
        const auto path = root / file;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text << "\n";
    }
    void zone(const std::string& entry, const std::string& name, uint64_t energy, uint64_t range) const
    {
        write("sys/class/powercap/" + entry + "/name", name);
        write("sys/class/powercap/" + entry + "/energy_uj", std::to_string(energy));
        write("sys/class/powercap/" + entry + "/max_energy_range_uj", std::to_string(range));
    }
    void energy(const std::string& zoneEntry, uint64_t value) const
    {
        write("sys/class/powercap/" + zoneEntry + "/energy_uj", std::to_string(value));
    }
};

// Subscribes to "Energy Model" over the tree, lets `change` move the counters between two
// samples, and returns the channels of the delta (by name, in mJ) or the reason there is none.
std::string measure(const Tree& tree, const std::function<void()>& change, const std::string& expected)
{
    return inChild([&] {
        Checks c;
        ::setenv("TARVONA_LINUX_ROOT", tree.root.path().c_str(), 1);
        ior_set_library_path(linuxLibrary.c_str());
        auto sampler = IOReportSampler::make({"Energy Model"});
        if (!c.expect(sampler != nullptr, "no sampler")) return c.failures;
        (void)sampler->next();
        change();
        const auto d = sampler->next();
        if (!c.expect(d.has_value(), "no delta")) return c.failures;
        std::string got;
        for (const auto& ch : d->channels) {
            c.expect(ch.group == "Energy Model" && ch.unit == "mJ", "channel texts of " + ch.name);
            got += (got.empty() ? "" : " ") + ch.name + "=" + std::to_string(ch.value.value_or(-1));
        }
        c.expect(got == expected, "got " + got);
        return c.failures;
    });
}

constexpr uint64_t kRange = 262'143'328'850; // a typical RAPL range

} // namespace

TEST(LinuxEnergy, CountersFeedTheirChannels)
{
    Tree t;
    t.write("sys/class/powercap/intel-rapl/enabled", "1"); // the control type, not a zone
    t.zone("intel-rapl:0", "package-0", 1'000'000, kRange);
    t.zone("intel-rapl:0:0", "core", 500'000, kRange);
    t.zone("intel-rapl:0:1", "uncore", 100'000, kRange);
    t.zone("intel-rapl-mmio:0", "package-0", 7'000'000, kRange); // the same package again
    // As in sysfs, a class entry is a link to its device's folder.
    t.write("sys/devices/pci0000:00/0000:03:00.0/hwmon/hwmon0/name", "amdgpu");
    t.write("sys/devices/pci0000:00/0000:03:00.0/hwmon/hwmon0/energy1_input", "40000000");
    std::filesystem::create_directories(t.root / "sys/class/hwmon");
    std::filesystem::create_directory_symlink("../../devices/pci0000:00/0000:03:00.0/hwmon/hwmon0", t.root / "sys/class/hwmon/hwmon0");
    t.write("sys/class/hwmon/hwmon1/name", "amd_energy");
    t.write("sys/class/hwmon/hwmon1/energy1_input", "10");
    t.write("sys/class/hwmon/hwmon1/energy1_label", "Ecore000");
    t.write("sys/class/hwmon/hwmon1/energy17_input", "20000000");
    t.write("sys/class/hwmon/hwmon1/energy17_label", "Esocket0");
    t.write("sys/class/hwmon/hwmon2/name", "k10temp");
    t.write("sys/class/hwmon/hwmon2/temp1_input", "45000");

    EXPECT_EQ(measure(t, [&] {
        t.energy("intel-rapl:0", 3'000'000);      // +2000 mJ
        t.energy("intel-rapl:0:0", 900'000);      // core: not a channel
        t.energy("intel-rapl:0:1", 400'000);      // +300 mJ
        t.energy("intel-rapl-mmio:0", 9'999'999); // counted once, through intel-rapl:0
        t.write("sys/class/hwmon/hwmon0/energy1_input", "40200000"); // +200 mJ
        t.write("sys/class/hwmon/hwmon1/energy1_input", "99999");    // a core: not a channel
        t.write("sys/class/hwmon/hwmon1/energy17_input", "21000500"); // +1000.5 mJ
    }, "CPU Energy=3000 GPU Energy=500"), "");
}

TEST(LinuxEnergy, WrapsAreMeasuredAndCountersGoingBackCountNothing)
{
    Tree t;
    t.zone("intel-rapl:0", "package-0", 999'000, 1'000'000);
    t.zone("intel-rapl:1", "package-1", 5'000'000, kRange);
    t.zone("intel-rapl:0:1", "uncore", 500'000, 1'000'000);
    t.write("sys/class/hwmon/hwmon0/name", "amdgpu");
    t.write("sys/class/hwmon/hwmon0/energy1_input", "40000000");

    EXPECT_EQ(measure(t, [&] {
        t.energy("intel-rapl:0", 1'000);      // wrapped: +2 mJ
        t.energy("intel-rapl:1", 5'004'000);  // +4 mJ
        t.energy("intel-rapl:0:1", 100'000);  // back by 400 mJ: a reset, not a wrap
        t.write("sys/class/hwmon/hwmon0/energy1_input", "1000"); // driver reloaded
    }, "CPU Energy=6 GPU Energy=0"), "");
}

TEST(LinuxEnergy, UnreadableCountersMakeNoChannel)
{
    // energy_uj is root-only on current kernels; a counter we cannot read as a file stands in.
    Tree t;
    t.zone("intel-rapl:0", "package-0", 0, kRange);
    std::filesystem::remove(t.root / "sys/class/powercap/intel-rapl:0/energy_uj");
    ASSERT_EQ(::mkfifo((t.root / "sys/class/powercap/intel-rapl:0/energy_uj").c_str(), 0600), 0);
    t.write("sys/class/hwmon/hwmon0/name", "amdgpu");
    t.write("sys/class/hwmon/hwmon0/energy1_input", "0");
    EXPECT_EQ(measure(t, [&] { t.write("sys/class/hwmon/hwmon0/energy1_input", "7000"); }, "GPU Energy=7"), "");
}

TEST(LinuxEnergy, MachineWithoutCountersHasNoSampler)
{
    Tree t;
    t.zone("intel-rapl:0:0", "core", 0, kRange); // a domain that is no channel
    EXPECT_EQ(inChild([&] {
        Checks c;
        ::setenv("TARVONA_LINUX_ROOT", t.root.path().c_str(), 1);
        ior_set_library_path(linuxLibrary.c_str());
        c.expect(IOReportSampler::isAvailable(), "the library itself is unavailable");
        c.expect(IOReportSampler::make({"Energy Model"}) == nullptr, "a sampler without counters");
        return c.failures;
    }), "");
}
