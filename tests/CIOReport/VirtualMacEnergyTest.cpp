// End to end on a running virtual Mac: its energy library, installed inside the machine as
// usr/lib/libIOReport.dylib, reports the machine's CPU and GPU energy.
#include <gtest/gtest.h>

#include "BatteryCore/Power/IOReportSampler.h"
#include "CIOReport/ChildProcess.h"
#include "CIOReport/ioreport.h"
#include "Platform/sim/VirtualMac.h"
#include "Platform/sim/VirtualMacProcess.h"

using namespace tarvona;
using tarvona::testing::Checks;
using tarvona::testing::inChild;

// Starts the machine as its own process, then runs every check inside inChild. The lambda returns
// Checks::failures, and comparing that with "" makes an empty string the only passing result.
TEST(VirtualMacEnergy, ReportsTheMachinesCpuAndGpuEnergy)
{
    auto machine = VirtualMacProcess::start(TARVONA_BIN_DIR "/tarvona-vmac", {"--speed", "600", "--load", "10"});
    ASSERT_TRUE(machine) << machine.error();
    const auto root = machine->root();
    EXPECT_EQ(inChild([&] {
        Checks c;
        ::unsetenv("TARVONA_VMAC_ROOT"); // the library finds its machine from where it lies
        // Loading the library from the machine's own usr/lib is what ties the sampler's readings
        // to this machine and not to the host.
        ior_set_library_path((root / "usr/lib/libIOReport.dylib").c_str());
        auto sampler = IOReportSampler::make({"Energy Model"});
        if (!c.expect(sampler != nullptr, "no sampler")) return c.failures;
        // A failed request is recorded as a failure, but the lambda goes on, so one bad request
        // does not hide the energy checks after it.
        auto ask = [&](const json::Json& request) {
            auto answer = VirtualMac::request(root, request);
            c.expect(answer.has_value(), "request failed: " + (answer ? std::string() : answer.error()));
        };
        // Every request makes the machine advance its time (and publish its energy) first.
        ask({{"op", "set-gpu-load"}, {"watts", 0}});
        (void)sampler->next();
        // The sample taken after the load change is discarded. The delta taken after the state
        // request then spans only time at the new load, and that request advancing the machine's
        // clock is what keeps its seconds above zero.
        ask({{"op", "state"}});
        const auto idle = sampler->next();
        if (!c.expect(idle.has_value(), "no delta")) return c.failures;
        c.expect(idle->seconds > 0, "seconds not positive");
        c.expect(channelJoules(idle->channels, "GPU Energy") == 0, "an idle GPU used energy");
        c.expect(channelJoules(idle->channels, "CPU Energy") > 0, "the CPU used no energy");

        // The same discard-then-sample step at 5 watts, so this delta covers only busy time.
        ask({{"op", "set-gpu-load"}, {"watts", 5}});
        (void)sampler->next();
        ask({{"op", "state"}});
        const auto busy = sampler->next();
        c.expect(busy && channelJoules(busy->channels, "GPU Energy") > 0, "a busy GPU used no energy");
        return c.failures;
    }), "");
}

// A negative number and a string are refused. 2.5 is accepted and read back unrounded from the
// state's energy.gpuLoad.
TEST(VirtualMacEnergy, RefusesAGpuLoadOutOfRange)
{
    auto machine = VirtualMacProcess::start(TARVONA_BIN_DIR "/tarvona-vmac");
    ASSERT_TRUE(machine) << machine.error();
    EXPECT_FALSE(machine->request({{"op", "set-gpu-load"}, {"watts", -1}}));
    EXPECT_FALSE(machine->request({{"op", "set-gpu-load"}, {"watts", "many"}}));
    ASSERT_TRUE(machine->request({{"op", "set-gpu-load"}, {"watts", 2.5}}));
    EXPECT_EQ((*machine->state())["energy"]["gpuLoad"], 2.5);
}
