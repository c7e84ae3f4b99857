#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sys/inotify.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "BatteryCore/Processes/ProcessSampler.h"
#include "BatteryCore/Processes/ProcfsText.h"
#include "Foundation/FileDescriptor.h"
#include "Foundation/FileRead.h"
#include "support/TempFolder.h"
#include "FakeProcfs.h"

using namespace tarvona;
using namespace tarvona::testing;

namespace {

class ProcessSamplerTest : public ::testing::Test {
protected:
    TempFolder root;
    int64_t nowNs = 5'000'000'000;
    std::optional<ProcessSampler::IntervalEnergy> energy;

    std::unique_ptr<ProcessSampler> makeSampler(bool withEnergySource = true)
    {
        ProcessSamplerOptions o;
        o.root = root.path();
        o.home = "/home/ann";
        o.clock = [this] { return nowNs; };
        ProcessSampler::EnergySource source;
        if (withEnergySource) source = [this] { return energy; };
        return std::make_unique<ProcessSampler>(o, source);
    }
    void put(const FakeProcess& p) { writeProcess(root.path(), p); }
    void advance(double seconds) { nowNs += static_cast<int64_t>(seconds * 1e9); }
    static const ProcessUsage* find(const std::vector<ProcessUsage>& list, int32_t pid)
    {
        for (const auto& u : list)
            if (u.pid == pid) return &u;
        return nullptr;
    }
    static std::vector<int32_t> pidsOf(const std::vector<ProcessUsage>& list)
    {
        std::vector<int32_t> out;
        for (const auto& u : list) out.push_back(u.pid);
        return out;
    }
};

FakeProcess proc(int32_t pid, std::string comm, double cpu, uint64_t start = 100)
{
    FakeProcess p;
    p.pid = pid;
    p.comm = std::move(comm);
    p.cpuSeconds = cpu;
    p.start = start;
    p.exe = "/usr/bin/" + p.comm;
    return p;
}

// The files opened in the folders of some processes, as "pid/name", through inotify.
class OpenLog {
public:
    OpenLog(const std::filesystem::path& root, const std::vector<int32_t>& pids) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        for (const int32_t pid : pids) {
            const int wd = ::inotify_add_watch(fd_.get(), (root / "proc" / std::to_string(pid)).c_str(), IN_OPEN);
            EXPECT_GE(wd, 0);
            pids_[wd] = pid;
        }
    }
    // What was opened since the previous call.
    std::multiset<std::string> take()
    {
        std::multiset<std::string> opened;
        alignas(inotify_event) char buf[16384];
        ssize_t n;
        while ((n = ::read(fd_.get(), buf, sizeof buf)) > 0)
            for (char* p = buf; p < buf + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                if (e->len > 0) opened.insert(std::to_string(pids_[e->wd]) + "/" + e->name);
                p += sizeof(inotify_event) + e->len;
            }
        return opened;
    }

private:
    UniqueFd fd_;
    std::map<int, int32_t> pids_;
};

TEST_F(ProcessSamplerTest, ReadsOnlyStatUntilAProcessIsBusy)
{
    // As on Linux: procfs has this process's own entry, without an energy counter.
    std::filesystem::create_directories(root / "proc/self");
    writeText(root / "proc/self/stat", statLine(proc(1, "self", 0)));
    auto gpu = proc(10, "game", 1.0);
    gpu.drm = {{5, drmFdinfo(3, 1000)}};
    auto idle = proc(11, "idle", 0.0);
    auto kthread = proc(12, "kworker/0:1", 1.0);
    kthread.kernelThread = true;
    auto late = proc(13, "late", 0.0); // has never used the CPU before the first call
    for (const auto& p : {gpu, idle, kthread, late}) put(p);
    OpenLog log(root.path(), {10, 11, 12, 13});
    auto sampler = makeSampler();
    auto sortedPids = [](const std::vector<ProcessUsage>& list) {
        auto pids = pidsOf(list);
        std::sort(pids.begin(), pids.end());
        return pids;
    };

    // The first call: stat, and the descriptors of a process that has used the CPU, so that the
    // next interval has its GPU reading to start from.
    EXPECT_TRUE(sampler->next().empty());
    EXPECT_EQ(log.take(), (std::multiset<std::string>{"10/stat", "10/fd", "11/stat", "12/stat", "13/stat"}));

    // Busy: its counters and who it is. Idle and kernel threads: stat only.
    advance(10);
    gpu.cpuSeconds += 1;
    late.cpuSeconds += 1;
    kthread.cpuSeconds += 3;
    for (const auto& p : {gpu, kthread, late}) put(p);
    (void)log.take();
    auto usages = sampler->next();
    ASSERT_EQ(sortedPids(usages), (std::vector<int32_t>{10, 13}));
    EXPECT_FALSE(usages[0].activityMeasured); // first seen busy: nothing to count wake-ups from
    EXPECT_EQ(log.take(), (std::multiset<std::string>{"10/stat", "10/status", "10/io", "10/cgroup", "11/stat", "12/stat",
                                                      "13/stat", "13/status", "13/io", "13/cgroup"}));

    // Busy again: counted from its previous reading; busy twice in a row, a process not looked
    // at before may hold a GPU.
    advance(10);
    gpu.cpuSeconds += 1;
    gpu.switches += 30;
    late.cpuSeconds += 1;
    for (const auto& p : {gpu, late}) put(p);
    (void)log.take();
    usages = sampler->next();
    ASSERT_EQ(sortedPids(usages), (std::vector<int32_t>{10, 13}));
    EXPECT_TRUE(find(usages, 10)->activityMeasured);
    EXPECT_EQ(find(usages, 10)->wakeups, 30u);
    EXPECT_EQ(log.take(), (std::multiset<std::string>{"10/stat", "10/status", "10/io", "11/stat", "12/stat", "13/stat",
                                                      "13/status", "13/io", "13/fd"}));

    // Nothing moved: stat of each, and the GPU client's descriptor (outside these folders).
    advance(10);
    (void)log.take();
    EXPECT_TRUE(sampler->next().empty());
    EXPECT_EQ(log.take(), (std::multiset<std::string>{"10/stat", "11/stat", "12/stat", "13/stat"}));
}

TEST_F(ProcessSamplerTest, IntervalRules)
{
    auto busy = proc(10, "busy", 1.0);
    busy.io = {{1000, 2000}};
    busy.switches = 40;
    auto idle = proc(11, "idle", 3.0);
    auto reused = proc(12, "old", 1.0);
    auto exits = proc(14, "exits", 1.0);
    for (const auto& p : {busy, idle, reused, exits}) put(p);
    auto sampler = makeSampler();

    EXPECT_TRUE(sampler->next().empty()); // only primes

    advance(10);
    busy.cpuSeconds += 2;
    reused.cpuSeconds += 1;
    put(busy);
    put(reused);
    put(proc(13, "newcomer", 0.5)); // new: no previous reading
    removeProcess(root.path(), 14);
    auto second = sampler->next();
    ASSERT_EQ(pidsOf(second), (std::vector<int32_t>{10, 12})); // heaviest first without watts: by CPU share
    const auto& b = *find(second, 10);
    EXPECT_EQ(b.name, "busy");
    EXPECT_EQ(b.path, "/usr/bin/busy");
    EXPECT_EQ(b.responsiblePID, 10);
    EXPECT_NEAR(b.cpuSeconds, 2.0, 1e-9);
    EXPECT_DOUBLE_EQ(b.interval, 10);
    EXPECT_NEAR(b.cpuPercent(), 20, 1e-9);
    EXPECT_FALSE(b.activityMeasured);
    EXPECT_EQ(find(second, 12)->name, "old");

    // Busy again: wake-ups and storage traffic counted from the reading that found it busy.
    advance(10);
    busy.cpuSeconds += 1;
    busy.switches += 50;
    busy.io = {{5096, 2000}};
    put(busy);
    auto third = sampler->next();
    ASSERT_EQ(pidsOf(third), (std::vector<int32_t>{10}));
    EXPECT_TRUE(third[0].activityMeasured);
    EXPECT_EQ(third[0].wakeups, 50u);
    EXPECT_DOUBLE_EQ(third[0].wakeupsPerSecond(), 5);
    EXPECT_EQ(third[0].diskBytesRead, 4096u);
    EXPECT_EQ(third[0].diskBytesWritten, 0u);

    // Pid 12 exits and a new process gets its pid: skipped once, then known by its new identity.
    advance(10);
    auto successor = proc(12, "new", 0.1, 900);
    put(successor);
    put(proc(13, "newcomer", 0.7));
    auto fourth = sampler->next();
    EXPECT_EQ(pidsOf(fourth), (std::vector<int32_t>{13}));
    EXPECT_TRUE(fourth[0].activityMeasured) << "a newcomer's counters are read when it is first seen";

    advance(10);
    successor.cpuSeconds += 1;
    put(successor);
    auto fifth = sampler->next();
    ASSERT_EQ(pidsOf(fifth), (std::vector<int32_t>{12}));
    EXPECT_EQ(fifth[0].name, "new");
    EXPECT_EQ(fifth[0].path, "/usr/bin/new");
    EXPECT_NEAR(fifth[0].cpuSeconds, 1.0, 1e-9);
}

TEST_F(ProcessSamplerTest, GPUEnergySplitByGPUTime)
{
    // Pid 20 holds one client through two descriptors; pid 23 was handed the same client, which
    // counts for pid 20 only. Pid 21 uses the GPU without using the CPU. Pid 22's fdinfo is garbage.
    auto a = proc(20, "render", 1.0);
    auto b = proc(21, "compositor", 1.0);
    auto garbage = proc(22, "garbage", 1.0);
    auto shared = proc(23, "shared", 1.0);
    auto gpuFds = [&](uint64_t aNs, uint64_t bNs) {
        a.drm = {{3, drmFdinfo(7, aNs)}, {4, drmFdinfo(7, aNs)}};
        b.drm = {{5, drmFdinfo(8, bNs - 1000, 1000)}};
        shared.drm = {{9, drmFdinfo(7, aNs)}};
        garbage.drm = {{6, "drm-driver:\ti915\ndrm-client-id:\t9\ndrm-engine-render:\t\xff\xfe ns\n\x01"}};
    };
    gpuFds(90'000'000, 40'000'000);
    for (const auto& p : {a, b, garbage, shared}) put(p);
    auto sampler = makeSampler();
    (void)sampler->next();
    // Having used the CPU, each has its descriptors looked at by the first call.
    for (int i = 0; i < 2; ++i) {
        advance(10);
        gpuFds(100'000'000, 50'000'000);
        for (auto* p : {&a, &b, &garbage, &shared}) {
            p->cpuSeconds += 1;
            put(*p);
        }
        (void)sampler->next();
    }

    advance(10);
    gpuFds(130'000'000, 60'000'000);
    a.cpuSeconds += 1;
    for (const auto& p : {a, b, garbage, shared}) put(p);
    energy = ProcessSampler::IntervalEnergy{2.0, std::nullopt};
    auto usages = sampler->next();

    ASSERT_EQ(pidsOf(usages), (std::vector<int32_t>{20, 21}));
    EXPECT_NEAR(usages[0].gpuJoules, 1.5, 1e-9);
    EXPECT_NEAR(usages[0].gpuSeconds, 0.03, 1e-12);
    EXPECT_NEAR(usages[1].gpuJoules, 0.5, 1e-9);
    EXPECT_NEAR(usages[1].gpuSeconds, 0.01, 1e-12);
    EXPECT_EQ(usages[1].cpuSeconds, 0);
    EXPECT_FALSE(usages[1].energyJoules);
    EXPECT_NEAR(usages[0].watts().value_or(-1), 0.15, 1e-9);
    EXPECT_NEAR(usages[1].gpuWatts(), 0.05, 1e-9);

    // Without a measured GPU energy the GPU time is still reported.
    advance(10);
    gpuFds(150'000'000, 60'000'000);
    put(a);
    energy.reset();
    usages = sampler->next();
    ASSERT_EQ(pidsOf(usages), (std::vector<int32_t>{20}));
    EXPECT_NEAR(usages[0].gpuSeconds, 0.02, 1e-12);
    EXPECT_EQ(usages[0].gpuJoules, 0);
}

TEST_F(ProcessSamplerTest, EnergyFromThePlatformOrEstimatedFromTheCPU)
{
    auto heavy = proc(30, "heavy", 1.0);
    auto light = proc(31, "light", 1.0);
    auto metered = proc(32, "metered", 1.0); // the platform charges energy to it (the virtual Mac)
    metered.energyNJ = 1'000'000'000;
    auto steady = proc(33, "steady", 1.0);
    steady.energyNJ = 7;
    for (const auto& p : {heavy, light, metered, steady}) put(p);
    auto sampler = makeSampler();
    (void)sampler->next();

    auto step = [&](std::optional<ProcessSampler::IntervalEnergy> e) {
        advance(10);
        heavy.cpuSeconds += 3;
        light.cpuSeconds += 1;
        metered.cpuSeconds += 1;
        metered.energyNJ = *metered.energyNJ + 2'000'000'000;
        steady.cpuSeconds += 1;
        for (const auto& p : {heavy, light, metered, steady}) put(p);
        energy = e;
        return sampler->next();
    };

    // CPU energy measured: the processes without a platform figure share it by CPU time.
    auto usages = step(ProcessSampler::IntervalEnergy{0, 12.0});
    ASSERT_EQ(usages.size(), 4u);
    EXPECT_NEAR(find(usages, 30)->energyJoules.value_or(-1), 6.0, 1e-9);
    EXPECT_NEAR(find(usages, 31)->energyJoules.value_or(-1), 2.0, 1e-9);
    EXPECT_TRUE(find(usages, 30)->energyEstimated);
    EXPECT_NEAR(find(usages, 32)->energyJoules.value_or(-1), 2.0, 1e-9);
    EXPECT_FALSE(find(usages, 32)->energyEstimated);
    EXPECT_EQ(find(usages, 33)->energyJoules, 0.0);
    EXPECT_EQ(pidsOf(usages), (std::vector<int32_t>{30, 31, 32, 33})); // by watts, stable
    auto apps = sampler->groupByApp(usages);
    ASSERT_EQ(apps.size(), 4u);
    EXPECT_EQ(apps[0].name, "heavy");
    EXPECT_NEAR(apps[0].watts.value_or(-1), 0.6, 1e-9);
    EXPECT_TRUE(apps[0].energyEstimated);
    EXPECT_FALSE(apps[2].energyEstimated);
    EXPECT_EQ(apps[3].name, "steady");
    EXPECT_EQ(apps[3].watts, 0.0); // a process at 0 W is 0 W, not absent

    // No CPU energy (no energy library, or no such channel): no estimate, no watts.
    for (auto e : {std::optional<ProcessSampler::IntervalEnergy>{}, std::optional(ProcessSampler::IntervalEnergy{1.0, std::nullopt})}) {
        usages = step(e);
        EXPECT_FALSE(find(usages, 30)->energyJoules);
        EXPECT_FALSE(find(usages, 30)->watts());
        EXPECT_FALSE(find(usages, 30)->energyEstimated);
        EXPECT_TRUE(find(usages, 32)->energyJoules);
        apps = sampler->groupByApp(usages);
        for (const auto& app : apps) {
            EXPECT_FALSE(app.energyEstimated);
            EXPECT_EQ(app.watts.has_value(), app.name == "metered" || app.name == "steady") << app.name;
        }
    }
}

TEST_F(ProcessSamplerTest, GroupingByApplication)
{
    const std::string units = "0::/user.slice/user-1000.slice/user@1000.service/app.slice/";
    // A Mac-style application whose main process is idle; its helper lives in a nested bundle.
    auto editor = proc(40, "Editor", 1.0, 100);
    editor.exe = "/Applications/Editor.app/Contents/MacOS/Editor";
    editor.cgroup = units + "app-com.example.Editor-40.scope";
    auto helper = proc(41, "Editor Helper", 1.0, 300);
    helper.exe = "/Applications/Editor.app/Contents/Frameworks/Editor Helper.app/Contents/MacOS/Editor Helper";
    helper.cgroup = editor.cgroup;
    // A Linux application named by its desktop entry (the user's entry wins over the system's).
    auto notes = proc(50, "notes", 1.0, 200);
    notes.cgroup = units + "app-gnome-org.example.Notes-50.scope";
    auto sync = proc(51, "notes-sync", 1.0, 250);
    sync.exe = "/usr/libexec/notes-sync";
    sync.cgroup = notes.cgroup;
    // No application unit: each its own; one without name or path.
    auto make = proc(60, "make", 1.0);
    auto nameless = proc(61, "", 1.0);
    nameless.exe.reset();
    for (const auto& p : {editor, helper, notes, sync, make, nameless}) put(p);
    std::filesystem::create_directories(root / "usr/share/applications");
    std::filesystem::create_directories(root / "home/ann/.local/share/applications");
    writeText(root / "usr/share/applications/org.example.Notes.desktop", "[Desktop Entry]\nName=Notes\nIcon=notes\n");
    writeText(root / "home/ann/.local/share/applications/org.example.Notes.desktop",
              "[Desktop Entry]\nName=My Notes\nIcon=/home/ann/notes.png\n");

    auto sampler = makeSampler();
    (void)sampler->next();
    advance(10);
    helper.cpuSeconds += 2;
    notes.cpuSeconds += 1;
    sync.cpuSeconds += 0.5;
    make.cpuSeconds += 0.4;
    nameless.cpuSeconds += 0.3;
    for (const auto& p : {helper, notes, sync, make, nameless}) put(p);
    const auto usages = sampler->next();
    EXPECT_EQ(find(usages, 41)->responsiblePID, 40);
    EXPECT_EQ(find(usages, 51)->responsiblePID, 50);
    EXPECT_EQ(find(usages, 60)->responsiblePID, 60);
    EXPECT_EQ(find(usages, 61)->name, "pid 61");

    const auto apps = sampler->groupByApp(usages);
    ASSERT_EQ(apps.size(), 4u);
    EXPECT_EQ(apps[0].name, "Editor");
    EXPECT_EQ(apps[0].bundlePath, "/Applications/Editor.app");
    EXPECT_EQ(apps[0].pids, (std::vector<int32_t>{41}));
    EXPECT_NEAR(apps[0].cpuPercent, 20, 1e-9);
    EXPECT_EQ(apps[1].name, "My Notes");
    EXPECT_EQ(apps[1].icon, "/home/ann/notes.png");
    EXPECT_FALSE(apps[1].bundlePath);
    EXPECT_EQ(apps[1].pids, (std::vector<int32_t>{50, 51}));
    EXPECT_NEAR(apps[1].cpuPercent, 15, 1e-9);
    EXPECT_EQ(apps[2].name, "make");
    EXPECT_FALSE(apps[2].icon);
    EXPECT_EQ(apps[3].name, "pid 61");
    for (const auto& app : apps) EXPECT_FALSE(app.watts);
}

TEST_F(ProcessSamplerTest, NamesPeopleRecognise)
{
    // Started from a memfd; a name the kernel cut at 15 bytes; one it cut that the executable
    // does not extend; three shells in no application unit; kernel threads.
    auto memfd = proc(70, "memfd:sealed-91", 1.0);
    memfd.exe = "/memfd:sealed-91173221a7ea (deleted)";
    memfd.cmdline = std::string("line_io_tools/backend\0--uid\0" "0\0", 30);
    auto cut = proc(71, "gsd-housekeepin", 1.0);
    cut.exe = "/usr/libexec/gsd-housekeeping";
    auto script = proc(72, "update-notifier", 1.0);
    script.exe = "/usr/bin/python3.11";
    std::vector<FakeProcess> all{memfd, cut, script};
    for (int32_t pid : {80, 81, 82}) {
        auto shell = proc(pid, "bash", 1.0);
        shell.cgroup = "0::/user.slice/user-1000.slice/session-" + std::to_string(pid) + ".scope";
        all.push_back(shell);
    }
    for (const char* name : {"kworker/0:1-events", "rcu_preempt"}) {
        auto k = proc(static_cast<int32_t>(90 + all.size()), name, 1.0);
        k.kernelThread = true;
        k.exe.reset();
        all.push_back(k);
    }
    for (const auto& p : all) put(p);
    auto sampler = makeSampler();
    (void)sampler->next();
    advance(10);
    for (auto& p : all) {
        p.cpuSeconds += p.comm == "bash" ? 0.1 : 1;
        put(p);
    }
    const auto apps = sampler->groupByApp(sampler->next());

    std::map<std::string, std::vector<int32_t>> byName;
    for (const auto& a : apps) byName[a.name] = a.pids;
    EXPECT_EQ(byName, (std::map<std::string, std::vector<int32_t>>{
                          {"backend", {70}}, {"gsd-housekeeping", {71}}, {"update-notifier", {72}}, {"bash", {80, 81, 82}}}));
    for (const auto& a : apps)
        if (a.name == "bash") {
            EXPECT_NEAR(a.cpuPercent, 3.0, 1e-9);
        }
}

TEST_F(ProcessSamplerTest, UnitLeaderFromItsCgroupFolder)
{
    // The unit's first process (pid 50) is idle, and its own cgroup file cannot be read: only the
    // unit's cgroup folder (a process in a folder below it) tells that it leads the unit.
    const std::string key = "/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-org.example.Notes-50.scope";
    auto older = proc(5, "init-helper", 1.0, 50);
    auto leader = proc(50, "notes", 1.0, 200);
    auto helper = proc(51, "notes-sync", 1.0, 250);
    helper.cgroup = "0::" + key;
    // A unit path leading out of the cgroup folders is not followed.
    auto stray = proc(52, "stray", 1.0, 260);
    stray.cgroup = "0::/../../etc/app-x.scope";
    for (const auto& p : {older, leader, helper, stray}) put(p);
    std::filesystem::remove(root / "proc/50/cgroup");
    const auto unit = root / "sys/fs/cgroup" / key.substr(1);
    std::filesystem::create_directories(unit / "sub");
    writeText(unit / "cgroup.procs", "51\n");
    writeText(unit / "sub/cgroup.procs", "50\n");
    std::filesystem::create_directories(root / "sys/etc/app-x.scope");
    writeText(root / "sys/etc/app-x.scope/cgroup.procs", "5\n");
    std::filesystem::create_directories(root / "usr/share/applications");
    writeText(root / "usr/share/applications/org.example.Notes.desktop", "[Desktop Entry]\nName=Notes\n");

    auto sampler = makeSampler();
    (void)sampler->next();
    advance(10);
    for (auto* p : {&helper, &stray}) {
        p->cpuSeconds += 1;
        put(*p);
    }
    const auto usages = sampler->next();
    EXPECT_EQ(find(usages, 51)->responsiblePID, 50);
    EXPECT_EQ(find(usages, 52)->responsiblePID, 52);
    const auto apps = sampler->groupByApp(usages);
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(apps[0].name, "Notes");
    EXPECT_EQ(apps[0].pids, (std::vector<int32_t>{51}));
}

TEST_F(ProcessSamplerTest, BadInputDegrades)
{
    std::vector<FakeProcess> good = {proc(70, "noio", 1.0), proc(71, "backwards", 5.0), proc(72, "replaced", 1.0)};
    good[0].io.reset(); // another user's process: io unreadable
    good[1].switches = 100;
    good[1].io = {{9000, 9000}};
    good[2].exe = "/usr/bin/tool (deleted)";
    for (const auto& p : good) put(p);
    // Garbled or unusable processes: truncated stat, a FIFO planted as stat, garbage status, an
    // empty folder (the process exited between listing and reading), and non-process entries.
    put(proc(80, "truncated", 1.0));
    writeText(root / "proc/80/stat", "80 (truncated) S 1 1 1 0 -1 4194560");
    put(proc(81, "fifo", 1.0));
    std::filesystem::remove(root / "proc/81/stat");
    ASSERT_EQ(::mkfifo((root / "proc/81/stat").c_str(), 0600), 0);
    put(proc(82, "badstatus", 1.0));
    writeText(root / "proc/82/status", "\x01\x02voluntary_ctxt_switches:\tmany\n");
    put(proc(84, "fifostatus", 1.0));
    std::filesystem::create_directories(root / "proc/83");
    std::filesystem::create_directories(root / "proc/self");
    std::filesystem::create_directories(root / "proc/-4");
    writeText(root / "proc/uptime", "1.0 2.0\n");

    auto sampler = makeSampler();
    EXPECT_TRUE(sampler->next().empty());
    advance(10);
    for (auto& p : good) {
        p.cpuSeconds += 1;
        put(p);
    }
    (void)sampler->next(); // seen busy: their counters are read from here on
    advance(10);
    good[0].cpuSeconds += 1;
    good[1].cpuSeconds = 3; // went backwards, as did the other counters
    good[1].switches = 10;
    good[1].io = {{10, 10}};
    good[2].cpuSeconds += 1;
    for (const auto& p : good) put(p);
    put(proc(80, "truncated", 2.0));
    writeText(root / "proc/80/stat", "80 (truncated) S 1 1 1 0 -1 4194560");
    put(proc(84, "fifostatus", 2.0)); // busy, with a FIFO planted as its status: read without waiting
    std::filesystem::remove(root / "proc/84/status");
    ASSERT_EQ(::mkfifo((root / "proc/84/status").c_str(), 0600), 0);
    const auto usages = sampler->next();

    ASSERT_EQ(pidsOf(usages), (std::vector<int32_t>{70, 72, 71}));
    EXPECT_EQ(find(usages, 70)->diskBytesRead, 0u);
    const auto& back = *find(usages, 71);
    EXPECT_EQ(back.cpuSeconds, 0);
    EXPECT_EQ(back.wakeups, 0u);
    EXPECT_EQ(back.diskBytesRead, 0u);
    EXPECT_EQ(find(usages, 72)->path, "/usr/bin/tool");
}

TEST(ProcessSamplerBundle, AppBundle)
{
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"/Applications/Mail.app/Contents/MacOS/Mail", "/Applications/Mail.app"},
        {"/Applications/Editor.app/Contents/Frameworks/Editor Helper.app/Contents/MacOS/Editor Helper", "/Applications/Editor.app"},
        {"/Applications/Editor.app", "/Applications/Editor.app"},
        {"/usr/bin/apparmor_parser", std::nullopt},
        {"/opt/x.application/bin/x", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [path, want] : cases) EXPECT_EQ(ProcessSampler::appBundle(path), want) << path;
}

// The real machine's /proc: this test's own process shows the CPU time it just used.
TEST(ProcessSamplerRealMachine, OwnProcessShowsItsCPUTime)
{
    ProcessSampler sampler;
    EXPECT_TRUE(sampler.next().empty());
    auto cpuNow = [] {
        timespec ts{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
    };
    const double begin = cpuNow();
    volatile uint64_t sink = 0;
    while (cpuNow() - begin < 0.2)
        for (int i = 0; i < 100000; ++i) sink = sink + static_cast<uint64_t>(i);
    const auto usages = sampler.next();
    const ProcessUsage* self = nullptr;
    for (const auto& u : usages)
        if (u.pid == ::getpid()) self = &u;
    ASSERT_NE(self, nullptr);
    EXPECT_GE(self->cpuSeconds, 0.15);
    EXPECT_EQ(self->path, ProcessSampler::pathOf("/", ::getpid()));
    EXPECT_TRUE(self->path && self->path->ends_with("BatteryCore_Processes_tests"));
    EXPECT_GT(self->interval, 0);
    for (const auto& u : usages) {
        const auto stat = readFileBounded("/proc/" + std::to_string(u.pid) + "/stat", 4096);
        const auto parsed = stat ? procfs::parseStat(*stat) : std::nullopt;
        if (parsed) {
            EXPECT_FALSE(procfs::isKernelThread(*parsed)) << u.name;
        }
    }
}

// Kept open, a process's stat reads its process afresh each time, and is let go when it ends.
TEST(ProcessSamplerRealMachine, KeptOpenStatFollowsItsProcess)
{
    int go[2], done[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlives a test that stopped early
        char c;
        if (::read(go[0], &c, 1) != 1) ::_exit(1);
        timespec start{}, now{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
        do ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        while (static_cast<double>(now.tv_sec - start.tv_sec) + static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9 < 0.3);
        if (::write(done[1], "x", 1) != 1) ::_exit(1);
        for (;;) ::pause();
    }
    auto heldFor = [](pid_t pid) {
        int n = 0;
        const std::string target = "/proc/" + std::to_string(pid) + "/stat";
        for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            n += std::filesystem::read_symlink(e.path(), ec) == target;
        }
        return n;
    };

    // As its callers do, so that a busy machine's processes all fit.
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    limit.rlim_cur = limit.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &limit);

    ProcessSamplerOptions options;
    options.keepOpen = true;
    ProcessSampler sampler(options);
    (void)sampler.next();
    EXPECT_EQ(heldFor(child), 1);
    char c = 'x';
    ASSERT_EQ(::write(go[1], &c, 1), 1);
    ASSERT_EQ(::read(done[0], &c, 1), 1);
    const auto usages = sampler.next();
    const auto it = std::find_if(usages.begin(), usages.end(), [&](const ProcessUsage& u) { return u.pid == child; });
    ASSERT_NE(it, usages.end());
    EXPECT_GE(it->cpuSeconds, 0.25);

    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    (void)sampler.next();
    EXPECT_EQ(heldFor(child), 0);
    for (int fd : {go[0], go[1], done[0], done[1]}) ::close(fd);
}

} // namespace
