// Application icons for the widget: found once per application and copied as PNG files into
// the snapshot's icons folder, named after the application.
//
// Where they come from: on Linux the desktop entry's Icon= value, either an absolute path to a
// PNG or a name looked up in the hicolor icon theme (the user's ~/.local/share/icons first,
// then /usr/local/share/icons and /usr/share/icons, at the common PNG sizes, then
// /usr/share/pixmaps); on the virtual Mac the application bundle's Contents/Resources/AppIcon.png
// (or <name>.png), where the machine has such a bundle. Every path lies under the machine's
// root. Only regular PNG files up to 1 MiB are taken; anything else means no icon.
//
// Failures are quiet: an application without an icon is shown without one. One thread.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "BatteryCore/Processes/ProcessSampler.h"

namespace tarvona::record {

inline constexpr size_t kMaxIconBytes = 1u << 20;

// The file name an application's icon is stored under ("Text Editor" -> "Text-Editor.png");
// absent for a name that leaves nothing usable.
[[nodiscard]] std::optional<std::string> iconFileName(const std::string& appName);

// Candidate files for one application, best first, as paths under `root`.
// `home`: the user's home as seen inside the root.
[[nodiscard]] std::vector<std::filesystem::path> iconCandidates(const AppUsage& app, const std::filesystem::path& root,
                                                                const std::filesystem::path& home);

class IconWriter {
public:
    IconWriter(std::filesystem::path root, std::filesystem::path home, std::filesystem::path iconsFolder)
        : root_(std::move(root)), home_(std::move(home)), folder_(std::move(iconsFolder))
    {
    }
    // Makes sure each app's icon is in the icons folder (looked up once per app and process);
    // returns app name -> file name for the apps that have one.
    std::map<std::string, std::string> update(const std::vector<AppUsage>& apps);

private:
    std::filesystem::path root_, home_, folder_;
    std::map<std::string, std::string> found_;
    std::set<std::string> tried_;
};

} // namespace tarvona::record
