#include "Platform/Folders.h"

#include <cctype>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace tarvona {

std::filesystem::path Folders::resolve(const std::filesystem::path& macPath) const
{
    if (vmacRoot) return *vmacRoot / macPath.relative_path();
    // On Linux the system-wide application-support folders live under /var/lib, one lower-case
    // folder per product name ("/Library/Application Support/Tarvona/x" -> "/var/lib/tarvona/x").
    auto it = macPath.begin();
    const std::filesystem::path prefix[] = {"/", "Library", "Application Support"};
    for (const auto& part : prefix) {
        if (it == macPath.end() || *it != part) return macPath;
        ++it;
    }
    if (it == macPath.end()) return systemSupport;
    std::string product = it->string();
    for (char& c : product) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::filesystem::path out = systemSupport / product;
    for (++it; it != macPath.end(); ++it) out /= *it;
    return out;
}

Folders Folders::virtualMac(const std::filesystem::path& root, const std::string& userName)
{
    Folders f;
    f.vmacRoot = root;
    f.systemSupport = root / "Library/Application Support";
    f.systemProduct = f.systemSupport / "Tarvona";
    f.home = root / "Users" / userName;
    f.userSupport = f.home / "Library/Application Support";
    f.userProduct = f.userSupport / "Tarvona";
    f.userPreferences = f.home / "Library/Preferences";
    return f;
}

Folders Folders::linux(const std::filesystem::path& home, const std::string& xdgDataHome,
                       const std::string& xdgConfigHome)
{
    Folders f;
    f.systemSupport = "/var/lib";
    f.systemProduct = "/var/lib/tarvona";
    f.home = home;
    // XDG: relative paths are invalid and ignored.
    f.userSupport = (!xdgDataHome.empty() && xdgDataHome.front() == '/') ? std::filesystem::path(xdgDataHome)
                                                                          : home / ".local/share";
    f.userProduct = f.userSupport / "tarvona";
    const std::filesystem::path config = (!xdgConfigHome.empty() && xdgConfigHome.front() == '/')
                                             ? std::filesystem::path(xdgConfigHome) : home / ".config";
    f.userPreferences = config / "tarvona/preferences";
    return f;
}

Folders Folders::forThisProcess()
{
    // The home folder comes from the user database; only when it has none for this user does
    // the environment's HOME stand in, and "/" as the last resort (never a relative path).
    std::filesystem::path home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') home = pw->pw_dir;
    if (home.empty())
        if (const char* env = std::getenv("HOME"); env && env[0] == '/') home = env;
    if (home.empty()) home = "/";
    if (const char* root = std::getenv("TARVONA_VMAC_ROOT"); root && *root)
        return virtualMac(root, "user");
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* config = std::getenv("XDG_CONFIG_HOME");
    Folders f = linux(home, data ? data : "", config ? config : "");
    if (const char* root = std::getenv("TARVONA_LINUX_ROOT"); root && *root) {
        f.linuxRoot = root;
        f.systemSupport = f.linuxRoot / "var/lib";
        f.systemProduct = f.systemSupport / "tarvona";
    }
    return f;
}

} // namespace tarvona
