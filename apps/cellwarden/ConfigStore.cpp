#include "ConfigStore.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ChargeControl/HelperConstants.h"
#include "Foundation/AtomicFile.h"

namespace tarvona {

namespace {

std::optional<std::string> readFile(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string out;
    char buf[4096];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) { ok = false; break; }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
        if (out.size() > kChargeDocumentMaxBytes) break; // the decoder refuses it
    }
    ::close(fd);
    if (!ok) return std::nullopt;
    return out;
}

} // namespace

ConfigStore ConfigStore::forFolders(const Folders& folders)
{
    return ConfigStore{folders.resolve(std::string(HelperConstants::configURL)),
                       {folders.resolve("/Library/Application Support/Quenlo/helper-config.json"),
                        folders.resolve("/Library/Application Support/Pilvora/helper-config.json")}};
}

ChargeConfig ConfigStore::load(Date now) const
{
    std::vector<std::filesystem::path> candidates{current};
    candidates.insert(candidates.end(), legacy.begin(), legacy.end());
    for (const auto& path : candidates) {
        auto bytes = readFile(path);
        if (!bytes) continue;
        auto config = ChargeConfig::decode(*bytes);
        return config ? config->sanitized(now) : ChargeConfig::defaultConfig();
    }
    return ChargeConfig::defaultConfig();
}

bool ConfigStore::save(const ChargeConfig& config) const
{
    std::error_code ec;
    std::filesystem::create_directories(current.parent_path(), ec);
    return writeFileAtomically(current, config.encode(), 0644).has_value();
}

} // namespace tarvona
