// GPUClientTimes: the GPU time each process has accumulated, read from the DRM driver's
// per-descriptor accounting (/proc/<pid>/fdinfo/<fd>, the drm-engine-* lines in ns).
//
// Only descriptors that are open DRM nodes (links to /dev/dri/…) are read. Whether a process holds
// one is learnt by listing its descriptors, and only for a process the caller says may hold one
// (the sampler: on its first call, one that has ever used the CPU; later, one that used it in the
// last two intervals, since a GPU client submits its work frame after frame and a short burst, a
// compiler or a one-off command, lists nothing), the first time it may in its incarnation (pid and
// start time) and again when a while has passed. A holder's descriptors
// are read on every call and its list refreshed now and then, or when one of them stops being a
// DRM node. A DRM client shared by several descriptors or processes counts once, for
// the lowest pid that holds it. Unreadable descriptor folders (another user's process), vanished
// processes and garbage in fdinfo contribute nothing; nothing blocks (procfs reads are
// non-blocking and bounded). Not thread-safe: one owner.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

namespace tarvona {

class GPUClientTimes {
public:
    struct Process {
        int32_t pid = 0;
        uint64_t startTime = 0; // identifies the incarnation
        bool busy = false;      // may hold a GPU: its descriptors are worth listing
    };

    // Accumulated GPU time in ns per pid, for the processes given (in ascending pid order), read
    // under `procFolder` (an open descriptor of the procfs folder). Pids without DRM clients have
    // no entry. Forgets processes not in the list.
    [[nodiscard]] std::unordered_map<int32_t, uint64_t> read(int procFolder, const std::vector<Process>& processes);

    // How many calls pass before a process is looked at again (see above).
    static constexpr uint64_t kRecheckCalls = 10;

private:
    struct Holder {
        uint64_t startTime = 0;
        uint64_t checkedAt = 0;
        uint64_t seenAt = 0;
        std::vector<int> drmFds; // empty: holds no DRM node
    };
    [[nodiscard]] static std::vector<int> scanDescriptors(int procFolder, int32_t pid);
    [[nodiscard]] std::span<char> buffer();

    std::unordered_map<int32_t, Holder> holders_;
    uint64_t calls_ = 0;
    std::vector<char> buffer_; // for fdinfo, once there is a holder to read
};

} // namespace tarvona
