// TrayIcon: the tray's battery icon, drawn with cairo: a battery filled to its level, coloured
// and marked by what the charger is doing (a bolt while charging, a pause while held or paused
// at the limit, a down arrow while discharging to a target, a thermometer while paused for
// heat, a tick when charged), with a dot when something is wrong with the daemon.
//
// Hosts do not say what size they draw at, so the icon goes out at every common size as
// StatusNotifierItem pixmaps: ARGB32, not premultiplied, in network byte order. Hosts prefer an
// icon name to pixmaps when they find one, so the same drawings are also written as an icon
// theme of our own (IconFolder), whose folder the item names as its IconThemePath: a name from
// the desktop's theme would show a plain battery and lose what the charger is doing.
// Pure apart from drawing into memory; thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "glance/Glance.h"

typedef struct _cairo_surface cairo_surface_t;

namespace tarvona::desktop {

inline constexpr std::array<int, 5> kIconSizes{16, 22, 24, 32, 48};

struct IconPixmap {
    int width = 0, height = 0;
    std::vector<uint8_t> argb; // A, R, G, B per pixel, row by row
    bool operator==(const IconPixmap&) const = default;
};

struct IconLook {
    Look look = Look::unknown;
    std::optional<int64_t> percent;
    bool problem = false;
    bool operator==(const IconLook&) const = default;
};

// A `size` × `size` ARGB32 cairo image of the icon (the caller destroys it).
[[nodiscard]] cairo_surface_t* drawIcon(const IconLook& look, int size);
[[nodiscard]] IconPixmap iconPixmap(const IconLook& look, int size);
[[nodiscard]] std::vector<IconPixmap> iconPixmaps(const IconLook& look);

// The icon theme's nearest battery icon: "battery-level-80-charging-symbolic",
// "battery-level-100-charged-symbolic", "battery-level-20-symbolic", "battery-missing-symbolic".
[[nodiscard]] std::string themedIconName(const IconLook& look);
// The name of our own drawing of the look: "tarvona-charging-80", "tarvona-held-60-problem".
[[nodiscard]] std::string ownIconName(const IconLook& look);

// A folder holding the current icon as a small icon theme (hicolor/<n>x<n>/status/<name>.png
// at every size, and <name>.png beside them for hosts that look there), replaced whenever the
// look changes; the previous drawing is removed. Failures leave the folder as it was (the
// pixmaps still carry the icon). One owner.
class IconFolder {
public:
    explicit IconFolder(std::filesystem::path folder) : folder_(std::move(folder)) {}
    // Writes the look's icon; false when it could not be written.
    bool show(const IconLook& look, const std::vector<IconPixmap>& pixmaps);
    [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
    std::string shown_;
};

} // namespace tarvona::desktop
