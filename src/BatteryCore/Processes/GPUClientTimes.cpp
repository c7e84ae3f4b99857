#include "BatteryCore/Processes/GPUClientTimes.h"

#include <charconv>
#include <dirent.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <unordered_set>

#include "BatteryCore/Processes/ProcfsText.h"
#include "Foundation/FileRead.h"

namespace tarvona {

namespace {

constexpr size_t kMaxFdinfo = 16 * 1024;
constexpr size_t kMaxDescriptorsScanned = 65536;

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

} // namespace

GPUClientTimes::GPUClientTimes(std::filesystem::path procDir) : procDir_(std::move(procDir)) {}

std::vector<int> GPUClientTimes::scanDescriptors(int32_t pid) const
{
    std::vector<int> fds;
    const std::string folder = (procDir_ / std::to_string(pid) / "fd").string();
    Dir dir(::opendir(folder.c_str()));
    if (!dir) return fds;
    const int dfd = ::dirfd(dir.get());
    size_t scanned = 0;
    while (const dirent* e = ::readdir(dir.get())) {
        if (++scanned > kMaxDescriptorsScanned) break;
        int fd = -1;
        const char* name = e->d_name;
        const char* end = name + std::char_traits<char>::length(name);
        if (auto [p, ec] = std::from_chars(name, end, fd); ec != std::errc() || p != end || fd < 0) continue;
        char target[64];
        const ssize_t n = ::readlinkat(dfd, name, target, sizeof target);
        if (n > 0 && std::string_view(target, static_cast<size_t>(n)).starts_with("/dev/dri/")) fds.push_back(fd);
    }
    return fds;
}

std::unordered_map<int32_t, uint64_t> GPUClientTimes::read(const std::vector<Process>& processes)
{
    ++calls_;
    std::unordered_map<int32_t, uint64_t> times;
    std::unordered_set<std::string> counted;
    for (const auto& p : processes) {
        auto [it, fresh] = holders_.try_emplace(p.pid);
        Holder& h = it->second;
        const bool due = calls_ - h.checkedAt >= kRecheckCalls;
        if (fresh || h.startTime != p.startTime || (h.drmFds.empty() && p.active && due) || (!h.drmFds.empty() && due)) {
            h.startTime = p.startTime;
            h.drmFds = scanDescriptors(p.pid);
            h.checkedAt = calls_;
        }
        h.seenAt = calls_;
        if (h.drmFds.empty()) continue;

        const auto fdinfo = procDir_ / std::to_string(p.pid) / "fdinfo";
        for (int attempt = 0; attempt < 2; ++attempt) {
            uint64_t ns = 0;
            bool stale = false;
            std::vector<std::string> claimed;
            for (int fd : h.drmFds) {
                const auto text = readFileBounded(fdinfo / std::to_string(fd), kMaxFdinfo);
                const auto client = text ? procfs::parseDrmFdinfo(*text) : std::nullopt;
                if (!client) {
                    stale = true; // closed, or the number now names something else
                    continue;
                }
                if (client->client) {
                    if (counted.contains(*client->client)) continue;
                    bool again = false;
                    for (const auto& c : claimed) again = again || c == *client->client;
                    if (again) continue;
                    claimed.push_back(*client->client);
                }
                ns += client->engineNs;
            }
            if (stale && attempt == 0) {
                h.drmFds = scanDescriptors(p.pid);
                h.checkedAt = calls_;
                if (h.drmFds.empty()) break;
                continue;
            }
            for (auto& c : claimed) counted.insert(std::move(c));
            if (ns > 0 || !claimed.empty()) times[p.pid] = ns;
            break;
        }
    }
    std::erase_if(holders_, [&](const auto& entry) { return entry.second.seenAt != calls_; });
    return times;
}

} // namespace tarvona
