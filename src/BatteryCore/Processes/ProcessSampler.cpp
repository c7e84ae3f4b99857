/*
 * Samples every process under the root's procfs on each call to next. stat is read for CPU ticks;
 * status, io and energy_nj only for processes whose ticks moved; GPU time comes through
 * GPUClientTimes. The first call only records a baseline. Each later call passes the previous and
 * current readings and the interval's machine energy to ProcessInterval::measure, then names the
 * listed processes and finds each application unit's responsible process from cgroup data. last_
 * and lastKnown_ are parallel vectors sorted by pid, and identities_ keeps names per pid
 * incarnation. groupByApp folds a measured list into one row per application.
 */
#include "BatteryCore/Processes/ProcessSampler.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <time.h>
#include <unistd.h>

#include "BatteryCore/Processes/ProcfsFile.h"

namespace tarvona {

namespace {

constexpr size_t kStatBytes = 4 * 1024;      // stat, io, energy_nj, the head of cmdline
constexpr size_t kStatusBytes = 64 * 1024;   // status, cgroup
constexpr size_t kCgroupProcsBytes = 256 * 1024;
constexpr size_t kMaxProcesses = 1 << 20;
constexpr size_t kMaxUnitFolders = 64;       // a unit's cgroup folder and the folders below it
constexpr int kMaxUnitDepth = 4;
constexpr size_t kKernelCommBytes = 15;      // the kernel cuts command names to this

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// CLOCK_BOOTTIME keeps counting through suspend, so an interval spanning a sleep is measured at
// its full length.
int64_t bootTimeNs()
{
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::optional<std::filesystem::path> currentUserHome()
{
    // sysconf gives -1 when there is no fixed limit; 16384 bytes is used then.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(static_cast<size_t>(size > 0 ? size : 16384));
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !pw.pw_dir) return std::nullopt;
    return std::filesystem::path(pw.pw_dir);
}

// The pids in a procfs folder, ascending.
std::vector<int32_t> listPids(DIR* dir)
{
    std::vector<int32_t> pids;
    while (const dirent* e = ::readdir(dir)) {
        const char* name = e->d_name;
        // Entries not starting with 1-9 ("self", ".", a leading zero) are skipped before parsing.
        if (name[0] < '1' || name[0] > '9') continue;
        const char* end = name + std::char_traits<char>::length(name);
        int32_t pid = 0;
        if (auto [p, ec] = std::from_chars(name, end, pid); ec != std::errc() || p != end || pid <= 0) continue;
        pids.push_back(pid);
        // Stops at kMaxProcesses; readdir order is unspecified, so which pids are kept then
        // depends on the directory.
        if (pids.size() >= kMaxProcesses) break;
    }
    // The ascending order is what the merge walk over last_, live() and ProcessInterval::measure
    // rely on.
    std::sort(pids.begin(), pids.end());
    return pids;
}

// "<pid>/" followed by a file name, for openat under the procfs folder.
class PidPath {
public:
    explicit PidPath(int32_t pid)
    {
        // The text holds "<pid>/" up to base_; each call of operator() writes its file name over
        // the same tail.
        char* p = std::to_chars(text_, text_ + 16, pid).ptr;
        *p++ = '/';
        base_ = static_cast<size_t>(p - text_);
        *p = '\0';
    }
    const char* operator()(const char* file)
    {
        const size_t n = std::char_traits<char>::length(file);
        // A name too long for the 48-byte buffer is cut, and the text always ends with a NUL
        // inside it.
        std::memcpy(text_ + base_, file, std::min(n, sizeof text_ - base_ - 1));
        text_[std::min(base_ + n, sizeof text_ - 1)] = '\0';
        return text_;
    }
    // The folder itself ("<pid>").
    const char* folder()
    {
        text_[base_ - 1] = '\0';
        return text_;
    }

private:
    char text_[48];
    size_t base_ = 0;
};

std::string fileName(std::string_view path)
{
    // "/usr/bin/foo" gives "foo"; a path without a slash is returned whole.
    const size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// A cgroup path whose every part is a plain name: it comes from a file a process's owner can
// shape, and must not lead out of the cgroup folders.
bool plainCgroupPath(std::string_view key)
{
    if (key.empty() || key.front() != '/' || key.size() > 4096) return false;
    size_t pos = 1;
    // Looping while pos <= size turns a trailing slash into an empty last part: "/a/b" passes,
    // while "/a/" and "/a/../b" fail.
    while (pos <= key.size()) {
        const size_t slash = std::min(key.find('/', pos), key.size());
        const std::string_view part = key.substr(pos, slash - pos);
        if (part.empty() || part == "." || part == "..") return false;
        pos = slash + 1;
    }
    return true;
}

// Pids listed in cgroup.procs of `folder` and of the folders below it (bounded).
void collectMembers(int folder, int depth, size_t& folders, std::vector<char>& buffer, std::vector<int32_t>& out)
{
    // folders counts every folder visited across the whole recursion, so one walk reads at most
    // kMaxUnitFolders cgroup.procs files.
    if (++folders > kMaxUnitFolders) return;
    if (auto text = procfs::readAt(folder, "cgroup.procs", buffer)) {
        std::string_view rest = *text;
        while (!rest.empty()) {
            const size_t nl = std::min(rest.find('\n'), rest.size());
            int32_t pid = 0;
            const auto line = rest.substr(0, nl);
            // Each line's leading positive number is taken; lines without one are skipped.
            if (auto [p, ec] = std::from_chars(line.data(), line.data() + line.size(), pid); ec == std::errc() && pid > 0)
                out.push_back(pid);
            rest.remove_prefix(std::min(nl + 1, rest.size()));
        }
    }
    if (depth >= kMaxUnitDepth) return;
    // fdopendir takes over the descriptor it is given, so it gets a duplicate, and `folder` stays
    // open for openat and for the caller.
    const int copy = ::dup(folder);
    if (copy < 0) return;
    Dir dir(::fdopendir(copy));
    if (!dir) {
        ::close(copy);
        return;
    }
    while (const dirent* e = ::readdir(dir.get())) {
        // Only subfolders whose names do not start with a dot are descended into.
        if (e->d_type != DT_DIR || e->d_name[0] == '.') continue;
        // O_NOFOLLOW keeps a symbolic link from leading the walk outside the unit's folder.
        const UniqueFd below(::openat(folder, e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
        if (below) collectMembers(below.get(), depth + 1, folders, buffer, out);
        // Stops listing as soon as a deeper call has spent the folder budget.
        if (folders > kMaxUnitFolders) return;
    }
}

} // namespace

// energySampler_ owns the sampler, so the raw pointer the lambda captures stays valid as long as
// this object. Each call turns one delta into an IntervalEnergy; a missing delta gives no energy.
ProcessSampler::ProcessSampler(Options options, std::unique_ptr<IOReportSampler> energy)
    : ProcessSampler(std::move(options), EnergySource{})
{
    energySampler_ = std::move(energy);
    if (energySampler_)
        energy_ = [s = energySampler_.get()]() -> std::optional<IntervalEnergy> {
            auto delta = s->next();
            if (!delta) return std::nullopt;
            return intervalEnergy(delta->channels);
        };
}

ProcessSampler::ProcessSampler(Options options, EnergySource energy)
    : root_(std::move(options.root)),
      procDir_((root_ / "proc").string()),
      clock_(options.clock ? std::move(options.clock) : Clock(bootTimeNs)),
      energy_(std::move(energy)),
      desktop_(DesktopEntries::standardFolders(root_, options.home ? options.home : currentUserHome())),
      keepOpen_(options.keepOpen)
{
    const long tck = ::sysconf(_SC_CLK_TCK);
    // E.g. 100 ticks per second gives 0.01 s per tick; 100 is assumed when sysconf fails.
    ticksToSeconds_ = 1.0 / static_cast<double>(tck > 0 ? tck : 100);
}

ProcessSampler::~ProcessSampler() = default;

ProcessSampler::IntervalEnergy ProcessSampler::intervalEnergy(const std::vector<IOReportChannelDelta>& channels)
{
    IntervalEnergy e;
    e.gpuJoules = channelJoules(channels, "GPU Energy");
    for (const auto& c : channels)
        if (c.name == "CPU Energy") {
            // Measured only when the channel gives joules; a channel in another unit measures nothing.
            if (c.joules()) e.cpuJoules = channelJoules(channels, "CPU Energy");
            // Only the first channel named "CPU Energy" is considered.
            break;
        }
    return e;
}

std::optional<std::string> ProcessSampler::pathOf(const std::filesystem::path& root, int32_t pid)
{
    const auto link = root / "proc" / std::to_string(pid) / "exe";
    char buf[4096];
    // readlink does not terminate; a result filling the whole buffer may be cut, so it is
    // rejected.
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return std::nullopt;
    std::string path(buf, static_cast<size_t>(n));
    // The kernel marks an executable replaced or removed since the start; the path is still it.
    if (path.ends_with(" (deleted)")) path.resize(path.size() - 10);
    return path;
}

std::optional<std::string> ProcessSampler::exeOf(int32_t pid) const
{
    // Without an open procfs descriptor (before next has run, or when opening failed), the link is
    // read by path under root.
    if (!proc_) return pathOf(root_, pid);
    PidPath at(pid);
    char buf[4096];
    const ssize_t n = ::readlinkat(proc_.get(), at("exe"), buf, sizeof buf);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return std::nullopt;
    std::string path(buf, static_cast<size_t>(n));
    if (path.ends_with(" (deleted)")) path.resize(path.size() - 10);
    return path;
}

std::optional<std::string> ProcessSampler::appBundle(std::string_view path)
{
    // "/x/Foo.app/bin/foo" gives "/x/Foo.app". The first ".app/" wins, so an outer bundle is
    // preferred over a nested one.
    if (const size_t i = path.find(".app/"); i != std::string_view::npos) return std::string(path.substr(0, i)) + ".app";
    if (path.ends_with(".app")) return std::string(path);
    return std::nullopt;
}

void ProcessSampler::readEnergy(ProcessReading& reading)
{
    // Once absent is settled, no process's energy file is opened again; one successful read marks
    // the platform present.
    if (platformEnergy_ == PlatformEnergy::absent) return;
    char buf[kStatBytes];
    PidPath at(reading.pid);
    const auto text = procfs::readAt(proc_.get(), at("energy_nj"), buf);
    if (auto nj = text ? procfs::parseCounter(*text) : std::nullopt) {
        reading.energyNJ = *nj;
        platformEnergy_ = PlatformEnergy::present;
    }
}

bool ProcessSampler::readActivity(ProcessReading& reading, Known& known)
{
    PidPath at(reading.pid);
    // Without a voluntary switch count the whole reading fails, and next then leaves the process
    // out of this sample.
    const auto statusText = procfs::readAt(proc_.get(), at("status"), largeBuffer());
    const auto switches = statusText ? procfs::parseVoluntarySwitches(*statusText) : std::nullopt;
    if (!switches) return false;
    ProcessActivity activity;
    activity.wakeups = *switches;
    // ioUnreadable lives in Known, so after one failed io read that incarnation's disk counters
    // stay 0 and io is not tried again.
    if (!known.ioUnreadable) {
        char buf[kStatBytes];
        const auto text = procfs::readAt(proc_.get(), at("io"), buf);
        const auto io = text ? procfs::parseIO(*text) : std::nullopt;
        if (io) {
            activity.diskRead = io->readBytes;
            activity.diskWrite = io->writeBytes;
        } else {
            known.ioUnreadable = true;
        }
    }
    reading.activity = activity;
    readEnergy(reading);
    return true;
}

std::vector<ProcessUsage> ProcessSampler::next()
{
    // Taken once per call; it becomes lastTime_, the start of the next interval.
    const int64_t now = clock_();
    std::vector<ProcessReading> current;
    std::vector<Known> known;
    std::vector<GPUClientTimes::Process> gpuList;
    std::unordered_map<int32_t, uint64_t> gpu;

    Dir dir(::opendir(procDir_.c_str()));
    // proc_ duplicates the listing's descriptor so it outlives `dir`; every openat below and later
    // identity lookups use it. When procfs cannot be opened it is -1, current stays empty and
    // becomes the next baseline.
    proc_.reset(dir ? ::dup(::dirfd(dir.get())) : -1);
    if (dir) {
        const auto pids = listPids(dir.get());
        dir.reset();
        // With no earlier sample, this call only records the baseline.
        const bool priming = !lastTime_;
        // The kernel's own procfs has our process in it: without an energy file there, this
        // platform charges no energy to processes.
        if (platformEnergy_ == PlatformEnergy::unknown && ::faccessat(proc_.get(), "self/stat", F_OK, 0) == 0 &&
            ::faccessat(proc_.get(), "self/energy_nj", F_OK, 0) != 0)
            platformEnergy_ = PlatformEnergy::absent;
        current.reserve(pids.size());
        known.reserve(pids.size());
        size_t j = 0;
        const bool kernelProcfs = procfs::isProcfs(proc_.get());
        // Stat descriptors are kept between calls only when asked for, and only on the kernel's
        // own procfs.
        const bool hold = keepOpen_ && kernelProcfs;
        // This program holds no GPU, and keeping every stat open gives it thousands of
        // descriptors to list.
        const int32_t self = kernelProcfs ? static_cast<int32_t>(::getpid()) : 0;
        char buf[kStatBytes];
        for (const int32_t pid : pids) {
            PidPath at(pid);
            while (j < last_.size() && last_[j].pid < pid) ++j;
            const bool seen = j < last_.size() && last_[j].pid == pid;
            // A stat kept open reads the same process again; failing, the process has ended and
            // the pid may be another's now.
            UniqueFd held = seen ? std::move(lastKnown_[j].stat) : UniqueFd();
            std::optional<std::string_view> text = held ? procfs::readFrom(held.get(), buf) : std::nullopt;
            if (!text) {
                UniqueFd fd = procfs::openAt(proc_.get(), at("stat"));
                text = fd ? procfs::readFrom(fd.get(), buf) : std::nullopt;
                // A freshly opened stat is kept only when holding is on and the read succeeded;
                // otherwise it closes at the end of the iteration.
                held = hold && text ? std::move(fd) : UniqueFd();
            }
            auto stat = text ? procfs::parseStat(*text) : std::nullopt;
            // A process that vanished or gave an unparsable stat gets no reading, and any held
            // descriptor closes here.
            if (!stat) continue;
            // Same pid but a different start time is a new process; its Known state starts fresh.
            const bool same = seen && last_[j].startTime == stat->startTime;
            const ProcessReading* was = same ? &last_[j] : nullptr;

            ProcessReading r;
            r.pid = pid;
            r.startTime = stat->startTime;
            r.cpuTicks = stat->utime + stat->stime;
            r.kernelThread = procfs::isKernelThread(*stat);
            Known k;
            // comm, io state, busy and the held stat carry over only within one incarnation; a new
            // one takes comm from this stat.
            if (was) k = std::move(lastKnown_[j]);
            else k.comm = std::move(stat->comm);
            if (!r.kernelThread) {
                // With unchanged ticks, the previous activity and energy are reused without
                // touching any file, so measure sees no growth from them.
                const bool moved = !was || was->cpuTicks != r.cpuTicks;
                if (!moved) {
                    r.activity = was->activity;
                    r.energyNJ = was->energyNJ;
                } else if (priming) {
                    readEnergy(r); // the platform's figure costs one file where it exists
                } else if (!readActivity(r, k)) {
                    continue;
                }
                const bool busyBefore = k.busy;
                // Busy only for a process seen in the previous call whose ticks moved, and never
                // while priming.
                k.busy = moved && !priming && was;
                // The first call takes the GPU reading the next interval is measured from, so it
                // looks at every process that has ever used the CPU: a one-shot has no other.
                const bool mayHoldGPU = priming ? r.cpuTicks > 0 : k.busy && busyBefore;
                // After priming, a process is offered for GPU listing only when busy in two calls
                // in a row: e.g. ticks moving in calls 4 and 5 make it eligible in call 5.
                if (pid != self) gpuList.push_back({pid, r.startTime, mayHoldGPU});
            }
            k.stat = std::move(held);
            current.push_back(std::move(r));
            known.push_back(std::move(k));
        }
        // Elsewhere a first call that found no process with an energy figure settles it.
        if (priming && platformEnergy_ == PlatformEnergy::unknown && !current.empty()) platformEnergy_ = PlatformEnergy::absent;
        // Called after the loop with the whole ascending list, so GPUClientTimes can forget
        // processes that are gone.
        gpu = gpuTimes_.read(proc_.get(), gpuList);
        for (auto& r : current)
            if (auto g = gpu.find(r.pid); g != gpu.end()) r.gpuNs = g->second;
    }

    IntervalEnergy energy;
    // Read on every call, priming included; without a source, GPU energy stays 0 and CPU energy
    // absent.
    if (energy_)
        if (auto e = energy_()) energy = *e;

    std::vector<ProcessUsage> usages;
    if (lastTime_) {
        ProcessInterval::Facts facts;
        // E.g. lastTime_ 1.0e9 ns and now 3.5e9 ns give 2.5 s.
        facts.seconds = static_cast<double>(now - *lastTime_) / 1e9;
        facts.secondsPerTick = ticksToSeconds_;
        facts.energy = energy;
        usages = ProcessInterval::measure(last_, current, facts);
    }
    last_ = std::move(current);
    lastKnown_ = std::move(known);
    lastTime_ = now;
    // Runs after last_ is replaced, because live() looks there; an identity goes once its pid has
    // left or belongs to a new incarnation.
    std::erase_if(identities_, [&](const auto& entry) {
        const ProcessReading* r = live(entry.first);
        return !r || r->startTime != entry.second.startTime;
    });

    // Who the listed processes are, and which process is responsible for each.
    std::unordered_map<std::string, int32_t> leaders;
    for (auto& u : usages) {
        Identity* id = identity(u.pid);
        if (!id) continue;
        identify(u.pid, *id);
        u.name = id->name;
        u.path = id->path;
        // A process outside an application unit stays its own responsible process.
        if (id->scope) u.responsiblePID = responsibleFor(u.pid, *id->scope, leaders);
    }
    return usages;
}

std::span<char> ProcessSampler::largeBuffer()
{
    // The 64 KiB buffer is allocated on first use and shared by status and cgroup reads.
    if (large_.empty()) large_.resize(kStatusBytes);
    return large_;
}

const ProcessReading* ProcessSampler::live(int32_t pid) const
{
    // The binary search relies on last_ being sorted by pid.
    const auto it = std::lower_bound(last_.begin(), last_.end(), pid, [](const ProcessReading& r, int32_t p) { return r.pid < p; });
    return it != last_.end() && it->pid == pid ? &*it : nullptr;
}

ProcessSampler::Identity* ProcessSampler::identity(int32_t pid)
{
    const ProcessReading* r = live(pid);
    if (!r) return nullptr;
    Identity& id = identities_[pid];
    // An identity left by an earlier incarnation of the pid is reset, not reused.
    if (id.startTime != r->startTime) {
        id = Identity{};
        id.startTime = r->startTime;
    }
    return &id;
}

void ProcessSampler::readScope(int32_t pid, Identity& id)
{
    // The cgroup file is read at most once per identity, even when it names no application unit.
    if (id.scopeRead) return;
    id.scopeRead = true;
    PidPath at(pid);
    if (auto text = proc_ ? procfs::readAt(proc_.get(), at("cgroup"), largeBuffer()) : std::nullopt) id.scope = procfs::parseAppScope(*text);
}

ProcessSampler::Identity& ProcessSampler::identify(int32_t pid, Identity& id)
{
    // Naming is done once per incarnation, and the result is kept.
    if (id.named) return id;
    readScope(pid, id);
    id.path = exeOf(pid);
    const ProcessReading* r = live(pid);
    // comm lives in lastKnown_ at the same index as the reading in last_.
    std::string comm = r ? lastKnown_[static_cast<size_t>(r - last_.data())].comm : std::string();
    if (comm.starts_with("memfd:")) {
        // Started from an anonymous file: the kernel names it after that file; argv[0] is what
        // was started.
        char buf[kStatBytes];
        PidPath at(pid);
        const auto head = proc_ ? procfs::readHeadAt(proc_.get(), at("cmdline"), buf) : std::nullopt;
        if (auto name = head ? procfs::parseCommandName(*head) : std::nullopt) comm = std::move(*name);
    } else if (comm.size() == kKernelCommBytes && id.path) {
        // The kernel cut the name; the executable's file name has all of it.
        if (std::string file = fileName(*id.path); file.size() > comm.size() && file.starts_with(comm)) comm = std::move(file);
    }
    // E.g. the 15-character "longprogramname" with executable "/usr/bin/longprogramname-helper"
    // has become "longprogramname-helper".
    id.name = std::move(comm);
    if (id.name.empty() && id.path) id.name = fileName(*id.path);
    // Falls back from comm to the executable's file name, then to "pid N".
    if (id.name.empty()) id.name = "pid " + std::to_string(pid);
    // DesktopEntries keeps its answer per unit, so processes of one unit cost one lookup.
    if (id.scope) id.app = desktop_.lookup(id.scope->unit);
    id.named = true;
    return id;
}

std::optional<std::vector<int32_t>> ProcessSampler::unitMembers(const std::string& key) const
{
    // The key comes from a file a process's owner can shape; only plain paths are joined under
    // sys/fs/cgroup.
    if (!plainCgroupPath(key)) return std::nullopt;
    const std::string folder = (root_ / "sys/fs/cgroup").string() + key;
    const UniqueFd unit(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Without cgroup.procs the folder is not a readable unit, and the caller falls back to
    // scanning every process.
    if (!unit || ::faccessat(unit.get(), "cgroup.procs", F_OK, 0) != 0) return std::nullopt;
    // One 256 KiB buffer serves every cgroup.procs read of the walk.
    std::vector<char> buffer(kCgroupProcsBytes);
    std::vector<int32_t> members;
    size_t folders = 0;
    collectMembers(unit.get(), 0, folders, buffer, members);
    return members;
}

int32_t ProcessSampler::responsibleFor(int32_t pid, const procfs::AppScope& scope, std::unordered_map<std::string, int32_t>& leaders)
{
    if (auto it = leaders.find(scope.key); it != leaders.end()) return it->second;
    // The unit's earliest-started live process: from the unit's own list of processes where the
    // cgroup folders are there to read, else from every live process's cgroup (read once per
    // process and kept).
    std::pair<uint64_t, int32_t> best{UINT64_MAX, pid};
    if (auto members = unitMembers(scope.key)) {
        // The asking process joins the candidates, so a live process is found even when no listed
        // member is live. E.g. members started at ticks 500 and 300 give the one at 300; equal
        // start times go to the lower pid.
        members->push_back(pid);
        for (const int32_t m : *members)
            if (const ProcessReading* r = live(m); r && !r->kernelThread) best = std::min(best, {r->startTime, m});
        leaders.emplace(scope.key, best.second);
        return best.second;
    }
    // Reads the cgroup of every live non-kernel process (once per identity) and fills leaders for
    // every unit seen, so later lookups in this call hit the map.
    for (const ProcessReading& r : last_) {
        if (r.kernelThread) continue;
        Identity* id = identity(r.pid);
        if (!id) continue;
        readScope(r.pid, *id);
        if (!id->scope) continue;
        const std::pair<uint64_t, int32_t> mine{r.startTime, r.pid};
        auto [it, fresh] = leaders.try_emplace(id->scope->key, r.pid);
        if (!fresh) {
            const ProcessReading* held = live(it->second);
            // Compares (startTime, pid), so the earliest start wins and the lower pid breaks ties.
            if (held && mine < std::pair<uint64_t, int32_t>{held->startTime, held->pid}) it->second = r.pid;
        }
    }
    // If no live process showed this unit's key, the asking process leads it.
    auto [it, fresh] = leaders.try_emplace(scope.key, pid);
    (void)fresh;
    return it->second;
}

std::vector<AppUsage> ProcessSampler::groupByApp(const std::vector<ProcessUsage>& usages)
{
    // order keeps each responsible pid's first appearance, so groups follow the heaviest-first
    // order of usages.
    std::vector<int32_t> order;
    std::unordered_map<int32_t, std::vector<const ProcessUsage*>> groups;
    for (const auto& u : usages) {
        auto [it, fresh] = groups.try_emplace(u.responsiblePID);
        if (fresh) order.push_back(u.responsiblePID);
        it->second.push_back(&u);
    }

    std::vector<AppUsage> apps;
    apps.reserve(order.size());
    for (const int32_t r : order) {
        const auto& members = groups[r];
        const ProcessUsage* head = nullptr;
        for (const auto* p : members)
            if (p->pid == r) {
                head = p;
                break;
            }
        Identity* owner = identity(r);
        // The responsible process may not be in the list itself; it is identified here so its path
        // and desktop entry can be used.
        if (owner) identify(r, *owner);

        std::optional<std::string> path;
        // Prefers the listed row's path, then the owner's, then a fresh read of the executable
        // link.
        if (head && head->path) path = head->path;
        else if (owner && owner->path) path = owner->path;
        else path = exeOf(r);

        AppUsage app;
        if (auto bundle = path ? appBundle(*path) : std::nullopt) {
            std::string name = std::filesystem::path(*bundle).filename().string();
            // Every ".app" is removed: "Foo.app" becomes "Foo".
            for (size_t i; (i = name.find(".app")) != std::string::npos;) name.erase(i, 4);
            app.name = std::move(name);
            app.bundlePath = std::move(bundle);
        } else {
            // The application unit's desktop entry: the responsible process's, else any member's.
            std::optional<procfs::DesktopEntry> entry = owner ? owner->app : std::nullopt;
            for (size_t i = 0; !entry && i < members.size(); ++i)
                if (auto it = identities_.find(members[i]->pid); it != identities_.end() && it->second.named) entry = it->second.app;
            if (entry) {
                app.name = entry->name;
                app.icon = entry->icon;
            } else if (head) {
                app.name = head->name;
            } else if (owner) {
                app.name = owner->name;
            } else {
                app.name = members.front()->name;
            }
        }

        double bytes = 0;
        app.activityMeasured = false;
        for (const auto* p : members) {
            app.pids.push_back(p->pid);
            app.cpuPercent += p->cpuPercent();
            if (auto w = p->watts()) {
                // watts stays absent unless some member has a figure; the sum is marked estimated
                // if any part was.
                app.watts = app.watts.value_or(0) + *w;
                app.energyEstimated = app.energyEstimated || p->energyEstimated;
            }
            app.gpuWatts += p->gpuWatts();
            if (p->activityMeasured) {
                app.activityMeasured = true;
                app.wakeupsPerSecond += p->wakeupsPerSecond();
                bytes += static_cast<double>(p->diskBytesRead) + static_cast<double>(p->diskBytesWritten);
            }
        }
        // Every member comes from the same measure call, so the first one's interval holds for
        // all.
        const double interval = members.front()->interval;
        app.diskBytesPerSecond = interval > 0 ? bytes / interval : 0;
        apps.push_back(std::move(app));
    }

    // One row per name: three shells, or one program in two units, are one application to
    // whoever reads the list.
    std::vector<AppUsage> merged;
    merged.reserve(apps.size());
    std::unordered_map<std::string, size_t> byName;
    for (auto& app : apps) {
        // The NUL keeps "ab" + "c" and "a" + "bc" apart; the same name with different bundle paths
        // stays two rows.
        std::string key = app.name;
        key += '\0';
        key += app.bundlePath.value_or("");
        auto [it, fresh] = byName.try_emplace(std::move(key), merged.size());
        if (fresh) {
            merged.push_back(std::move(app));
            continue;
        }
        AppUsage& into = merged[it->second];
        into.pids.insert(into.pids.end(), app.pids.begin(), app.pids.end());
        into.cpuPercent += app.cpuPercent;
        if (app.watts) into.watts = into.watts.value_or(0) + *app.watts;
        into.energyEstimated = into.energyEstimated || app.energyEstimated;
        into.gpuWatts += app.gpuWatts;
        into.wakeupsPerSecond += app.wakeupsPerSecond;
        into.diskBytesPerSecond += app.diskBytesPerSecond;
        into.activityMeasured = into.activityMeasured || app.activityMeasured;
        // A merged row keeps the first icon found among its parts.
        if (!into.icon) into.icon = std::move(app.icon);
    }
    // The stable sort keeps first-appearance order among equal keys.
    std::stable_sort(merged.begin(), merged.end(),
                     [](const AppUsage& a, const AppUsage& b) { return a.watts.value_or(a.cpuPercent) > b.watts.value_or(b.cpuPercent); });
    return merged;
}

} // namespace tarvona
