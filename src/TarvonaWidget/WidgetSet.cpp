/*
 * Builds the three control descriptions once and copies them into a widget set only when the
 * platform version reaches kControlsMinimumVersion. Control labels come from the toggle's state or
 * from the button's command.
 */
#include "TarvonaWidget/WidgetSet.h"

namespace tarvona::widget {

const std::vector<ControlDescription>& TarvonaWidgets::allControls()
{
    // A function-local static is initialised once, on first call, and the returned reference stays
    // valid for the whole program; the toggle has an empty command.
    static const std::vector<ControlDescription> controls = {
        {"ChargeLimitControl", TARVONA_BUNDLE_PREFIX ".control.limit", "Charge Limit",
         "Turn Tarvona's charge limit on or off.", ControlDescription::Template::toggle, ""},
        {"ChargeFullControl", TARVONA_BUNDLE_PREFIX ".control.full", "Charge to 100% Once",
         "Charge fully for the next 24 hours, then return to your limit. Press again to cancel.",
         ControlDescription::Template::button, "full"},
        {"OpenTarvonaControl", TARVONA_BUNDLE_PREFIX ".control.open", "Open Tarvona", "Opens the Tarvona window.",
         ControlDescription::Template::button, "open"},
    };
    return controls;
}

TarvonaWidgets TarvonaWidgets::forPlatform(const PlatformVersion& version)
{
    TarvonaWidgets set;
    if (version.isAtLeast(kControlsMinimumVersion)) set.controls = allControls();
    return set;
}

ControlLabel chargeLimitLabel(bool isOn)
{
    return isOn ? ControlLabel{"Limit on", "bolt.batteryblock.fill"} : ControlLabel{"Limit off", "bolt.batteryblock"};
}

ControlLabel buttonLabel(const ControlDescription& control)
{
    if (control.command == "full") return {"Charge to 100%", "battery.100percent.bolt"};
    if (control.command == "open") return {"Tarvona", "gauge.with.dots.needle.33percent"};
    // Any other command, including the toggle's empty one, shows its display name with the dashed
    // app square.
    return {std::string(control.displayName), "app.dashed"};
}

} // namespace tarvona::widget
