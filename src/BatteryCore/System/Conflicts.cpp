#include "BatteryCore/System/Conflicts.h"

#include <array>
#include <string_view>

namespace tarvona {

namespace {

// A file a tool leaves on disk: a folder and a file name. An empty name is a slot not yet
// configured and is not looked for.
struct Trace {
    std::string_view folder;
    std::string_view name;
};

struct Known {
    std::string_view name;
    std::array<Trace, 3> traces; // tried in order; unused slots stay empty
    std::string_view advice;
};

// Configuration: the reverse-DNS file names of the tools' privileged helpers and launch-daemon
// property lists, as their installers name them. They are each tool's own identifiers and may
// change with its releases, so they are set here, in one place; an empty name is skipped.
constexpr std::string_view alDenteHelper = "com.apphousekitchen.aldente-pro.helper";
constexpr std::string_view batteryToolkitLaunchDaemon = "me.mhaeuser.batterytoolkitd.plist";
constexpr std::string_view batteryToolkitHelper = "me.mhaeuser.batterytoolkitd";
constexpr std::string_view battLaunchDaemon = "cc.chlc.batt.plist";

constexpr std::string_view helpers = "/Library/PrivilegedHelperTools/";
constexpr std::string_view launchDaemons = "/Library/LaunchDaemons/";

constexpr Known known[] = {
    {"AlDente",
     {Trace{"/Applications/", "AlDente.app"}, Trace{helpers, alDenteHelper}},
     "Quit AlDente or turn off its charge limit. Two apps controlling charging will fight."},
    {"Battery Toolkit",
     {Trace{"/Applications/", "Battery Toolkit.app"}, Trace{launchDaemons, batteryToolkitLaunchDaemon},
      Trace{helpers, batteryToolkitHelper}},
     "Quit Battery Toolkit (by Dravik) and remove its helper from Login Items."},
    {"batt",
     {Trace{"/usr/local/bin/", "batt"}, Trace{"/opt/homebrew/bin/", "batt"}, Trace{launchDaemons, battLaunchDaemon}},
     "Run `sudo batt uninstall` or disable its limit."},
};

} // namespace

std::vector<ConflictingTool> ConflictDetector::detect(const std::function<bool(const std::string&)>& fileExists)
{
    std::vector<ConflictingTool> found;
    for (const Known& tool : known)
        for (const Trace& trace : tool.traces) {
            if (trace.name.empty()) continue;
            if (fileExists(std::string(trace.folder) + std::string(trace.name))) {
                found.push_back({std::string(tool.name), std::string(tool.advice)});
                break;
            }
        }
    return found;
}

} // namespace tarvona
