// Folders: where the product's files live on this machine.
//
// A plain value built once by a program's main() (or by a test) and passed down. On the
// virtual Mac every folder lies under the machine's root, laid out as on a Mac; on Linux the
// folders follow the FHS and the XDG base directories. Nothing here touches the disk.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tarvona {

struct Folders {
    std::filesystem::path systemSupport;   // "/Library/Application Support" | /var/lib
    std::filesystem::path systemProduct;   // systemSupport/Tarvona           | /var/lib/tarvona
    std::filesystem::path home;            // the user's home: $HOME, else the user database's
    std::filesystem::path userSupport;     // ~/Library/Application Support  | $XDG_DATA_HOME
    std::filesystem::path userProduct;     // userSupport/Tarvona            | $XDG_DATA_HOME/tarvona
    std::filesystem::path userPreferences; // ~/Library/Preferences          | $XDG_CONFIG_HOME/tarvona/preferences
    std::filesystem::path userCache;       // ~/Library/Caches/Tarvona       | $XDG_CACHE_HOME/tarvona
    std::optional<std::filesystem::path> vmacRoot; // set on the virtual Mac
    // Linux: the root the system folders (/var/lib, /run) lie under; "/" unless
    // TARVONA_LINUX_ROOT names a test tree.
    std::filesystem::path linuxRoot = "/";

    // Product path as a Mac names it ("/Library/Preferences/x.plist", "/usr/bin/pmset"):
    // under the machine's root on the virtual Mac. On Linux the system application-support
    // folders map to systemSupport/<lower-case product> ("/var/lib/tarvona/..."); other paths
    // stay as they are (and are usually absent there).
    [[nodiscard]] std::filesystem::path resolve(const std::filesystem::path& macPath) const;

    // The virtual Mac's layout under `root`, for the user `userName`.
    [[nodiscard]] static Folders virtualMac(const std::filesystem::path& root, const std::string& userName = "user");
    // Linux: XDG variables as given (empty = unset; a relative path is ignored, as the XDG base
    // directory rules say).
    [[nodiscard]] static Folders linux(const std::filesystem::path& home, const std::string& xdgDataHome,
                                       const std::string& xdgConfigHome, const std::string& xdgCacheHome = "");
    // The home folder: `homeVariable` ($HOME) when it is an absolute path, as every Linux tool
    // takes it; else the user database's entry when that is absolute; else "/". Null: unset.
    [[nodiscard]] static std::filesystem::path homeFolder(const char* homeVariable, const char* userDatabaseHome);
    // This process's folders: the virtual Mac when TARVONA_VMAC_ROOT is set, else Linux for
    // the current user (its system folders under TARVONA_LINUX_ROOT when that is set). Only
    // programs' main() call this.
    [[nodiscard]] static Folders forThisProcess();
};

} // namespace tarvona
