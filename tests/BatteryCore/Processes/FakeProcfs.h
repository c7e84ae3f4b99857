// A procfs tree laid out by test code: /proc/<pid>/{stat,status,io,cgroup,cmdline,exe,energy_nj,fd,fdinfo}
// under a root folder, with counters given in seconds and turned into clock ticks as the kernel
// would write them. Shared by the process sampler's tests and its benchmark.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace tarvona::testing {

// One open descriptor on a DRM device. writeProcess links fd/<fd> to target and writes the text to
// fdinfo/<fd>.
struct FakeDrmFd {
    int fd = 0;
    std::string fdinfo; // the whole text; see drmFdinfo()
    std::string target = "/dev/dri/renderD128";
};

// The state writeProcess lays out as one process's files; tests change fields and write it again
// to move its counters.
struct FakeProcess {
    int32_t pid = 0;
    std::string comm = "proc";
    int32_t ppid = 1;
    // Written as the 22nd stat field.
    uint64_t start = 100;         // ticks after boot
    // statLine splits this into user and system ticks, three quarters to one quarter.
    double cpuSeconds = 0;         // utime + stime
    uint64_t switches = 0;         // voluntary context switches
    // The pair becomes read_bytes and write_bytes. nullopt deletes the io file, as for a process
    // whose io cannot be read.
    std::optional<std::pair<uint64_t, uint64_t>> io = std::pair<uint64_t, uint64_t>{0, 0};
    // Written to energy_nj only when set.
    std::optional<uint64_t> energyNJ;
    std::optional<std::string> exe;
    std::string cgroup = "0::/user.slice/user-1000.slice/session-2.scope";
    std::vector<FakeDrmFd> drm;
    bool kernelThread = false;           // PF_KTHREAD in the stat flags
    std::optional<std::string> cmdline;  // NUL-separated arguments
};

// The machine's clock-tick rate, so the seconds given turn into the ticks the sampler will read;
// 100 when sysconf gives no positive value.
inline uint64_t ticksPerSecond()
{
    const long t = ::sysconf(_SC_CLK_TCK);
    return static_cast<uint64_t>(t > 0 ? t : 100);
}

// Engine times are in nanoseconds; descriptors made with the same clientId carry the same
// drm-client-id line.
inline std::string drmFdinfo(uint64_t clientId, uint64_t renderNs, uint64_t copyNs = 0)
{
    return "pos:\t0\nflags:\t02100002\nmnt_id:\t26\ndrm-driver:\ti915\ndrm-pdev:\t0000:00:02.0\ndrm-client-id:\t" +
           std::to_string(clientId) + "\ndrm-engine-render:\t" + std::to_string(renderNs) +
           " ns\ndrm-engine-copy:\t" + std::to_string(copyNs) + " ns\ndrm-engine-capacity-video:\t2\n";
}

// Binary and truncating, so rewriting a file replaces its old text rather than appending to it.
inline void writeText(const std::filesystem::path& file, const std::string& text)
{
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

inline std::string statLine(const FakeProcess& p)
{
    // Rounded to whole ticks: 1.5 s at 100 ticks a second is 150 ticks, written as utime 113 and
    // stime 37. utime takes the remainder, so the two always add up to the total.
    const auto ticks = static_cast<uint64_t>(p.cpuSeconds * static_cast<double>(ticksPerSecond()) + 0.5);
    const uint64_t utime = ticks - ticks / 4, stime = ticks / 4;
    // Chosen by kernelThread and written as the ninth stat field.
    const char* flags = p.kernelThread ? "69238880" : "4194560";
    return std::to_string(p.pid) + " (" + p.comm + ") S " + std::to_string(p.ppid) + " 1 1 0 -1 " + flags + " 100 0 0 0 " +
           std::to_string(utime) + " " + std::to_string(stime) + " 0 0 20 0 1 0 " + std::to_string(p.start) +
           " 1000000 100 18446744073709551615 0 0 0 0 0 0 0 0 0 0 0 0 17 0 0 0 0 0 0\n";
}

// Writes (or rewrites) the process's files.
inline void writeProcess(const std::filesystem::path& root, const FakeProcess& p)
{
    const auto dir = root / "proc" / std::to_string(p.pid);
    // Both folders exist even for a process with no descriptors.
    std::filesystem::create_directories(dir / "fd");
    std::filesystem::create_directories(dir / "fdinfo");
    writeText(dir / "stat", statLine(p));
    writeText(dir / "status", "Name:\t" + p.comm + "\nState:\tS (sleeping)\nTgid:\t" + std::to_string(p.pid) +
                                  "\nvoluntary_ctxt_switches:\t" + std::to_string(p.switches) +
                                  "\nnonvoluntary_ctxt_switches:\t3\n");
    // The removals below report through ec, so a file that is already gone is no error.
    std::error_code ec;
    if (p.io)
        writeText(dir / "io", "rchar: 1\nwchar: 2\nsyscr: 3\nsyscw: 4\nread_bytes: " + std::to_string(p.io->first) +
                                  "\nwrite_bytes: " + std::to_string(p.io->second) + "\ncancelled_write_bytes: 0\n");
    else
        std::filesystem::remove(dir / "io", ec);
    if (p.energyNJ) writeText(dir / "energy_nj", std::to_string(*p.energyNJ) + "\n");
    writeText(dir / "cgroup", p.cgroup + "\n");
    if (p.cmdline) writeText(dir / "cmdline", *p.cmdline);
    // create_symlink fails on an existing link, so the old one goes first; a process without exe
    // ends up with none.
    std::filesystem::remove(dir / "exe", ec);
    if (p.exe) std::filesystem::create_symlink(*p.exe, dir / "exe");
    for (const auto& d : p.drm) {
        // Same reason as for exe, per descriptor.
        std::filesystem::remove(dir / "fd" / std::to_string(d.fd), ec);
        std::filesystem::create_symlink(d.target, dir / "fd" / std::to_string(d.fd));
        writeText(dir / "fdinfo" / std::to_string(d.fd), d.fdinfo);
    }
}

// Stands for a process that exited; a folder that is already gone is no error.
inline void removeProcess(const std::filesystem::path& root, int32_t pid)
{
    std::error_code ec;
    std::filesystem::remove_all(root / "proc" / std::to_string(pid), ec);
}

} // namespace tarvona::testing
