// ProcfsText: pure parsers for the procfs and desktop-entry texts the process sampler reads.
//
// Each takes the bytes of one file as read and returns what it found, or absent when the text is
// not of the expected shape (truncated, garbage, another kind of file). Nothing here touches the
// disk, allocates beyond its result, or throws. Thread-safe: no shared state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvona::procfs {

// /proc/<pid>/stat: the fields the sampler needs. Times are in clock ticks (sysconf(_SC_CLK_TCK));
// `startTime` counts from boot and identifies the process incarnation.
struct Stat {
    int32_t pid = 0;
    std::string comm; // may hold spaces and parentheses; the kernel cuts it to 15 bytes
    int32_t ppid = 0;
    uint64_t flags = 0; // the kernel's PF_* flags of the task
    uint64_t utime = 0;
    uint64_t stime = 0;
    uint64_t startTime = 0;
    bool operator==(const Stat&) const = default;
};
// Absent when a field up to starttime (the 22nd) is missing or not a number.
[[nodiscard]] std::optional<Stat> parseStat(std::string_view text);

// A kernel thread (PF_KTHREAD in the stat flags): part of the kernel, never an application.
[[nodiscard]] constexpr bool isKernelThread(const Stat& s) { return (s.flags & 0x00200000u) != 0; }

// /proc/<pid>/cmdline: the file name of the program as it was started (argv[0] up to its first
// NUL, without its folder). Absent when argv[0] is empty or has no name after its last "/".
[[nodiscard]] std::optional<std::string> parseCommandName(std::string_view text);

// /proc/<pid>/io: bytes the process caused to be read from and written to storage
// (read_bytes, write_bytes). Absent unless both are present.
struct IO {
    uint64_t readBytes = 0;
    uint64_t writeBytes = 0;
    bool operator==(const IO&) const = default;
};
[[nodiscard]] std::optional<IO> parseIO(std::string_view text);

// /proc/<pid>/status: voluntary_ctxt_switches, the number of times the process's main thread
// gave up the processor to wait, each ending in a wake-up. Absent when the line is missing.
[[nodiscard]] std::optional<uint64_t> parseVoluntarySwitches(std::string_view text);

// The decimal number a one-value file holds (the virtual Mac's energy counter), white space
// around it allowed.
[[nodiscard]] std::optional<uint64_t> parseCounter(std::string_view text);

// /proc/<pid>/fdinfo/<fd> of an open DRM node. `client` identifies the DRM client (the driver and
// device with drm-client-id) so that shared and duplicated descriptors count once; absent when
// the file names no client id. `engineNs` sums every drm-engine-<name> value given in ns.
// Absent when the text has no drm-driver line (not a DRM descriptor).
struct DrmClient {
    std::optional<std::string> client;
    uint64_t engineNs = 0;
    bool operator==(const DrmClient&) const = default;
};
[[nodiscard]] std::optional<DrmClient> parseDrmFdinfo(std::string_view text);

// /proc/<pid>/cgroup: the systemd application unit holding the process ("app-….scope" or
// "app-….service" in the unit hierarchy), as the cgroup path up to it (`key`, unique per unit)
// and the unit's own name. Absent when the process is in no application unit.
struct AppScope {
    std::string key;
    std::string unit;
    bool operator==(const AppScope&) const = default;
};
[[nodiscard]] std::optional<AppScope> parseAppScope(std::string_view text);

// The desktop-file IDs an application unit name can stand for, most likely first.
// Units are named "app[-<launcher>]-<id>-<random>.scope" or "app[-<launcher>]-<id>[@<random>].service",
// with "-" inside the id escaped as "\x2d"; the escapes are undone in the candidates.
[[nodiscard]] std::vector<std::string> desktopIdCandidates(std::string_view unit);

// The [Desktop Entry] group's untranslated Name= and Icon=. Absent without a Name.
struct DesktopEntry {
    std::string name;
    std::optional<std::string> icon;
    bool operator==(const DesktopEntry&) const = default;
};
[[nodiscard]] std::optional<DesktopEntry> parseDesktopEntry(std::string_view text);

} // namespace tarvona::procfs
