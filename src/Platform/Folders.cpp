/*
 * Builds the product's folder layout, either for the virtual Mac or for Linux, and maps paths as a
 * Mac names them onto that layout. forThisProcess picks the layout from environment variables. It
 * reads HOME and asks the user database only when HOME is not absolute. virtualMac and linux fill
 * every folder from a root or a home. resolve relies on the vmacRoot and systemSupport that those
 * builders set.
 */
#include "Platform/Folders.h"

#include <cctype>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace tarvona {

std::filesystem::path Folders::resolve(const std::filesystem::path& macPath) const
{
    // relative_path drops the leading "/", so "/usr/bin/pmset" under root R becomes
    // R/usr/bin/pmset. Appending an absolute path would replace R instead.
    if (vmacRoot) return *vmacRoot / macPath.relative_path();
    // On Linux the system-wide application-support folders live under /var/lib, one lower-case
    // folder per product name ("/Library/Application Support/Tarvona/x" -> "/var/lib/tarvona/x").
    auto it = macPath.begin();
    // Iterating a path yields "/" as its own first element, so a path must begin with exactly
    // these three elements. Any other path comes back unchanged.
    const std::filesystem::path prefix[] = {"/", "Library", "Application Support"};
    for (const auto& part : prefix) {
        if (it == macPath.end() || *it != part) return macPath;
        ++it;
    }
    // "/Library/Application Support" itself maps to systemSupport.
    if (it == macPath.end()) return systemSupport;
    std::string product = it->string();
    for (char& c : product) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Only the product folder is lower-cased; the later parts keep their case.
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
    f.userCache = f.home / "Library/Caches/Tarvona";
    return f;
}

Folders Folders::linux(const std::filesystem::path& home, const std::string& xdgDataHome,
                       const std::string& xdgConfigHome, const std::string& xdgCacheHome)
{
    // XDG: relative paths are invalid and ignored.
    const auto base = [&home](const std::string& variable, const char* fallback) {
        // A value counts only when it is absolute. An empty or relative value falls back under
        // home, e.g. home/.local/share.
        return !variable.empty() && variable.front() == '/' ? std::filesystem::path(variable) : home / fallback;
    };
    Folders f;
    f.systemSupport = "/var/lib";
    f.systemProduct = "/var/lib/tarvona";
    f.home = home;
    f.userSupport = base(xdgDataHome, ".local/share");
    f.userProduct = f.userSupport / "tarvona";
    f.userPreferences = base(xdgConfigHome, ".config") / "tarvona/preferences";
    f.userCache = base(xdgCacheHome, ".cache") / "tarvona";
    return f;
}

std::filesystem::path Folders::homeFolder(const char* homeVariable, const char* userDatabaseHome)
{
    if (homeVariable && homeVariable[0] == '/') return homeVariable;
    if (userDatabaseHome && userDatabaseHome[0] == '/') return userDatabaseHome;
    // When neither source is absolute, "/" keeps the home and every folder built from it absolute.
    return "/";
}

Folders Folders::forThisProcess()
{
    // The virtual Mac always uses the user name "user"; HOME and XDG play no part.
    if (const char* root = std::getenv("TARVONA_VMAC_ROOT"); root && *root)
        return virtualMac(root, "user");
    // The user database is asked only when HOME does not say.
    const char* homeVariable = std::getenv("HOME");
    // getpwuid's result points into storage the C library owns; pw_dir is used at once on the next
    // line.
    const passwd* pw = homeVariable && homeVariable[0] == '/' ? nullptr : getpwuid(getuid());
    const std::filesystem::path home = homeFolder(homeVariable, pw ? pw->pw_dir : nullptr);
    const auto variable = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value ? value : "");
    };
    Folders f = linux(home, variable("XDG_DATA_HOME"), variable("XDG_CONFIG_HOME"), variable("XDG_CACHE_HOME"));
    // TARVONA_LINUX_ROOT moves only the system folders; the user's folders stay where HOME and XDG
    // put them.
    if (const char* root = std::getenv("TARVONA_LINUX_ROOT"); root && *root) {
        f.linuxRoot = root;
        f.systemSupport = f.linuxRoot / "var/lib";
        f.systemProduct = f.systemSupport / "tarvona";
    }
    return f;
}

} // namespace tarvona
