// What one minute's system-state reading costs (the recorder reads it once a minute): the
// reader, the assertion list and the window set over the Linux backend on a notebook-sized fake
// sysfs tree (no bus reachable, so only sysfs is measured), and over a running virtual Mac.
#include <benchmark/benchmark.h>

#include <fstream>
#include <unistd.h>

#include "BatteryCore/System/SystemState.h"
#include "Platform/linux/LinuxSystemState.h"
#include "Platform/sim/SimSystemState.h"
#include "Platform/sim/VirtualMacProcess.h"
#include "support/TempFolder.h"

using namespace tarvona;

namespace {

// A fake sysfs tree in a temporary folder; folder is declared before root, so root is set from the
// folder after the folder is built.
struct Tree {
    const tarvona::testing::TempFolder folder;
    const std::filesystem::path root = folder.path();
    void write(const std::string& relative, const std::string& value)
    {
        // Creates the parent directories first, so any relative path can be written.
        std::filesystem::create_directories((root / relative).parent_path());
        // Each value ends with a newline.
        std::ofstream(root / relative) << value << "\n";
    }
    Tree()
    {
        // Four connectors, all enabled; only card0-DP-2 is disconnected.
        for (const char* c : {"card0-eDP-1", "card0-HDMI-A-1", "card0-DP-1", "card0-DP-2"}) {
            write(std::string("sys/class/drm/") + c + "/status", std::string(c) == "card0-DP-2" ? "disconnected" : "connected");
            write(std::string("sys/class/drm/") + c + "/enabled", "enabled");
        }
        std::filesystem::create_directories(root / "sys/class/drm/card0-eDP-1/intel_backlight");
        write("sys/class/backlight/intel_backlight/type", "raw");
        write("sys/class/backlight/intel_backlight/actual_brightness", "600");
        write("sys/class/backlight/intel_backlight/max_brightness", "1200");
        // Eight thermal zones each read 52000 and have three trip points whose temperatures are
        // 70000 + 15000 * t: 70000, 85000 and 100000.
        for (int z = 0; z < 8; ++z) {
            const std::string zone = "sys/class/thermal/thermal_zone" + std::to_string(z) + "/";
            write(zone + "temp", "52000");
            for (int t = 0; t < 3; ++t) {
                write(zone + "trip_point_" + std::to_string(t) + "_type", t == 0 ? "active" : t == 1 ? "passive" : "critical");
                write(zone + "trip_point_" + std::to_string(t) + "_temp", std::to_string(70000 + 15000 * t));
            }
        }
    }
};

// Each iteration times one reading, the assertion list and the window set together over the same
// source.
void readAll(const SystemStateSource& source, benchmark::State& state)
{
    const SystemStateReader reader(source);
    for (auto _ : state) {
        benchmark::DoNotOptimize(reader.read());
        benchmark::DoNotOptimize(reader.assertions());
        benchmark::DoNotOptimize(WindowList::appsWithWindows(source));
    }
}

void BM_LinuxMinuteReading(benchmark::State& state)
{
    Tree tree;
    LinuxSystemState::Options options;
    options.root = tree.root;
    // The bus address points at a path inside the tree where nothing is created.
    options.busAddress = "unix:path=" + (tree.root / "no-bus").string();
    LinuxSystemState source(options);
    readAll(source, state);
}
BENCHMARK(BM_LinuxMinuteReading)->Unit(benchmark::kMicrosecond);

void BM_VirtualMacMinuteReading(benchmark::State& state)
{
    auto machine = VirtualMacProcess::start(TARVONA_BIN_DIR "/tarvona-vmac");
    // If the virtual Mac cannot start, the benchmark is skipped with its error.
    if (!machine) {
        state.SkipWithError(machine.error().c_str());
        return;
    }
    SimSystemState source(machine->root());
    readAll(source, state);
}
BENCHMARK(BM_VirtualMacMinuteReading)->Unit(benchmark::kMicrosecond);

} // namespace
