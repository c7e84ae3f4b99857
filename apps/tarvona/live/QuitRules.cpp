/*
 * Decides which processes may be asked to quit and gathers the processes that make up a named
 * application. readProcess builds ProcessFacts from bounded reads of a pid's stat, status and
 * cgroup files, and scanProcesses lists the numeric entries under ROOT/proc and reads each of them
 * in pid order. quitRefusal judges one set of facts against the caller. appName names a process
 * the way the sampler does, and appProcesses groups processes by application unit before matching
 * them against a name.
 */
#include "live/QuitRules.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "BatteryCore/Processes/ProcessSampler.h"
#include "BatteryCore/Processes/ProcfsText.h"
#include "Foundation/FileRead.h"

namespace tarvona::live {

namespace {

constexpr size_t kMaxStat = 8 * 1024;
constexpr size_t kMaxStatus = 64 * 1024;
constexpr size_t kMaxProcesses = 1 << 20;
constexpr uint64_t kKernelThreadFlag = 0x00200000; // PF_KTHREAD in the stat flags

template <typename T>
std::optional<T> number(std::string_view s)
{
    T v{};
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Partial parses and the empty text are refused, so "12x" and "" give no number.
    if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}

// The n-th white-space separated word of a text, from 0.
std::string_view word(std::string_view text, size_t n)
{
    size_t i = 0;
    for (size_t k = 0;; ++k) {
        i = text.find_first_not_of(" \t\n", i);
        // Asking past the last word, for example for word 3 of "a b", gives an empty view.
        if (i == std::string_view::npos) return {};
        // find_first_of gives npos for the last word, and min turns that into the end of the text.
        const size_t end = std::min(text.find_first_of(" \t\n", i), text.size());
        if (k == n) return text.substr(i, end - i);
        i = end;
    }
}

} // namespace

std::optional<std::string> quitRefusal(const ProcessFacts& p, const Caller& caller)
{
    // pid 1 is tested before the range check so that it gets its own reason.
    if (p.pid == 1) return "pid 1 starts and keeps the system running";
    if (p.pid <= 0) return "not a process id";
    if (p.kernelThread) return "a kernel thread";
    if (caller.pid > 0 && p.pid == caller.pid) return "tarvona itself";
    // All three ids must be known; processFacts clears them together when any one of them fails to
    // parse.
    if (!p.uid || !p.euid || !p.suid) return "its owner cannot be told";
    // Every id must equal the caller's uid, and the first id that differs decides the wording.
    // With caller uid 1000 and firstUserUid 1000, the ids 1000, 1000, 0 stop at the saved id and
    // give "a system process (user id 0)", while 1001 there would give "another user's process".
    for (const uint32_t id : {*p.uid, *p.euid, *p.suid}) {
        if (id == caller.uid) continue;
        if (id < caller.firstUserUid) return "a system process (user id " + std::to_string(id) + ")";
        return "another user's process (user id " + std::to_string(id) + ")";
    }
    return std::nullopt;
}

std::optional<ProcessFacts> processFacts(std::string_view statText, std::string_view statusText)
{
    auto stat = procfs::parseStat(statText);
    if (!stat) return std::nullopt;
    ProcessFacts f;
    f.pid = stat->pid;
    f.ppid = stat->ppid;
    f.name = std::move(stat->comm);
    f.startTime = stat->startTime;
    // After the name: state, ppid, pgrp, session, tty, tpgid, flags.
    const auto flags = number<uint64_t>(word(statText.substr(statText.rfind(')') + 1), 6));
    f.kernelThread = flags && (*flags & kKernelThreadFlag) != 0;

    size_t at = 0;
    while (at < statusText.size()) {
        size_t end = statusText.find('\n', at);
        if (end == std::string_view::npos) end = statusText.size();
        const std::string_view line = statusText.substr(at, end - at);
        at = end + 1;
        if (!line.starts_with("Uid:")) continue;
        const std::string_view ids = line.substr(4);
        f.uid = number<uint32_t>(word(ids, 0));
        f.euid = number<uint32_t>(word(ids, 1));
        f.suid = number<uint32_t>(word(ids, 2));
        // A Uid line with fewer than three readable numbers leaves all three ids absent, so
        // quitRefusal refuses the process.
        if (!f.uid || !f.euid || !f.suid) f.uid = f.euid = f.suid = std::nullopt;
        // Only the first Uid line is read.
        break;
    }
    return f;
}

std::optional<ProcessFacts> readProcess(const std::filesystem::path& root, int32_t pid)
{
    const auto dir = root / "proc" / std::to_string(pid);
    const auto stat = readFileBounded(dir / "stat", kMaxStat);
    const auto status = readFileBounded(dir / "status", kMaxStatus);
    if (!stat || !status) return std::nullopt;
    auto facts = processFacts(*stat, *status);
    // A stat text that names a pid other than the one asked for counts as unreadable.
    if (!facts || facts->pid != pid) return std::nullopt;
    facts->path = ProcessSampler::pathOf(root, pid);
    // An unreadable cgroup file, or one with no application scope, leaves unitKey and unit absent,
    // and the process is still returned.
    if (auto cg = readFileBounded(dir / "cgroup", kMaxStatus))
        if (auto scope = procfs::parseAppScope(*cg)) {
            facts->unitKey = scope->key;
            facts->unit = scope->unit;
        }
    return facts;
}

std::vector<ProcessFacts> scanProcesses(const std::filesystem::path& root)
{
    std::vector<int32_t> pids;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(root / "proc", ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        if (auto pid = number<int32_t>(it->path().filename().string()); pid && *pid > 0) pids.push_back(*pid);
        // Caps how many pids are collected, so a huge directory cannot grow the list without
        // bound.
        if (pids.size() >= kMaxProcesses) break;
    }
    // Directory order is unspecified; sorting gives the promised pid order.
    std::sort(pids.begin(), pids.end());
    std::vector<ProcessFacts> out;
    for (const int32_t pid : pids)
        if (auto f = readProcess(root, pid)) out.push_back(std::move(*f));
    return out;
}

std::string appName(const ProcessFacts& p, const UnitName& unitName)
{
    if (auto bundle = p.path ? ProcessSampler::appBundle(*p.path) : std::nullopt) {
        std::string name = std::filesystem::path(*bundle).filename().string();
        // Every ".app" is cut out of the bundle's file name, so "Foo.app" becomes "Foo".
        for (size_t i; (i = name.find(".app")) != std::string::npos;) name.erase(i, 4);
        return name;
    }
    // When unitName is empty or finds nothing, the fallbacks are the kernel's command name, then
    // the executable's file name, then "pid N".
    if (p.unit && unitName)
        if (auto n = unitName(*p.unit)) return *n;
    if (!p.name.empty()) return p.name;
    if (p.path) return std::filesystem::path(*p.path).filename().string();
    return "pid " + std::to_string(p.pid);
}

std::vector<ProcessFacts> appProcesses(const std::vector<ProcessFacts>& processes, std::string_view name,
                                       const UnitName& unitName)
{
    // A unit's processes go under the name of its earliest-started one, as the sampler folds them.
    std::map<std::string, const ProcessFacts*> leaders;
    for (const auto& p : processes) {
        if (!p.unitKey) continue;
        auto [it, fresh] = leaders.try_emplace(*p.unitKey, &p);
        // The earliest start wins and ties go to the lower pid, so each unit gets the same leader
        // whatever the input order.
        if (!fresh && (p.startTime < it->second->startTime ||
                       (p.startTime == it->second->startTime && p.pid < it->second->pid)))
            it->second = &p;
    }
    std::map<std::string, std::string> unitApp;
    for (const auto& [key, leader] : leaders) unitApp[key] = appName(*leader, unitName);

    std::vector<ProcessFacts> out;
    for (const auto& p : processes) {
        // A process in a unit takes its leader's name even when its own name differs, so a name
        // matching the leader pulls in the whole unit.
        const std::string app = p.unitKey ? unitApp[*p.unitKey] : appName(p, unitName);
        if (app == name) out.push_back(p);
    }
    std::sort(out.begin(), out.end(), [](const ProcessFacts& a, const ProcessFacts& b) { return a.pid < b.pid; });
    return out;
}

} // namespace tarvona::live
