// QuitRules: which processes `tarvona act quit-app` may ask to quit, and which processes make up
// the application a name stands for.
//
// A process may be quit only when it is plainly the caller's own: every one of its user ids
// (real, effective, saved) is the caller's, its user id is not a system account's unless that
// is the caller's own, and it is not pid 1, a kernel thread or the caller itself. Anything not
// known (no "Uid:" line) is refused. `processFacts` reads /proc/<pid>/stat and status texts
// (pure: the texts come in); `scanProcesses` reads them under a root, bounded. An application
// is found as the process sampler names it: the outermost ".app" bundle of its executable, else
// the desktop entry of its application unit, else the process name; the processes of one
// application unit go with it. Pure functions except `scanProcesses`; thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvona::live {

// What the rules and the matching need to know about one process.
struct ProcessFacts {
    int32_t pid = 0;
    int32_t ppid = 0;
    std::string name;                  // the kernel's command name
    std::optional<std::string> path;   // executable
    std::optional<std::string> unitKey; // the application unit's cgroup path, unique per unit
    std::optional<std::string> unit;    // the unit's name ("app-….scope")
    uint64_t startTime = 0;            // clock ticks after boot: this incarnation
    bool kernelThread = false;
    // Real, effective and saved user ids; absent when the status text gave none.
    std::optional<uint32_t> uid, euid, suid;
    bool operator==(const ProcessFacts&) const = default;
};

// Who is asking: the user id, the pid (0 where the machine is not this kernel's, so no
// process can be the caller), and where system accounts end (1000 on Linux, 500 on a Mac).
struct Caller {
    uint32_t uid = 0;
    int32_t pid = 0;
    uint32_t firstUserUid = 1000;
};

// Why the process must be left alone, in words ("pid 1", "another user's process"), or absent
// when it may be quit.
[[nodiscard]] std::optional<std::string> quitRefusal(const ProcessFacts& process, const Caller& caller);

// The facts in /proc/<pid>/stat and status; absent when the stat text is not one.
[[nodiscard]] std::optional<ProcessFacts> processFacts(std::string_view stat, std::string_view status);

// Every process under ROOT/proc, in pid order, with executable and application unit.
[[nodiscard]] std::vector<ProcessFacts> scanProcesses(const std::filesystem::path& root);
// One process under ROOT/proc, absent when it is gone or unreadable.
[[nodiscard]] std::optional<ProcessFacts> readProcess(const std::filesystem::path& root, int32_t pid);

// The name of the desktop entry an application unit stands for, where there is one.
using UnitName = std::function<std::optional<std::string>(const std::string& unit)>;

// The application name each process goes under, the way `tarvona apps` lists it.
[[nodiscard]] std::string appName(const ProcessFacts& process, const UnitName& unitName);

// The processes of the application `name`: those whose own name is it, with every process of
// their application units. In pid order.
[[nodiscard]] std::vector<ProcessFacts> appProcesses(const std::vector<ProcessFacts>& processes, std::string_view name,
                                                     const UnitName& unitName);

} // namespace tarvona::live
