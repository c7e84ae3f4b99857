// WidgetSet: what the widget extension offers: the battery widget, and the three controls
// only where the platform version is 26.0.0 or later.
//
// Plain descriptions (kinds, names, descriptions, families, labels) that the program lists and
// acts on. Thread-safe: values.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Platform/PlatformVersion.h"
#include "TarvonaWidget/WidgetViews.h"

namespace tarvona::widget {

struct BatteryWidget {
    static constexpr std::string_view kind = TARVONA_BUNDLE_PREFIX ".battery";
    static constexpr std::string_view displayName = "Battery";
    static constexpr std::string_view description = "Charge, time left, what's using power and today's history.";
    static constexpr Family supportedFamilies[] = {Family::systemSmall, Family::systemMedium, Family::systemLarge};
};

struct ControlLabel {
    std::string text;
    std::string symbol;
};

struct ControlDescription {
    enum class Template { toggle, button };
    std::string_view name; // ChargeLimitControl, ChargeFullControl, OpenTarvonaControl
    std::string_view kind;
    std::string_view displayName;
    std::string_view description;
    Template templ;
    std::string_view command; // for buttons: the OpenTarvonaLinkIntent command
};

// "Limit on" / "Limit off" with their symbols.
[[nodiscard]] ControlLabel chargeLimitLabel(bool isOn);
[[nodiscard]] ControlLabel buttonLabel(const ControlDescription& control);

inline constexpr OperatingSystemVersion kControlsMinimumVersion{26, 0, 0};

struct TarvonaWidgets {
    bool hasBatteryWidget = true;
    std::vector<ControlDescription> controls; // in registration order

    [[nodiscard]] static TarvonaWidgets forPlatform(const PlatformVersion& version);
    [[nodiscard]] static const std::vector<ControlDescription>& allControls();
};

} // namespace tarvona::widget
