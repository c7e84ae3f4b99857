// Whole-process: a real cellwarden on a virtual Mac answering a burst of 10,000 status
// requests from 4 clients at once (each client sends all of its requests before reading).
// Reports the round-trip time per request (mean, p50, p99), the burst's total time, and how
// many requests were lost (must be 0).
//
// BM_SettingsBurst: one client changes a setting that does not concern charging 720 times as
// fast as the daemon answers, while another asks for the status every 2 ms. Reports the
// changes' round-trip time, the status round-trip time meanwhile (p50, p99, max), and how many
// lines the daemon logged for the changes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "ChargeControl/HelperClient.h"
#include "DaemonOnVirtualMac.h"
#include "IPC/CodeSignature.h"
#include "Platform/sim/VirtualMacProcess.h"


using namespace tarvona;
using tarvona::bench::DaemonOnVirtualMac;
using Clock = std::chrono::steady_clock;

namespace {

// 4 clients times 2,500 requests gives the 10,000 requests of one burst.
constexpr int kClients = 4, kEach = 2500;

void BM_StatusBurst(benchmark::State& state)
{
    auto session = DaemonOnVirtualMac::start();
    if (!session) return state.SkipWithError(session.error().c_str());
    const auto& socket = session->socket;

    for (auto _ : state) {
        // Each slot stays -1 unless its request succeeds, so slots that stay -1 are left out of
        // the statistics.
        std::vector<double> rtts(kClients * kEach, -1);
        // The counter is atomic because all client threads add to it, both in callbacks and after
        // waiting.
        std::atomic<int> lost = 0;
        const auto begin = Clock::now();
        std::vector<std::thread> clients;
        for (int c = 0; c < kClients; ++c)
            clients.emplace_back([&, c] {
                // Each client thread opens its own connection to the daemon.
                HelperClient client(socket);
                // The mutex, condition variable and done count belong to one client and are shared
                // only by its callbacks and its waiting thread.
                std::mutex m;
                std::condition_variable cv;
                int done = 0;
                for (int i = 0; i < kEach; ++i) {
                    const auto sent = Clock::now();
                    // The send time is captured per request, so each callback measures its own
                    // round trip.
                    client.status([&, i, sent](std::expected<HelperStatus, HelperClient::ClientError> r) {
                        const double us = std::chrono::duration<double, std::micro>(Clock::now() - sent).count();
                        std::lock_guard g(m);
                        // The index c * kEach + i is unique for each request, so clients never
                        // write the same slot; for example c = 2, i = 5 gives 5005.
                        if (r) rtts[c * kEach + i] = us;
                        else ++lost;
                        ++done;
                        cv.notify_all();
                    });
                }
                std::unique_lock g(m);
                // Waits at most 60 seconds for all of this client's answers to arrive.
                cv.wait_for(g, std::chrono::seconds(60), [&] { return done == kEach; });
                // Requests still unanswered after the wait are counted as lost as well.
                lost += kEach - done;
            });
        for (auto& t : clients) t.join();
        // The total includes starting and joining the threads, not only the round trips.
        const double total = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
        std::vector<double> ok;
        for (double r : rtts) if (r >= 0) ok.push_back(r);
        std::sort(ok.begin(), ok.end());
        double sum = 0;
        for (double r : ok) sum += r;
        state.counters["requests"] = kClients * kEach;
        state.counters["lost"] = lost.load();
        state.counters["burst_ms"] = total;
        if (!ok.empty()) {
            state.counters["rtt_mean_us"] = sum / ok.size();
            // The median is the element at size / 2 of the sorted times.
            state.counters["rtt_p50_us"] = ok[ok.size() / 2];
            // For 10,000 answers the index is 10,000 * 99 / 100 = 9,900.
            state.counters["rtt_p99_us"] = ok[ok.size() * 99 / 100];
        }
    }
}
// One iteration is a whole burst, and real time is used because the work happens in other threads
// and in the daemon process.
BENCHMARK(BM_StatusBurst)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Takes a copy so the caller's vector stays unsorted, and clamps the index to the last element; p
// = 1.0 gives the maximum, and p = 0.99 over 720 values gives index 712.
double percentile(std::vector<double> v, double p)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

void BM_SettingsBurst(benchmark::State& state)
{
    constexpr int kChanges = 720;
    auto session = DaemonOnVirtualMac::start();
    if (!session) return state.SkipWithError(session.error().c_str());
    const auto& socket = session->socket;
    // Counts log lines that contain "] config: "; it returns 0 while the log file does not exist.
    auto logLines = [&] {
        std::ifstream in(session->vmac.root() / "cellwarden.log");
        int n = 0;
        for (std::string line; std::getline(in, line);) n += line.find("] config: ") != std::string::npos;
        return n;
    };

    for (auto _ : state) {
        // The count taken before the run lets the counter report only the lines this iteration
        // added.
        const int linesBefore = logLines();
        std::vector<double> applies, statuses;
        // The atomic flag lets the main thread stop the watcher once the changes are done.
        std::atomic<bool> done = false;
        std::thread watcher([&] {
            HelperClient client(socket);
            while (!done) {
                const auto sent = Clock::now();
                // Only successful status replies are timed; statuses is written only by the
                // watcher until it is joined.
                if (client.status()) statuses.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        HelperClient client(socket);
        ChargeConfig config;
        config.limit = 80;
        int failed = 0;
        const auto begin = Clock::now();
        for (int i = 0; i < kChanges; ++i) {
            // sailRange alternates between 5 and 6, so every apply differs from the one before it,
            // while the limit stays at 80.
            config.sailRange = 5 + i % 2;
            const auto sent = Clock::now();
            if (!client.apply(config)) ++failed;
            // The time is recorded whether or not the apply succeeded.
            applies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
        }
        const double total = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
        // The watcher is stopped and joined before its statuses are read, because it appends to
        // that vector.
        done = true;
        watcher.join();
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the log catches up
        state.counters["changes"] = kChanges;
        state.counters["failed"] = failed;
        state.counters["burst_ms"] = total;
        state.counters["apply_p50_us"] = percentile(applies, 0.5);
        state.counters["apply_p99_us"] = percentile(applies, 0.99);
        state.counters["status_p50_us"] = percentile(statuses, 0.5);
        state.counters["status_p99_us"] = percentile(statuses, 0.99);
        // A percentile of 1.0 selects the last sorted element, the maximum.
        state.counters["status_max_us"] = percentile(statuses, 1.0);
        state.counters["config_log_lines"] = logLines() - linesBefore;
    }
}
BENCHMARK(BM_SettingsBurst)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
