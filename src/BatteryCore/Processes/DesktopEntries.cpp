/*
 * Resolves an application unit to a desktop entry. It tries each candidate id from
 * procfs::desktopIdCandidates against every folder in order and keeps the first entry that parses.
 * The answer is then kept per unit, including a miss, so later lookups for the same unit read no
 * files.
 */
#include "BatteryCore/Processes/DesktopEntries.h"

#include "Foundation/FileRead.h"

namespace tarvona {

namespace {

// Rejects ids that are empty, longer than 200 characters, start with a dot, or hold a slash or
// NUL, so "<id>.desktop" can only name a file directly inside a folder.
bool plainFileName(const std::string& id)
{
    if (id.empty() || id.size() > 200 || id.front() == '.') return false;
    for (const char c : id)
        if (c == '/' || c == '\0') return false;
    return true;
}

} // namespace

std::vector<std::filesystem::path> DesktopEntries::standardFolders(const std::filesystem::path& root,
                                                                   const std::optional<std::filesystem::path>& home)
{
    std::vector<std::filesystem::path> out;
    if (home && !home->empty()) {
        // relative_path drops the home's leading slash, so "/home/u" lands at root/home/u instead
        // of replacing root.
        const auto h = root / home->relative_path();
        out.push_back(h / ".local/share/applications");
        out.push_back(h / ".local/share/flatpak/exports/share/applications");
    }
    out.push_back(root / "var/lib/flatpak/exports/share/applications");
    out.push_back(root / "usr/local/share/applications");
    out.push_back(root / "usr/share/applications");
    return out;
}

std::optional<procfs::DesktopEntry> DesktopEntries::lookup(const std::string& unit)
{
    if (auto it = cache_.find(unit); it != cache_.end()) return it->second;
    std::optional<procfs::DesktopEntry> found;
    for (const auto& id : procfs::desktopIdCandidates(unit)) {
        if (!plainFileName(id)) continue;
        for (const auto& folder : folders_) {
            if (auto text = readFileBounded(folder / (id + ".desktop"), kMaxEntryBytes)) {
                found = procfs::parseDesktopEntry(*text);
                if (found) break;
            }
        }
        if (found) break;
    }
    // Clearing everything at kMaxCached bounds memory; forgotten units are simply read again.
    if (cache_.size() >= kMaxCached) cache_.clear();
    cache_.emplace(unit, found);
    return found;
}

} // namespace tarvona
