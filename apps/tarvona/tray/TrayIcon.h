// TrayIcon: the tray's battery icon, drawn with cairo: a battery filled to its level, coloured
// and marked by what the charger is doing (a bolt while charging, a pause while held or paused
// at the limit, a down arrow while discharging to a target, a thermometer while paused for
// heat, a tick when charged), with a dot when something is wrong with the daemon.
//
// Hosts do not say what size they draw at, so the icon goes out at every common size as
// StatusNotifierItem pixmaps: ARGB32, not premultiplied, in network byte order. The themed
// name is the icon theme's nearest battery icon, for hosts that prefer names.
// Pure apart from drawing into memory; thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tray/Glance.h"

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

// "battery-level-80-charging-symbolic", "battery-level-100-charged-symbolic",
// "battery-level-20-symbolic", "battery-missing-symbolic".
[[nodiscard]] std::string themedIconName(const IconLook& look);

} // namespace tarvona::desktop
