/*
 * Sums each process's GPU engine time from the fdinfo of its DRM descriptors. read walks the
 * caller's process list and keeps a Holder per pid incarnation holding the descriptor numbers
 * scanDescriptors found. Those lists are rescanned every kRecheckCalls calls, or at once when a
 * descriptor no longer parses. Holders not seen in the current call are dropped. A set of client
 * ids shared across one call makes each DRM client count only for the first process in list order
 * that reaches it.
 */
#include "BatteryCore/Processes/GPUClientTimes.h"

#include <charconv>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <unordered_set>

#include "BatteryCore/Processes/ProcfsFile.h"
#include "BatteryCore/Processes/ProcfsText.h"

namespace tarvona {

namespace {

constexpr size_t kMaxFdinfo = 16 * 1024;
constexpr size_t kMaxDescriptorsScanned = 65536;

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// "<pid>/<folder>/<fd>" or "<pid>/<folder>" (fd < 0), for openat under the procfs folder.
struct RelativePath {
    char text[64];
    RelativePath(int32_t pid, const char* folder, int fd = -1)
    {
        char* p = std::to_chars(text, text + 16, pid).ptr;
        *p++ = '/';
        for (const char* f = folder; *f;) *p++ = *f++;
        if (fd >= 0) {
            *p++ = '/';
            p = std::to_chars(p, text + sizeof text - 1, fd).ptr;
        }
        *p = '\0';
    }
};

} // namespace

std::vector<int> GPUClientTimes::scanDescriptors(int procFolder, int32_t pid)
{
    std::vector<int> fds;
    const int folder = ::openat(procFolder, RelativePath(pid, "fd").text, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return fds;
    Dir dir(::fdopendir(folder));
    if (!dir) {
        ::close(folder);
        return fds;
    }
    size_t scanned = 0;
    while (const dirent* e = ::readdir(dir.get())) {
        // Bounds the work one process with a huge descriptor table can cause; entries past the
        // bound are not looked at.
        if (++scanned > kMaxDescriptorsScanned) break;
        int fd = -1;
        const char* name = e->d_name;
        const char* end = name + std::char_traits<char>::length(name);
        // Only entries whose whole name is a non-negative number are descriptors; "." and ".."
        // fail the parse.
        if (auto [p, ec] = std::from_chars(name, end, fd); ec != std::errc() || p != end || fd < 0) continue;
        char target[64];
        const ssize_t n = ::readlinkat(folder, name, target, sizeof target);
        // readlinkat does not terminate the text, so n bounds the view; a target cut at 64 bytes
        // still keeps its 9-byte "/dev/dri/" prefix.
        if (n > 0 && std::string_view(target, static_cast<size_t>(n)).starts_with("/dev/dri/")) fds.push_back(fd);
    }
    return fds;
}

std::span<char> GPUClientTimes::buffer()
{
    // The 16 KiB fdinfo buffer is allocated on first use and reused for every later read.
    if (buffer_.empty()) buffer_.resize(kMaxFdinfo);
    return buffer_;
}

std::unordered_map<int32_t, uint64_t> GPUClientTimes::read(int procFolder, const std::vector<Process>& processes)
{
    ++calls_;
    std::unordered_map<int32_t, uint64_t> times;
    std::unordered_set<std::string> counted;
    for (const auto& p : processes) {
        auto it = holders_.find(p.pid);
        // Same pid but another start time: the kept descriptor list belongs to the old process and
        // must not be read.
        if (it != holders_.end() && it->second.startTime != p.startTime) {
            holders_.erase(it); // another process under the same pid
            it = holders_.end();
        }
        if (it == holders_.end()) {
            // A new incarnation that is not busy gets no holder and no listing; it can get one in
            // a later call when it is busy.
            if (!p.busy) continue;
            it = holders_.emplace(p.pid, Holder{p.startTime, calls_, 0, scanDescriptors(procFolder, p.pid)}).first;
        }
        Holder& h = it->second;
        // calls_ starts at 1 on the first call, so with kRecheckCalls 10 a holder checked at call
        // 3 is due at call 13. A holder with no DRM descriptors is rescanned only while busy, so
        // idle processes cost no listing.
        const bool due = calls_ - h.checkedAt >= kRecheckCalls;
        if (due && (p.busy || !h.drmFds.empty())) {
            h.drmFds = scanDescriptors(procFolder, p.pid);
            h.checkedAt = calls_;
        }
        h.seenAt = calls_;
        if (h.drmFds.empty()) continue;

        // At most two passes: when a descriptor fails to read, the list is rescanned once and the
        // sum is redone from zero, so no stale descriptor contributes.
        for (int attempt = 0; attempt < 2; ++attempt) {
            uint64_t ns = 0;
            bool stale = false;
            std::vector<std::string> claimed;
            for (int fd : h.drmFds) {
                const auto text = procfs::readAt(procFolder, RelativePath(p.pid, "fdinfo", fd).text, buffer());
                const auto client = text ? procfs::parseDrmFdinfo(*text) : std::nullopt;
                if (!client) {
                    stale = true; // closed, or the number now names something else
                    continue;
                }
                if (client->client) {
                    // A client already credited to a lower pid in this call, or to another
                    // descriptor of this process, adds nothing.
                    if (counted.contains(*client->client)) continue;
                    bool again = false;
                    for (const auto& c : claimed) again = again || c == *client->client;
                    if (again) continue;
                    claimed.push_back(*client->client);
                }
                ns += client->engineNs;
            }
            if (stale && attempt == 0) {
                h.drmFds = scanDescriptors(procFolder, p.pid);
                h.checkedAt = calls_;
                // If the rescan finds no DRM descriptor left, the process gets no entry this call.
                if (h.drmFds.empty()) break;
                continue;
            }
            // Claims join the call-wide set only when a pass is kept, so a discarded first pass
            // claims nothing.
            for (auto& c : claimed) counted.insert(std::move(c));
            // A process that claimed a client id gets an entry even at 0 ns; one with no id and no
            // time gets none.
            if (ns > 0 || !claimed.empty()) times[p.pid] = ns;
            break;
        }
    }
    // Removing every holder not touched in this call is how processes missing from the list are
    // forgotten.
    std::erase_if(holders_, [&](const auto& entry) { return entry.second.seenAt != calls_; });
    return times;
}

} // namespace tarvona
