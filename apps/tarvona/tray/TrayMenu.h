// TrayMenu: the tray's menu, built from what the tray knows (pure), and what each item asks for.
//
//   79% · Charging · 80% in 26 min · Using 20 W      (what the tooltip says; not an action)
//   Charging to 80%                                   (the daemon's reason, or what is wrong
//   Try again                                          and what to do, with "Try again")
//   ─────
//   ☑ Charge limit at 80%                             limit on / off (tarvona://limit/on|off)
//   Limit ▸ ◉ 60% ◉ 70% ◉ 80% ◉ 90% ◉ No limit
//   ☐ Charge to full now                              the one-time boost (24 h); shows its end
//   Discharge to ▸ 30% … 70% (below the level), Stop discharging
//   ─────
//   Using power now
//   Firefox · 6.2 W ▸ Quit Firefox                     asks first: quitting is the submenu's item
//   ─────
//   Show widget                                        (also the icon's primary click)
//   Open report
//
// Ids are fixed per role (not per position), so a host holding an older layout never runs the
// wrong item. The controls are greyed while the daemon does not answer. Pure; thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Foundation/Calendar.h"
#include "glance/Glance.h"

namespace tarvona::desktop {

struct MenuItem {
    enum class Toggle { none, checkmark, radio };
    int32_t id = 0;
    std::string label;
    bool enabled = true;
    bool separator = false;
    Toggle toggle = Toggle::none;
    bool checked = false;
    std::vector<MenuItem> children; // a submenu when not empty
    bool operator==(const MenuItem&) const = default;
};

struct TrayAction {
    enum class Kind { limitOn, limitOff, setLimit, toggleBoost, dischargeTo, stopDischarge, quitApp, showWidget, openReport, retry };
    Kind kind = Kind::retry;
    int64_t value = 0; // the percent for setLimit and dischargeTo
    std::string app;   // for quitApp
    bool operator==(const TrayAction&) const = default;
};

struct TrayMenu {
    MenuItem root; // id 0, its children are the menu
    std::map<int32_t, TrayAction> actions;
    bool operator==(const TrayMenu&) const = default;
};

// `note` is a line the tray adds of its own (a change the daemon refused), or empty.
[[nodiscard]] TrayMenu trayMenu(const GlanceInput& in, const Glance& glance, const Calendar& calendar,
                                const std::string& note = {});

// The configuration after a change the menu asks for; absent for the actions that change none.
[[nodiscard]] std::optional<ChargeConfig> changedConfig(const TrayAction& action, ChargeConfig config, Date now);

inline constexpr int64_t kLimitPresets[] = {60, 70, 80, 90};
inline constexpr int64_t kDischargeTargets[] = {30, 40, 50, 60, 70};
inline constexpr size_t kMenuApps = 5;

} // namespace tarvona::desktop
