// The virtual Mac's process table as the product's process sampler reads it, and its ctl commands.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "BatteryCore/Processes/ProcessSampler.h"
#include "Platform/ProcessRunner.h"
#include "Platform/sim/VirtualMacProcess.h"

using namespace tarvona;
using namespace std::chrono_literals;

namespace {

const std::string vmacProgram = TARVONA_BIN_DIR "/tarvona-vmac";

// Samples until `done` holds for a sample, giving up after a minute. The table is republished
// twice a second of real time: sampled less often, a busy process is busy in every sample, as on a
// machine sampled every few seconds.
template <typename F>
std::vector<ProcessUsage> sampleUntil(ProcessSampler& sampler, F done)
{
    std::vector<ProcessUsage> usages;
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(600ms);
        usages = sampler.next();
        if (done(usages)) break;
    }
    return usages;
}

const ProcessUsage* find(const std::vector<ProcessUsage>& usages, int32_t pid)
{
    for (const auto& u : usages)
        if (u.pid == pid) return &u;
    return nullptr;
}

TEST(VirtualMacProcesses, SampledLikeAMac)
{
    auto machine = VirtualMacProcess::start(vmacProgram, {"--speed", "60"});
    ASSERT_TRUE(machine) << machine.error();
    ProcessSamplerOptions options;
    options.root = machine->root();
    options.home = "/Users/user";
    ProcessSampler sampler(options);
    (void)sampler.next();

    // The machine starts its processes with no CPU time used, so the GPU helper's descriptors are
    // looked at once it has been busy for two samples, and its GPU time shows in the one after.
    auto usages = sampleUntil(sampler, [](const auto& u) {
        return find(u, 412) && find(u, 410) && find(u, 523) && find(u, 523)->gpuSeconds > 0;
    });
    const auto* helper = find(usages, 412);
    ASSERT_NE(helper, nullptr);
    EXPECT_EQ(helper->responsiblePID, 410);
    ASSERT_TRUE(helper->energyJoules);
    EXPECT_FALSE(helper->energyEstimated);
    ASSERT_GT(helper->cpuSeconds, 0.5);
    EXPECT_NEAR(*helper->energyJoules / helper->cpuSeconds, 2.0, 0.3); // 2 W per busy core
    EXPECT_GT(find(usages, 523)->gpuSeconds, 0);
    EXPECT_EQ(find(usages, 600), nullptr); // Music is idle

    const auto apps = sampler.groupByApp(usages);
    auto app = [&](const std::string& name) -> const AppUsage* {
        for (const auto& a : apps)
            if (a.name == name) return &a;
        return nullptr;
    };
    ASSERT_NE(app("Editor"), nullptr);
    EXPECT_EQ(app("Editor")->bundlePath, "/Applications/Editor.app");
    EXPECT_EQ(app("Editor")->pids.size(), 2u);
    ASSERT_NE(app("Browser"), nullptr);
    EXPECT_EQ(app("Browser")->pids.size(), 3u);
    EXPECT_TRUE(app("Browser")->watts);

    // ctl: load the idle application, stop the helper, start a new application.
    auto ctl = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"ctl", "--root", machine->root().string(), "proc"});
        return ProcessRunner::run(vmacProgram, args, 10s);
    };
    EXPECT_TRUE(ctl({"load", "600", "50"}).succeeded());
    EXPECT_TRUE(ctl({"stop", "412"}).succeeded());
    const auto started = ctl({"start", "Notes"});
    ASSERT_TRUE(started.succeeded()) << started.output;
    EXPECT_NE(started.output.find("/Applications/Notes.app/Contents/MacOS/Notes"), std::string::npos);
    EXPECT_FALSE(ctl({"start", "../x"}).succeeded());
    EXPECT_FALSE(ctl({"load", "99999", "5"}).succeeded());
    (void)sampler.next();
    usages = sampleUntil(sampler, [](const auto& u) { return find(u, 600) && find(u, 900); });
    EXPECT_NE(find(usages, 600), nullptr);
    EXPECT_EQ(find(usages, 412), nullptr);
    ASSERT_NE(find(usages, 900), nullptr);
    const auto list = ctl({"list"});
    ASSERT_TRUE(list.succeeded());
    EXPECT_NE(list.output.find("\"Software Update\""), std::string::npos);
}

} // namespace
