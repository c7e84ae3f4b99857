// DesktopEntries: the name and icon of the application a systemd application unit was started
// for, from its desktop entry (<id>.desktop) in the XDG application folders.
//
// Folders are searched in the order given, so the user's own entries come before the system's.
// Unit names come from /proc/<pid>/cgroup, which a process's owner can choose: candidate ids that
// are not plain file names are never looked up, and every read is bounded and non-blocking.
// Results (found or not) are cached per unit. Not thread-safe: one owner.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "BatteryCore/Processes/ProcfsText.h"

namespace tarvona {

class DesktopEntries {
public:
    explicit DesktopEntries(std::vector<std::filesystem::path> folders) : folders_(std::move(folders)) {}

    // The application folders under `root`, most specific first: the user's
    // home/.local/share/applications and its flatpak exports (when `home` is given, a path as seen
    // from inside the root), the system's flatpak exports, usr/local/share/applications,
    // usr/share/applications.
    [[nodiscard]] static std::vector<std::filesystem::path> standardFolders(const std::filesystem::path& root,
                                                                            const std::optional<std::filesystem::path>& home);

    // The desktop entry the application unit names ("app-gnome-org.gnome.Terminal-4711.scope"),
    // absent when no candidate id has one with a Name.
    [[nodiscard]] std::optional<procfs::DesktopEntry> lookup(const std::string& unit);

private:
    static constexpr size_t kMaxCached = 512;
    static constexpr size_t kMaxEntryBytes = 256 * 1024;

    std::vector<std::filesystem::path> folders_;
    std::unordered_map<std::string, std::optional<procfs::DesktopEntry>> cache_;
};

} // namespace tarvona
