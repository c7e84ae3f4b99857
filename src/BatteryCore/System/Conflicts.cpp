/*
 * Finds other charge-limiting tools from fixed tables. On a Mac, detect walks a table of tools
 * with up to three file traces each and reports a tool once, at the first trace the caller's
 * existence test confirms. On Linux, linuxFacts reads threshold config files and unit, rule and
 * tmpfiles files under a root folder, each bounded in size and sorted by name, and supplies an
 * existence test rooted at the same folder. detectLinux then turns those facts into results in a
 * fixed order. Nothing here writes to disk.
 */
#include "BatteryCore/System/Conflicts.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <sstream>
#include <string_view>

#include "Foundation/FileRead.h"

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

// Folders end in a slash because detect joins folder and name by plain concatenation.
constexpr std::string_view helpers = "/Library/PrivilegedHelperTools/";
constexpr std::string_view launchDaemons = "/Library/LaunchDaemons/";

// The order of this table is the order in which detect reports tools.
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
            // Without this skip an empty slot would test the bare folder, which exists on most
            // machines.
            if (trace.name.empty()) continue;
            // Folder "/x/" and name "y" give "/x/y"; no separator is added.
            if (fileExists(std::string(trace.folder) + std::string(trace.name))) {
                found.push_back({std::string(tool.name), std::string(tool.advice)});
                // One result per tool, however many of its traces exist.
                break;
            }
        }
    return found;
}

namespace {

// Each config file is read up to 1 << 20 = 1,048,576 bytes.
constexpr size_t kConfigBytes = 1 << 20;

// A TLP setting that is on: an uncommented START_/STOP_CHARGE_THRESH_ line.
bool setsThresholds(const std::string& text)
{
    // A line counts when, after leading spaces and tabs, it starts with either prefix: "
    // STOP_CHARGE_THRESH_BAT0=80" counts, while "# STOP_CHARGE_THRESH_BAT0=80" is skipped.
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const auto first = line.find_first_not_of(" \t");
        // Only a '#' at the start of the line marks a comment; blank lines are skipped too.
        if (first == std::string::npos || line[first] == '#') continue;
        const std::string_view l = std::string_view(line).substr(first);
        if (l.starts_with("START_CHARGE_THRESH_") || l.starts_with("STOP_CHARGE_THRESH_")) return true;
    }
    return false;
}

bool writesChargeAttributes(const std::string& text)
{
    // A plain substring search over the whole text, so a name that appears only inside a comment
    // also counts.
    return text.find("charge_control_end_threshold") != std::string::npos ||
           text.find("charge_control_start_threshold") != std::string::npos ||
           text.find("charge_behaviour") != std::string::npos;
}

bool ours(const std::string& path)
{
    // Only the final file name is checked, so the application's own files are recognised by prefix
    // wherever they sit.
    const auto name = std::filesystem::path(path).filename().string();
    return name.starts_with("cellwarden") || name.starts_with("tarvona");
}

struct Service {
    std::string_view name;
    std::array<std::string_view, 2> paths;
    std::string_view advice;
};

constexpr Service services[] = {
    {"asusd", {"/usr/bin/asusd", "/usr/sbin/asusd"},
     "asusd keeps its own charge limit: set it to 100 % (asusctl) so that it does not fight Tarvona's."},
    {"system76-power", {"/usr/bin/system76-power", "/usr/sbin/system76-power"},
     "Turn off system76-power's charge thresholds (system76-power charge-thresholds --profile full_charge)."},
    {"TUXEDO Control Center", {"/opt/tuxedo-control-center", "/usr/bin/tccd"},
     "Set TUXEDO Control Center's charging profile to full capacity, or leave the limit to it and turn Tarvona's off."},
};

} // namespace

std::vector<ConflictingTool> ConflictDetector::detectLinux(const LinuxFacts& facts)
{
    std::vector<ConflictingTool> found;
    // Only the first config file that sets thresholds is reported, and its path is named in the
    // advice.
    for (const auto& [path, text] : facts.tlpConfigs)
        if (setsThresholds(text)) {
            found.push_back({"TLP", "TLP sets the battery charge thresholds (" + path +
                                        "): comment out its START_CHARGE_THRESH_ and STOP_CHARGE_THRESH_ lines. Two tools setting "
                                        "charge_control_end_threshold will fight."});
            break;
        }
    // The caller sets this flag; linuxFacts leaves it false.
    if (facts.upowerChargeThreshold)
        found.push_back({"UPower", "UPower's battery charge limit is on: turn it off (Settings, Power, Battery Charging) so that "
                                   "only Tarvona sets charge_control_end_threshold."});
    // An empty existence test skips the service checks, since calling an empty std::function would
    // throw.
    if (facts.fileExists)
        for (const Service& s : services)
            for (std::string_view p : s.paths)
                if (!p.empty() && facts.fileExists(std::string(p))) {
                    found.push_back({std::string(s.name), std::string(s.advice)});
                    break;
                }
    // Each matching file is reported separately, with its path as the name.
    for (const auto& [path, text] : facts.units)
        if (!ours(path) && writesChargeAttributes(text))
            found.push_back({path, "This file writes the battery's charge_behaviour or charge thresholds: disable it, or the two "
                                   "will fight."});
    return found;
}

ConflictDetector::LinuxFacts ConflictDetector::linuxFacts(const std::string& rootText)
{
    // An empty root means the live system's "/".
    const std::filesystem::path root = rootText.empty() ? std::filesystem::path("/") : std::filesystem::path(rootText);
    LinuxFacts f;
    auto add = [&](std::vector<std::pair<std::string, std::string>>& to, const std::filesystem::path& file) {
        // Unreadable files are dropped. Paths are stored relative to root with a leading slash:
        // root "/tmp/r" and file "/tmp/r/etc/tlp.conf" give "/etc/tlp.conf", so results read as
        // they would on the live system.
        if (auto text = readFileBounded(file, kConfigBytes)) to.emplace_back("/" + file.lexically_relative(root).string(), std::move(*text));
    };
    auto addFolder = [&](std::vector<std::pair<std::string, std::string>>& to, const char* folder, const char* suffix) {
        std::vector<std::filesystem::path> files;
        std::error_code ec;
        // A missing or unreadable folder ends the loop without throwing, because the error_code
        // forms of the constructor and increment are used.
        for (std::filesystem::directory_iterator it(root / folder, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().string().ends_with(suffix)) files.push_back(it->path());
        // Directory order is unspecified, so sorting keeps the results in the same order from run
        // to run.
        std::sort(files.begin(), files.end());
        for (const auto& file : files) add(to, file);
    };
    // The main config is read before the drop-in folder, so it is the one reported when both set
    // thresholds.
    add(f.tlpConfigs, root / "etc/tlp.conf");
    addFolder(f.tlpConfigs, "etc/tlp.d", ".conf");
    addFolder(f.units, "etc/systemd/system", ".service");
    addFolder(f.units, "etc/udev/rules.d", ".rules");
    addFolder(f.units, "etc/tmpfiles.d", ".conf");
    // root is captured by value because the test outlives this call. relative_path strips the
    // leading "/" so that "/usr/bin/x" is looked up under root; joining an absolute path would
    // replace root instead.
    f.fileExists = [root](const std::string& path) {
        std::error_code ec;
        // With the error_code overload, a failed check reads as absent.
        return std::filesystem::exists(root / std::filesystem::path(path).relative_path(), ec);
    };
    return f;
}

} // namespace tarvona
