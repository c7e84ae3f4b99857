/*
 * Simulates a table of processes and mirrors each running one as files under proc_, in the layout
 * a procfs sampler reads. The constructor seeds the table, and install creates the directory and
 * writes every file once. advance then adds to each process's counters from its load and rates in
 * machine seconds, and rewrites the files on a real-time cadence. start and stop change a process
 * in place and keep its pid; stop also deletes its directory. handle applies the proc-… requests
 * to the same table and publishes a started process at once.
 */
#include "ProcessTable.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <unistd.h>

#include "Foundation/Format.h"

namespace tarvona {

namespace {

// cgroup v2 line prefix for the user's application slice; publish appends the process's unit to
// it.
constexpr const char* kUnits = "0::/user.slice/user-501.slice/user@501.service/app.slice/";
constexpr const char* kDrmNode = "/dev/dri/renderD128";
// Files are rewritten once this much real time has gathered in sincePublish_, whatever the
// machine's speed-up.
constexpr double kPublishEvery = 0.5; // s of real time

double ticksPerSecond()
{
    const long t = ::sysconf(_SC_CLK_TCK);
    return static_cast<double>(t > 0 ? t : 100);
}

// Rounds a counter down for the files; zero and negative values print as 0, and 2.9 prints as 2.
uint64_t whole(double v) { return v <= 0 ? 0 : static_cast<uint64_t>(std::floor(v)); }

// Replaces `file` by rename so that a reader sees the old or the new text, never a part.
void replace(const std::filesystem::path& file, const std::string& text)
{
    const auto tmp = file.string() + ".new";
    {
        // The inner block closes the stream before the rename, so every byte is flushed first. A
        // failed write returns early and leaves the old file in place.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) return;
    }
    std::error_code ec;
    std::filesystem::rename(tmp, file, ec);
}

void link(const std::filesystem::path& at, const std::string& target)
{
    std::error_code ec;
    // A link that already points at `target` is left alone, so a reader never finds it briefly
    // missing. Otherwise whatever is at `at` is removed and the link is made again.
    if (std::filesystem::is_symlink(at, ec) && std::filesystem::read_symlink(at, ec) == target) return;
    std::filesystem::remove(at, ec);
    std::filesystem::create_symlink(target, at, ec);
}

json::Json error(const std::string& text) { return json::Json{{"ok", false}, {"error", text}}; }

// A requested name becomes part of an executable path, so it must be 1 to 64 bytes, must not start
// with '.', and must hold no '/' or control characters; bytes of 0x80 and above pass.
bool plainName(const std::string& name)
{
    if (name.empty() || name.size() > 64 || name.front() == '.') return false;
    return std::all_of(name.begin(), name.end(), [](char c) { return c != '/' && static_cast<unsigned char>(c) >= 0x20 && c != 0x7f; });
}

} // namespace

ProcessTable::ProcessTable(std::filesystem::path root) : proc_(std::move(root) / "proc")
{
    // Returns a reference for per-process tweaks; each caller uses it before the next push_back,
    // which may move the vector's storage.
    auto app = [&](int32_t pid, int32_t ppid, std::string name, std::string exe, std::string unit, double load) -> Process& {
        Process p;
        p.pid = pid;
        p.ppid = ppid;
        p.name = std::move(name);
        p.exe = std::move(exe);
        p.unit = std::move(unit);
        p.load = load;
        // Staggers start times by pid within the hour before the table starts: pid 410 gives 3600
        // - 600 + 41 = 3041 s of uptime.
        p.startedAt = uptime_ - 600 + pid / 10.0;
        table_.push_back(std::move(p));
        return table_.back();
    };
    app(1, 0, "launchd", "/sbin/launchd", "", 0.002).uid = 0;
    app(88, 1, "WindowServer", "/System/Library/PrivateFrameworks/SkyLight.framework/Versions/A/Resources/WindowServer", "", 0.04).uid = 88;
    const std::string editor = "/Applications/Editor.app";
    app(410, 1, "Editor", editor + "/Contents/MacOS/Editor", "app-com.example.Editor-410.scope", 0.06).writeRate = 20'000;
    app(412, 410, "Editor Helper (Renderer)", editor + "/Contents/Frameworks/Editor Helper (Renderer).app/Contents/MacOS/Editor Helper (Renderer)",
        "app-com.example.Editor-410.scope", 0.12);
    const std::string browser = "/Applications/Browser.app";
    app(520, 1, "Browser", browser + "/Contents/MacOS/Browser", "app-com.example.Browser-520.scope", 0.05);
    app(523, 520, "Browser Helper (GPU)", browser + "/Contents/Frameworks/Browser Helper (GPU).app/Contents/MacOS/Browser Helper (GPU)",
        "app-com.example.Browser-520.scope", 0.08).gpuLoad = 0.2;
    app(525, 520, "Browser Helper (Renderer)", browser + "/Contents/Frameworks/Browser Helper (Renderer).app/Contents/MacOS/Browser Helper (Renderer)",
        "app-com.example.Browser-520.scope", 0.15).readRate = 50'000;
    app(600, 1, "Music", "/Applications/Music.app/Contents/MacOS/Music", "app-com.example.Music-600.scope", 0);
    // Started 30 s before the table's uptime with a 240 s lifetime, this process exits after 210 s
    // of machine time and starts again 60 s later.
    auto& update = app(700, 1, "Software Update", "/System/Library/CoreServices/Software Update.app/Contents/MacOS/Software Update",
                       "app-com.example.SoftwareUpdate-700.scope", 0.10);
    update.readRate = 2'000'000;
    update.uid = 0;
    update.lifetime = 240;
    update.absence = 60;
    update.startedAt = uptime_ - 30;
}

std::optional<std::string> ProcessTable::install()
{
    std::error_code ec;
    std::filesystem::create_directories(proc_, ec);
    if (ec) return "cannot create " + proc_.string() + ": " + ec.message();
    publishAll();
    return std::nullopt;
}

// Keeps the pid, zeroes every counter and stamps the start at the current uptime; the files follow
// at the next publish.
void ProcessTable::start(Process& p)
{
    p.running = true;
    p.startedAt = uptime_;
    p.cpu = p.energy = p.switches = p.read = p.written = p.gpuNs = 0;
}

void ProcessTable::stop(Process& p)
{
    p.running = false;
    p.stoppedAt = uptime_;
    std::error_code ec;
    // Deleting the whole pid directory makes the process vanish for readers, while its entry stays
    // in the table for a later start.
    std::filesystem::remove_all(proc_ / std::to_string(p.pid), ec);
}

void ProcessTable::advance(double wallSeconds, double machineSeconds)
{
    const double dt = std::max(0.0, machineSeconds);
    uptime_ += dt;
    for (auto& p : table_) {
        if (!p.running) {
            // A restarted process is not counted in this step and is written at the next
            // publishAll.
            if (p.absence > 0 && uptime_ - p.stoppedAt >= p.absence) start(p); // back under the same pid
            continue;
        }
        // Worked step: load 0.12 over dt = 10 adds 1.2 s of cpu, 0.12 * 2 W * 10 = 2.4 J of energy
        // and (20 + 48) * 10 = 680 switches.
        p.cpu += p.load * dt;
        p.energy += p.load * kCoreWatts * dt;
        p.switches += (p.load > 0 ? 20 + 400 * p.load : 0) * dt;
        p.read += p.readRate * dt;
        p.written += p.writeRate * dt;
        p.gpuNs += p.gpuLoad * dt * 1e9;
        if (p.lifetime > 0 && uptime_ - p.startedAt >= p.lifetime) stop(p);
    }
    // Publishing follows real time, so at a large speed-up the counters jump further per rewrite
    // but the files change no more often.
    sincePublish_ += std::max(0.0, wallSeconds);
    if (sincePublish_ >= kPublishEvery) publishAll();
}

void ProcessTable::publishAll()
{
    sincePublish_ = 0;
    for (const auto& p : table_)
        if (p.running) publish(p);
}

void ProcessTable::publish(const Process& p) const
{
    const auto dir = proc_ / std::to_string(p.pid);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return;
    const double tck = ticksPerSecond();
    // stat splits the ticks three to one between user and system time: cpu 1.2 s at 100 ticks/s is
    // 120 ticks, printed as 90 and 30.
    const uint64_t ticks = whole(p.cpu * tck);
    const std::string comm = p.name.substr(0, 15); // as the kernel cuts names
    replace(dir / "stat", format("%d (%s) S %d %d %d 0 -1 4194560 1000 0 0 0 %llu %llu 0 0 31 0 4 0 %llu 400000000 2000 "
                                 "18446744073709551615 0 0 0 0 0 0 0 0 0 0 0 0 17 0 0 0 0 0 0\n",
                                 p.pid, comm.c_str(), p.ppid, p.pid, p.pid, static_cast<unsigned long long>(ticks - ticks / 4),
                                 static_cast<unsigned long long>(ticks / 4), static_cast<unsigned long long>(whole(p.startedAt * tck))));
    // The uid fills all four Uid columns, and involuntary switches are one tenth of the voluntary
    // count.
    replace(dir / "status", format("Name:\t%s\nState:\tS (sleeping)\nTgid:\t%d\nPid:\t%d\nPPid:\t%d\nUid:\t%u\t%u\t%u\t%u\nThreads:\t4\n"
                                   "voluntary_ctxt_switches:\t%llu\nnonvoluntary_ctxt_switches:\t%llu\n",
                                   comm.c_str(), p.pid, p.pid, p.ppid, p.uid, p.uid, p.uid, p.uid, static_cast<unsigned long long>(whole(p.switches)),
                                   static_cast<unsigned long long>(whole(p.switches / 10))));
    replace(dir / "io", format("rchar: %llu\nwchar: %llu\nsyscr: 0\nsyscw: 0\nread_bytes: %llu\nwrite_bytes: %llu\ncancelled_write_bytes: 0\n",
                               static_cast<unsigned long long>(whole(p.read)), static_cast<unsigned long long>(whole(p.written)),
                               static_cast<unsigned long long>(whole(p.read)), static_cast<unsigned long long>(whole(p.written))));
    // Joules to nanojoules: 2.4 J is written as 2400000000.
    replace(dir / "energy_nj", format("%llu\n", static_cast<unsigned long long>(whole(p.energy * 1e9))));
    replace(dir / "comm", comm + "\n");
    replace(dir / "cgroup", p.unit.empty() ? std::string("0::/system.slice\n") : std::string(kUnits) + p.unit + "\n");
    link(dir / "exe", p.exe);
    if (p.gpuLoad > 0) {
        // Two descriptors on one DRM client: the client counts once.
        std::filesystem::create_directories(dir / "fd", ec);
        std::filesystem::create_directories(dir / "fdinfo", ec);
        const std::string info = format("pos:\t0\nflags:\t02100002\nmnt_id:\t26\ndrm-driver:\tagx\ndrm-client-id:\t%d\n"
                                        "drm-engine-render:\t%llu ns\ndrm-engine-compute:\t0 ns\n",
                                        p.pid, static_cast<unsigned long long>(whole(p.gpuNs)));
        for (const char* fd : {"17", "18"}) {
            link(dir / "fd" / fd, kDrmNode);
            replace(dir / "fdinfo" / fd, info);
        }
    }
}

ProcessTable::Process* ProcessTable::find(int32_t pid)
{
    for (auto& p : table_)
        if (p.pid == pid) return &p;
    return nullptr;
}

json::Json ProcessTable::describe(const Process& p) const
{
    return json::Json{{"pid", p.pid},          {"ppid", p.ppid},     {"name", p.name},
                      {"path", p.exe},         {"unit", p.unit},     {"running", p.running},
                      {"loadPercent", p.load * 100}, {"gpuPercent", p.gpuLoad * 100},
                      {"cpuSeconds", p.cpu},   {"energyJoules", p.energy}, {"startedAt", p.startedAt}};
}

json::Json ProcessTable::handle(const json::Json& request)
{
    const std::string op = request.value("op", std::string());
    const auto pid = json::asInt(request.value("pid", json::Json()));
    if (op == "proc-list") {
        json::Json list = json::Json::array();
        for (const auto& p : table_) list.push_back(describe(p));
        return json::Json{{"ok", true}, {"processes", list}};
    }
    if (op == "proc-start") {
        const std::string name = request.value("name", std::string());
        if (!plainName(name)) return error("a process name is 1 to 64 characters without '/' or control characters");
        // A known name is reused even when stopped: it starts again under its old pid, unit and
        // load instead of getting a new entry.
        for (auto& p : table_)
            if (p.name == name) {
                if (p.running) return error(format("'%s' is already running as pid %d", name.c_str(), p.pid));
                start(p);
                publish(p);
                return json::Json{{"ok", true}, {"process", describe(p)}};
            }
        Process p;
        p.pid = nextPid_++;
        p.name = name;
        p.exe = "/Applications/" + name + ".app/Contents/MacOS/" + name;
        std::string id;
        // Non-alphanumeric characters become '_' in the unit: "My App" at pid 900 gives
        // app-com.example.My_App-900.scope.
        for (char c : name) id += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        p.unit = format("app-com.example.%s-%d.scope", id.c_str(), p.pid);
        p.load = 0.05;
        start(p);
        table_.push_back(p);
        publish(table_.back());
        return json::Json{{"ok", true}, {"process", describe(table_.back())}};
    }
    if (op == "proc-stop" || op == "proc-load") {
        // A missing or non-integer pid, an unknown pid and a stopped process all get the same
        // error.
        Process* p = pid ? find(static_cast<int32_t>(*pid)) : nullptr;
        if (!p || !p->running) return error("no running process with that pid");
        if (op == "proc-stop") {
            stop(*p);
            // After an explicit stop, even Software Update needs proc-start to come back.
            p->absence = 0; // stays stopped until started again
            return json::Json{{"ok", true}};
        }
        const auto percent = json::asDouble(request.value("percent", json::Json()));
        // The percentage is of one core and may reach 800; 150 sets load 1.5. NaN and infinities
        // are refused.
        if (!percent || !std::isfinite(*percent) || *percent < 0 || *percent > 800)
            return error("load is a percentage of one core, 0 to 800");
        p->load = *percent / 100;
        return json::Json{{"ok", true}, {"process", describe(*p)}};
    }
    return error("unknown request '" + op + "'");
}

} // namespace tarvona
