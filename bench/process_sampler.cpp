// ProcessSampler::next() on this machine's processes beside the floor (every /proc/<pid>/stat
// read once, as bench/peers/proc_stat_floor.c does; goal: a sample costs at most 1.2x the
// floor) and one run of `ps -eo pid,comm,utime,stime`; a fresh sampler's first call (what
// `tarvona apps --once` pays twice); and one sample of a fake procfs tree of 2,000 processes of
// which 100 are busy. Run it with many processes through bench/peers/apps_once.sh.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "BatteryCore/Processes/ProcessSampler.h"
#include "BatteryCore/Processes/FakeProcfs.h" // tests/: the fake tree builder
#include "support/TempFolder.h"

// Declares the process environment so that posix_spawn below can hand the benchmark's own
// environment to ps.
extern char** environ;

using namespace tarvona;
using namespace tarvona::testing;

namespace {

// Counts the /proc entries whose names parse as a positive integer, that is, process directories;
// it returns 0 if /proc cannot be opened.
int countProcesses()
{
    int n = 0;
    if (DIR* d = ::opendir("/proc")) {
        while (const dirent* e = ::readdir(d)) n += std::atoi(e->d_name) > 0;
        ::closedir(d);
    }
    return n;
}

void BM_SamplerThisMachine(benchmark::State& state)
{
    // The priming call runs before the timed loop, so each timed next() works against the previous
    // sample instead of starting from nothing.
    ProcessSampler sampler;
    (void)sampler.next();
    // Holds the usage count from the last iteration only, which is the value reported in the
    // counter.
    size_t active = 0;
    for (auto _ : state) {
        auto usages = sampler.next();
        active = usages.size();
        benchmark::DoNotOptimize(usages);
    }
    // The process count is taken after the loop, so it shows the table at the end of the run, not
    // what each sample saw.
    state.counters["processes"] = countProcesses();
    state.counters["active"] = static_cast<double>(active);
}
BENCHMARK(BM_SamplerThisMachine)->Unit(benchmark::kMicrosecond);

// As the live app list samples: every process's stat kept open between calls.
void BM_SamplerKeptOpenThisMachine(benchmark::State& state)
{
    // With keepOpen set, the sampler keeps every process's stat file open between calls, so timed
    // calls skip reopening them.
    ProcessSamplerOptions options;
    options.keepOpen = true;
    ProcessSampler sampler(options);
    (void)sampler.next();
    for (auto _ : state) benchmark::DoNotOptimize(sampler.next());
    state.counters["processes"] = countProcesses();
}
BENCHMARK(BM_SamplerKeptOpenThisMachine)->Unit(benchmark::kMicrosecond);

// The floor: what any sampler must do at the least.
void BM_StatFloorThisMachine(benchmark::State& state)
{
    int processes = 0;
    for (auto _ : state) {
        DIR* dir = ::opendir("/proc");
        if (!dir) {
            state.SkipWithError("no /proc");
            break;
        }
        // Each stat file is opened with openat relative to this directory descriptor, so the path
        // only needs "<pid>/stat".
        const int proc = ::dirfd(dir);
        unsigned long long ticks = 0;
        processes = 0;
        while (const dirent* e = ::readdir(dir)) {
            // Skips entries that do not start with a digit from 1 to 9, such as "." and "self",
            // which are not process directories.
            if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
            // The buffer leaves room for a directory name of up to 256 bytes plus "/stat"; each
            // stat file is read once into 4096 bytes.
            char path[300], buf[4096];
            std::snprintf(path, sizeof path, "%s/stat", e->d_name);
            const int fd = ::openat(proc, path, O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            // Reads one byte less than the buffer so that the terminator written after a
            // successful read always fits.
            const ssize_t n = ::read(fd, buf, sizeof buf - 1);
            ::close(fd);
            if (n <= 0) continue;
            buf[n] = '\0';
            // Searches from the last ')' because the command name in parentheses may itself
            // contain ')' or spaces.
            const char* p = std::strrchr(buf, ')');
            unsigned long long utime = 0, stime = 0;
            // Starting after ") ", the pattern skips the state, five signed fields and five
            // unsigned fields, then reads utime and stime; a line that yields fewer than two
            // values is not counted.
            if (p && std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) == 2) {
                ticks += utime + stime;
                ++processes;
            }
        }
        ::closedir(dir);
        benchmark::DoNotOptimize(ticks);
    }
    // Reports the number of processes parsed in the last iteration.
    state.counters["processes"] = processes;
}
BENCHMARK(BM_StatFloorThisMachine)->Unit(benchmark::kMicrosecond);

// A fresh sampler's first call: it only primes.
void BM_FirstSampleThisMachine(benchmark::State& state)
{
    for (auto _ : state) {
        // The sampler is built inside the loop, so its construction is timed together with the
        // first next().
        ProcessSampler sampler;
        benchmark::DoNotOptimize(sampler.next());
    }
    state.counters["processes"] = countProcesses();
}
BENCHMARK(BM_FirstSampleThisMachine)->Unit(benchmark::kMicrosecond);

void BM_PsThisMachine(benchmark::State& state)
{
    char* argv[] = {const_cast<char*>("ps"), const_cast<char*>("-eo"), const_cast<char*>("pid,comm,utime,stime"), nullptr};
    for (auto _ : state) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Sends ps's standard output to /dev/null so its table is not printed to the benchmark
        // output; standard error is still inherited.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        // Runs ps from a fixed path with no PATH search; if it cannot start, the benchmark is
        // skipped and the file actions are still released.
        if (posix_spawn(&pid, "/usr/bin/ps", &actions, nullptr, argv, environ) != 0) {
            state.SkipWithError("cannot run /usr/bin/ps");
            posix_spawn_file_actions_destroy(&actions);
            break;
        }
        posix_spawn_file_actions_destroy(&actions);
        // Waiting for ps in each iteration makes the time include its whole run and reaps the
        // child before the next one starts.
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    state.counters["processes"] = countProcesses();
}
BENCHMARK(BM_PsThisMachine)->Unit(benchmark::kMicrosecond);

void BM_SamplerFakeTree2000(benchmark::State& state)
{
    TempFolder root;
    // A cgroup path prefix; each app's scope name is appended to it below.
    const std::string units = "0::/user.slice/user-1000.slice/user@1000.service/app.slice/";
    std::vector<FakeProcess> procs;
    for (int i = 0; i < 2000; ++i) {
        FakeProcess p;
        p.pid = 1000 + i;
        p.comm = "proc" + std::to_string(i);
        p.start = 100 + static_cast<uint64_t>(i);
        p.cpuSeconds = 1;
        p.switches = 10;
        p.exe = "/usr/bin/" + p.comm;
        // Only the first 150 processes get an app scope; i / 3 puts three neighbouring processes
        // in one scope, for example i = 7 gives App2 with 1000 + 2 * 3 = 1006.
        if (i < 150) p.cgroup = units + "app-gnome-org.example.App" + std::to_string(i / 3) + "-" + std::to_string(1000 + i / 3 * 3) + ".scope";
        // Every hundredth process, 20 in all, gets a DRM fdinfo entry on descriptor 5.
        if (i % 100 == 0) p.drm = {{5, drmFdinfo(static_cast<uint64_t>(i), 1000)}};
        writeProcess(root.path(), p);
        procs.push_back(std::move(p));
    }
    ProcessSamplerOptions options;
    options.root = root.path();
    options.home = "/home/ann";
    ProcessSampler sampler(options);
    (void)sampler.next();
    size_t active = 0;
    for (auto _ : state) {
        // Rewriting the fake stat files is left out of the timing; only sampler.next() is
        // measured.
        state.PauseTiming();
        // Steps of 20 over 2,000 processes touch 100 of them, and those are the busy ones that
        // each sample should find.
        for (int i = 0; i < 2000; i += 20) {
            procs[static_cast<size_t>(i)].cpuSeconds += 0.5;
            procs[static_cast<size_t>(i)].switches += 3;
            // The stat file is rewritten from the updated record, so the change in CPU seconds and
            // context switches becomes visible to the sampler.
            writeText(root / "proc" / std::to_string(procs[static_cast<size_t>(i)].pid) / "stat", statLine(procs[static_cast<size_t>(i)]));
        }
        state.ResumeTiming();
        auto usages = sampler.next();
        active = usages.size();
        benchmark::DoNotOptimize(usages);
    }
    state.counters["active"] = static_cast<double>(active);
}
BENCHMARK(BM_SamplerFakeTree2000)->Unit(benchmark::kMicrosecond);

} // namespace
