#include "ExecutableWatch.h"

#include <sys/stat.h>

namespace tarvona {

std::optional<ExecutableStamp> executableStamp(const std::filesystem::path& path)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return ExecutableStamp{static_cast<int64_t>(st.st_ino), static_cast<int64_t>(st.st_size),
                           static_cast<int64_t>(st.st_mtim.tv_sec)};
}

std::optional<std::filesystem::path> runningExecutable()
{
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || p.empty()) return std::nullopt;
    return p;
}

} // namespace tarvona
