#include "BatteryCore/Processes/ProcessSampler.h"

#include <algorithm>
#include <charconv>
#include <dirent.h>
#include <pwd.h>
#include <time.h>
#include <unistd.h>

#include "Foundation/FileRead.h"

namespace tarvona {

namespace {

constexpr size_t kMaxSmallFile = 8 * 1024;    // stat, io, energy_nj
constexpr size_t kMaxStatusFile = 64 * 1024;  // status, cgroup
constexpr size_t kMaxProcesses = 1 << 20;

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

int64_t bootTimeNs()
{
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::optional<std::filesystem::path> currentUserHome()
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(static_cast<size_t>(size > 0 ? size : 16384));
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !pw.pw_dir) return std::nullopt;
    return std::filesystem::path(pw.pw_dir);
}

// b − a for a counter; one that went backwards (a garbled or half-written reading) counts as 0
// rather than wrapping to an absurd figure.
uint64_t grown(uint64_t a, uint64_t b) { return b >= a ? b - a : 0; }

std::vector<int32_t> listPids(const std::string& procDir)
{
    std::vector<int32_t> pids;
    Dir dir(::opendir(procDir.c_str()));
    if (!dir) return pids;
    while (const dirent* e = ::readdir(dir.get())) {
        const char* name = e->d_name;
        const char* end = name + std::char_traits<char>::length(name);
        int32_t pid = 0;
        if (auto [p, ec] = std::from_chars(name, end, pid); ec != std::errc() || p != end || pid <= 0) continue;
        pids.push_back(pid);
        if (pids.size() >= kMaxProcesses) break;
    }
    std::sort(pids.begin(), pids.end());
    return pids;
}

template <typename T>
void sortHeaviestFirst(std::vector<T>& v, auto key)
{
    std::stable_sort(v.begin(), v.end(), [&](const T& a, const T& b) { return key(a) > key(b); });
}

} // namespace

std::optional<double> ProcessUsage::watts() const
{
    if (!energyJoules && !(gpuJoules > 0)) return std::nullopt;
    if (interval <= 0) return 0.0;
    return (energyJoules.value_or(0) + gpuJoules) / interval;
}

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
      gpuTimes_(root_ / "proc"),
      desktop_(DesktopEntries::standardFolders(root_, options.home ? options.home : currentUserHome()))
{
    const long tck = ::sysconf(_SC_CLK_TCK);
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
            break;
        }
    return e;
}

std::optional<std::string> ProcessSampler::pathOf(const std::filesystem::path& root, int32_t pid)
{
    const auto link = root / "proc" / std::to_string(pid) / "exe";
    char buf[4096];
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return std::nullopt;
    std::string path(buf, static_cast<size_t>(n));
    // The kernel marks an executable replaced or removed since the start; the path is still it.
    if (path.ends_with(" (deleted)")) path.resize(path.size() - 10);
    return path;
}

std::optional<std::string> ProcessSampler::appBundle(std::string_view path)
{
    if (const size_t i = path.find(".app/"); i != std::string_view::npos) return std::string(path.substr(0, i)) + ".app";
    if (path.ends_with(".app")) return std::string(path);
    return std::nullopt;
}

std::optional<ProcessSampler::Raw> ProcessSampler::read(int32_t pid)
{
    std::string base = procDir_;
    base += '/';
    base += std::to_string(pid);
    base += '/';
    const size_t baseLen = base.size();
    auto file = [&](const char* name) -> const std::string& {
        base.resize(baseLen);
        base += name;
        return base;
    };

    const auto statText = readFileBounded(file("stat"), kMaxSmallFile);
    auto stat = statText ? procfs::parseStat(*statText) : std::nullopt;
    if (!stat) return std::nullopt;

    Raw raw;
    raw.startTime = stat->startTime;
    raw.cpuTicks = stat->utime + stat->stime;

    Incarnation& inc = incarnations_[pid];
    if (inc.startTime != stat->startTime || inc.comm.empty()) {
        inc = Incarnation{};
        inc.startTime = stat->startTime;
        inc.comm = stat->comm.empty() ? std::string(" ") : std::move(stat->comm); // never empty once read
        if (auto cg = readFileBounded(file("cgroup"), kMaxStatusFile)) inc.scope = procfs::parseAppScope(*cg);
    }

    // Wake-ups and storage traffic cost a file each, and a process that has not used a clock
    // tick of CPU has neither woken up nor issued I/O to speak of: keep its previous figures.
    const auto prev = last_.find(pid);
    if (prev != last_.end() && prev->second.startTime == raw.startTime && prev->second.cpuTicks == raw.cpuTicks) {
        raw.wakeups = prev->second.wakeups;
        raw.diskRead = prev->second.diskRead;
        raw.diskWrite = prev->second.diskWrite;
    } else {
        const auto statusText = readFileBounded(file("status"), kMaxStatusFile);
        const auto switches = statusText ? procfs::parseVoluntarySwitches(*statusText) : std::nullopt;
        if (!switches) return std::nullopt;
        raw.wakeups = *switches;
        if (inc.ioReadable) {
            const auto text = readFileBounded(file("io"), kMaxSmallFile);
            const auto io = text ? procfs::parseIO(*text) : std::nullopt;
            if (io) {
                raw.diskRead = io->readBytes;
                raw.diskWrite = io->writeBytes;
            } else {
                inc.ioReadable = false; // another user's process: stays unreadable for its lifetime
            }
        }
    }
    if (inc.hasEnergy) {
        const auto text = readFileBounded(file("energy_nj"), kMaxSmallFile);
        const auto nj = text ? procfs::parseCounter(*text) : std::nullopt;
        if (nj) raw.energyNJ = *nj;
        else inc.hasEnergy = false;
    }
    return raw;
}

ProcessSampler::Incarnation& ProcessSampler::identify(int32_t pid, Incarnation& inc)
{
    if (inc.identified) return inc;
    inc.path = pathOf(root_, pid);
    inc.name = inc.comm == " " ? std::string() : inc.comm;
    if (inc.name.empty() && inc.path) inc.name = std::filesystem::path(*inc.path).filename().string();
    if (inc.name.empty()) inc.name = "pid " + std::to_string(pid);
    if (inc.scope) inc.app = desktop_.lookup(inc.scope->unit);
    inc.identified = true;
    return inc;
}

std::vector<ProcessUsage> ProcessSampler::next()
{
    const int64_t now = clock_();
    std::unordered_map<int32_t, Raw> current;
    std::vector<GPUClientTimes::Process> gpuList;
    const auto pids = listPids(procDir_);
    current.reserve(pids.size());
    gpuList.reserve(pids.size());
    for (const int32_t pid : pids) {
        auto raw = read(pid);
        if (!raw) continue;
        const auto prev = last_.find(pid);
        const bool active = prev == last_.end() || prev->second.startTime != raw->startTime || prev->second.cpuTicks != raw->cpuTicks;
        gpuList.push_back({pid, raw->startTime, active});
        current.emplace(pid, *raw);
    }
    auto gpu = gpuTimes_.read(gpuList);

    double gpuEnergy = 0;
    std::optional<double> cpuEnergy;
    if (energy_)
        if (auto e = energy_()) {
            gpuEnergy = e->gpuJoules;
            cpuEnergy = e->cpuJoules;
        }

    std::unordered_map<int32_t, uint64_t> gpuDelta;
    uint64_t gpuTotal = 0;
    for (const auto& [pid, t] : gpu)
        if (auto p = lastGPU_.find(pid); p != lastGPU_.end() && p->second < t) {
            gpuDelta[pid] = t - p->second;
            gpuTotal += t - p->second;
        }

    if (!lastTime_) {
        finish(now, std::move(current), std::move(gpu));
        return {};
    }
    const double interval = static_cast<double>(now - *lastTime_) / 1e9;

    std::vector<ProcessUsage> usages;
    double cpuTotal = 0;
    for (const int32_t pid : pids) {
        const auto cur = current.find(pid);
        if (cur == current.end()) continue;
        const Raw& raw = cur->second;
        const auto prev = last_.find(pid);
        if (prev == last_.end() || prev->second.startTime != raw.startTime) continue; // new, or a reused pid
        const Raw& was = prev->second;
        const auto g = gpuDelta.find(pid);
        const uint64_t gns = g == gpuDelta.end() ? 0 : g->second;
        const double cpuSeconds = ticksToSeconds_ * static_cast<double>(grown(was.cpuTicks, raw.cpuTicks));
        cpuTotal += cpuSeconds;
        if (raw.cpuTicks == was.cpuTicks && raw.energyNJ == was.energyNJ && raw.wakeups == was.wakeups && gns == 0) continue;

        ProcessUsage u;
        u.pid = pid;
        u.cpuSeconds = cpuSeconds;
        if (raw.energyNJ != 0) u.energyJoules = static_cast<double>(grown(was.energyNJ, raw.energyNJ)) / 1e9;
        u.gpuSeconds = static_cast<double>(gns) / 1e9;
        u.gpuJoules = gns > 0 && gpuTotal > 0 ? gpuEnergy * static_cast<double>(gns) / static_cast<double>(gpuTotal) : 0;
        u.wakeups = grown(was.wakeups, raw.wakeups);
        u.diskBytesRead = grown(was.diskRead, raw.diskRead);
        u.diskBytesWritten = grown(was.diskWrite, raw.diskWrite);
        u.interval = interval;
        usages.push_back(std::move(u));
    }

    // Identity and responsibility, for the active processes only. An application unit's
    // responsible process is its earliest-started live process.
    std::unordered_map<std::string_view, std::pair<uint64_t, int32_t>> leaders;
    bool leadersBuilt = false;
    for (auto& u : usages) {
        Incarnation& inc = identify(u.pid, incarnations_[u.pid]);
        u.name = inc.name;
        u.path = inc.path;
        u.responsiblePID = u.pid;
        if (inc.scope) {
            if (!leadersBuilt) {
                for (const auto& [pid, i] : incarnations_) {
                    if (!i.scope || !current.contains(pid)) continue;
                    const std::pair<uint64_t, int32_t> mine{i.startTime, pid};
                    auto [it, fresh] = leaders.try_emplace(i.scope->key, mine);
                    if (!fresh && mine < it->second) it->second = mine;
                }
                leadersBuilt = true;
            }
            if (auto it = leaders.find(inc.scope->key); it != leaders.end()) u.responsiblePID = it->second.second;
        }
        if (!u.energyJoules && cpuEnergy) {
            u.energyJoules = cpuTotal > 0 ? *cpuEnergy * u.cpuSeconds / cpuTotal : 0.0;
            u.energyEstimated = true;
        }
    }

    sortHeaviestFirst(usages, [](const ProcessUsage& u) { return u.watts().value_or(u.cpuPercent()); });
    finish(now, std::move(current), std::move(gpu));
    return usages;
}

void ProcessSampler::finish(int64_t now, std::unordered_map<int32_t, Raw>&& current, std::unordered_map<int32_t, uint64_t>&& gpu)
{
    lastGPU_ = std::move(gpu);
    std::erase_if(incarnations_, [&](const auto& entry) {
        const auto it = current.find(entry.first);
        return it == current.end() || it->second.startTime != entry.second.startTime;
    });
    last_ = std::move(current);
    lastTime_ = now;
}

std::vector<AppUsage> ProcessSampler::groupByApp(const std::vector<ProcessUsage>& usages)
{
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
        Incarnation* owner = nullptr;
        if (auto it = incarnations_.find(r); it != incarnations_.end()) owner = &identify(r, it->second);

        std::optional<std::string> path;
        if (head && head->path) path = head->path;
        else if (owner && owner->path) path = owner->path;
        else path = pathOf(root_, r);

        AppUsage app;
        if (auto bundle = path ? appBundle(*path) : std::nullopt) {
            std::string name = std::filesystem::path(*bundle).filename().string();
            for (size_t i; (i = name.find(".app")) != std::string::npos;) name.erase(i, 4);
            app.name = std::move(name);
            app.bundlePath = std::move(bundle);
        } else {
            // The application unit's desktop entry: the responsible process's, else any member's.
            std::optional<procfs::DesktopEntry> entry = owner ? owner->app : std::nullopt;
            for (size_t i = 0; !entry && i < members.size(); ++i)
                if (auto it = incarnations_.find(members[i]->pid); it != incarnations_.end() && it->second.identified)
                    entry = it->second.app;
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
        for (const auto* p : members) {
            app.pids.push_back(p->pid);
            app.cpuPercent += p->cpuPercent();
            if (auto w = p->watts()) {
                app.watts = app.watts.value_or(0) + *w;
                app.energyEstimated = app.energyEstimated || p->energyEstimated;
            }
            app.gpuWatts += p->gpuWatts();
            app.wakeupsPerSecond += p->wakeupsPerSecond();
            bytes += static_cast<double>(p->diskBytesRead) + static_cast<double>(p->diskBytesWritten);
        }
        const double interval = members.front()->interval;
        app.diskBytesPerSecond = interval > 0 ? bytes / interval : 0;
        apps.push_back(std::move(app));
    }
    sortHeaviestFirst(apps, [](const AppUsage& a) { return a.watts.value_or(a.cpuPercent); });
    return apps;
}

} // namespace tarvona
