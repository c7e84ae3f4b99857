// GPUClientTimes: the GPU time each process has accumulated, read from the DRM driver's
// per-descriptor accounting (/proc/<pid>/fdinfo/<fd>, the drm-engine-* lines in ns).
//
// Only descriptors that are open DRM nodes (links to /dev/dri/…) are read. Whether a process holds
// one is learnt by listing its descriptors once per process incarnation (pid and start time);
// a process found holding none is looked at again only when it was busy and a while has passed,
// and a holder's descriptor list is refreshed now and then or when one of them stops being a DRM
// node. A DRM client shared by several descriptors or processes counts once, for the lowest pid
// that holds it. Unreadable descriptor folders (another user's process), vanished processes and
// garbage in fdinfo contribute nothing; nothing blocks (procfs reads are non-blocking and
// bounded). Not thread-safe: one owner.
#pragma once

#include <cstdint>
#include <filesystem>
#include <unordered_map>
#include <vector>

namespace tarvona {

class GPUClientTimes {
public:
    struct Process {
        int32_t pid = 0;
        uint64_t startTime = 0; // identifies the incarnation
        bool active = false;    // used the CPU since the previous call
    };

    // `procDir`: the procfs folder ("/proc" in production).
    explicit GPUClientTimes(std::filesystem::path procDir);

    // Accumulated GPU time in ns per pid, for the processes given (in ascending pid order).
    // Pids without DRM clients have no entry. Forgets processes not in the list.
    [[nodiscard]] std::unordered_map<int32_t, uint64_t> read(const std::vector<Process>& processes);

    // How many calls pass before a process is looked at again (see above).
    static constexpr uint64_t kRecheckCalls = 10;

private:
    struct Holder {
        uint64_t startTime = 0;
        uint64_t checkedAt = 0;
        uint64_t seenAt = 0;
        std::vector<int> drmFds; // empty: holds no DRM node
    };
    [[nodiscard]] std::vector<int> scanDescriptors(int32_t pid) const;

    std::filesystem::path procDir_;
    std::unordered_map<int32_t, Holder> holders_;
    uint64_t calls_ = 0;
};

} // namespace tarvona
