// Whole-process: a real cellwarden on a virtual Mac; each round is a new client connection
// (so a peer check: signature and executable hash) and one status request, as `tarvona status`
// does. Reports the round trip per connection (mean, p50, p99). For scale, BM_HashThisProgram is
// the cost of hashing this (signed) program once, which the daemon's cache of executable hashes
// saves on every connection after the first.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "ChargeControl/HelperClient.h"
#include "DaemonOnVirtualMac.h"
#include "IPC/CodeSignature.h"
#include "Platform/sim/VirtualMacProcess.h"

using namespace tarvona;
using tarvona::bench::DaemonOnVirtualMac;
using Clock = std::chrono::steady_clock;

namespace {

void BM_ConnectAndStatus(benchmark::State& state)
{
    auto session = DaemonOnVirtualMac::start();
    if (!session) return state.SkipWithError(session.error().c_str());
    const auto& socket = session->socket;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    std::vector<double> rtts;
    int failed = 0;
    for (auto _ : state) {
        const auto begin = Clock::now();
        HelperClient client(socket);
        if (client.status()) rtts.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
        else ++failed;
    }
    std::sort(rtts.begin(), rtts.end());
    double sum = 0;
    for (double r : rtts) sum += r;
    state.counters["failed"] = failed;
    if (!rtts.empty()) {
        state.counters["rtt_mean_us"] = sum / rtts.size();
        state.counters["rtt_p50_us"] = rtts[rtts.size() / 2];
        state.counters["rtt_p99_us"] = rtts[rtts.size() * 99 / 100];
    }
}
BENCHMARK(BM_ConnectAndStatus)->Iterations(500)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_HashThisProgram(benchmark::State& state)
{
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    for (auto _ : state) benchmark::DoNotOptimize(codesign::fileSHA256(self));
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(self));
}
BENCHMARK(BM_HashThisProgram)->Unit(benchmark::kMicrosecond);

} // namespace
