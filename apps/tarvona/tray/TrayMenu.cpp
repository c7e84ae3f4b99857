/*
 * Builds the tray's menu tree from a GlanceInput and its Glance, and maps each item's id to the
 * TrayAction it asks for; changedConfig then turns a chosen action into the next ChargeConfig.
 * trayMenu adds rows top to bottom: the headline and up to eight detail lines, an optional note,
 * Try again when there is no live status, then the limit toggle and presets, the boost toggle, the
 * discharge submenu, the apps using power, and the widget and report rows. Ids come from the role
 * enum plus a percent or place, so an item keeps its id when rows around it come and go.
 */
#include "tray/TrayMenu.h"

#include <algorithm>

#include "Foundation/Format.h"
#include "Foundation/Localized/DateText.h"
#include "command/TarvonaUrl.h"

namespace tarvona::desktop {

namespace {

// Ids by role; presets and targets add their percent, apps their place (the name is in the
// action, and the list is rebuilt whenever it changes, with a new layout revision).
enum : int32_t {
    kHeadline = 1,
    kDetail = 2, // and up to kDetail + 7, one per line
    kNote = 10,
    kRetry = 11,
    kLimitToggle = 20,
    kLimitMenu = 21,
    // The presets 60 to 90 and No limit give ids 160 to 190 and 200, all below kDischargeTarget's
    // range.
    kLimitPreset = 100,    // + percent (20...100)
    kBoost = 30,
    kDischargeMenu = 31,
    kDischargeTarget = 300, // + percent
    kStopDischarge = 32,
    kAppsHeading = 40,
    // Place is below kMenuApps (5), so app rows take 500 to 504 and their quit items 600 to 604.
    kApp = 500,     // + place
    kQuitApp = 600, // + place
    kShowWidget = 50,
    kOpenReport = 51,
    kSeparator = 900, // + n
};

MenuItem item(int32_t id, std::string label, bool enabled = true)
{
    MenuItem m;
    m.id = id;
    m.label = std::move(label);
    m.enabled = enabled;
    return m;
}

// Each separator gets its own id, 900 + n, so the three in the menu never share one.
MenuItem separator(int32_t n)
{
    MenuItem m;
    m.id = kSeparator + n;
    m.separator = true;
    return m;
}

// The cast matches %lld on every platform, and %% prints a literal sign: 80 gives "80%".
std::string percentText(int64_t p) { return format("%lld%%", static_cast<long long>(p)); }

} // namespace

TrayMenu trayMenu(const GlanceInput& in, const Glance& g, const Calendar& calendar, const std::string& note)
{
    TrayMenu menu;
    auto& items = menu.root.children;
    // An action is recorded only when one is passed, so clicks on the headline, detail and note
    // rows find nothing in actions.
    auto add = [&](MenuItem m, std::optional<TrayAction> action = std::nullopt) {
        if (action) menu.actions[m.id] = *action;
        items.push_back(std::move(m));
    };
    // Live needs both a followed daemon and a status from it; without either, every control below
    // is greyed.
    const bool live = in.daemon.kind == Daemon::Kind::following && in.status;

    add(item(kHeadline, g.headline, false));
    int32_t line = 0;
    // Splits detail at each newline, at most eight rows: "a\nb" finds the newline at 1 and adds
    // "a", then starts at 2, where find gives npos, min clamps end to 3, adds "b", and start 4
    // ends the loop.
    for (size_t start = 0; start <= g.detail.size() && line < 8 && !g.detail.empty();) {
        const size_t end = std::min(g.detail.find('\n', start), g.detail.size());
        add(item(kDetail + line++, g.detail.substr(start, end - start), false));
        start = end + 1;
    }
    if (!note.empty()) add(item(kNote, note, false));
    // Try again is offered only while the daemon is not live.
    if (!live) add(item(kRetry, "Try again"), TrayAction{TrayAction::Kind::retry});
    add(separator(0));

    // When not live the default configuration stands in, so labels and checks show a neutral
    // state.
    const ChargeConfig config = live ? in.status->config : ChargeConfig{};
    // A limit of 100 means no limit; anything lower is an active limit.
    const bool limited = config.limit < 100;
    MenuItem toggle = item(kLimitToggle, limited ? "Charge limit at " + percentText(config.limit) : "Charge limit", live);
    toggle.toggle = MenuItem::Toggle::checkmark;
    toggle.checked = live && limited;
    // The action follows the current state: while limited the toggle asks for limitOff, otherwise
    // limitOn.
    add(toggle, TrayAction{limited ? TrayAction::Kind::limitOff : TrayAction::Kind::limitOn});

    MenuItem limits = item(kLimitMenu, "Limit", live);
    std::vector<int64_t> presets(std::begin(kLimitPresets), std::end(kLimitPresets));
    // A current limit outside the presets gets its own radio row, sorted in: a limit of 75 gives
    // 60, 70, 75, 80, 90.
    if (live && limited && std::find(presets.begin(), presets.end(), config.limit) == presets.end()) {
        presets.push_back(config.limit);
        std::sort(presets.begin(), presets.end());
    }
    // 100 is appended after any sort so No limit is always the last row.
    presets.push_back(100);
    for (int64_t p : presets) {
        MenuItem r = item(kLimitPreset + static_cast<int32_t>(p), p >= 100 ? "No limit" : percentText(p), live);
        r.toggle = MenuItem::Toggle::radio;
        r.checked = live && config.limit == p;
        menu.actions[r.id] = TrayAction{TrayAction::Kind::setLimit, p};
        limits.children.push_back(std::move(r));
    }
    add(std::move(limits));

    // A boost counts only while its end lies in the future; an expired one shows the plain label.
    const bool boosting = live && config.boost && config.boost->until > in.now;
    std::string boostLabel = "Charge to full now";
    if (boosting) {
        // Same day shows just the time ("jmm"); a later day adds the weekday ("EEEjmm").
        const bool today = calendar.startOfDay(config.boost->until) == calendar.startOfDay(in.now);
        boostLabel = "Charging to " + percentText(config.boost->target) + " until " +
                     formatDateSkeleton(calendar, config.boost->until, today ? "jmm" : "EEEjmm") + " (choose to stop)";
    }
    MenuItem boost = item(kBoost, boostLabel, live);
    boost.toggle = MenuItem::Toggle::checkmark;
    boost.checked = boosting;
    add(boost, TrayAction{TrayAction::Kind::toggleBoost});

    MenuItem discharge = item(kDischargeMenu, config.dischargeTo && live ? "Discharging to " + percentText(*config.dischargeTo)
                                                                          : "Discharge to",
                              live);
    for (int64_t t : kDischargeTargets) {
        // Only targets below the current level are offered: at 45% just 30% and 40%; with no known
        // level all five appear.
        if (g.percent && t >= *g.percent) continue;
        MenuItem r = item(kDischargeTarget + static_cast<int32_t>(t), percentText(t), live);
        r.toggle = MenuItem::Toggle::radio;
        r.checked = live && config.dischargeTo == t;
        menu.actions[r.id] = TrayAction{TrayAction::Kind::dischargeTo, t};
        discharge.children.push_back(std::move(r));
    }
    // Stop discharging appears only while a discharge target is set.
    if (live && config.dischargeTo) {
        MenuItem stop = item(kStopDischarge, "Stop discharging");
        menu.actions[stop.id] = TrayAction{TrayAction::Kind::stopDischarge};
        discharge.children.push_back(std::move(stop));
    }
    // Greys the submenu when it would be empty, as at 25% with no target set.
    if (discharge.children.empty()) discharge.enabled = false;
    add(std::move(discharge));

    // What uses power now, from a snapshot fresh enough to be "now".
    if (in.snapshot && !g.stale && !in.snapshot->topApps.empty()) {
        // The apps section appears only with a snapshot that is not stale and lists at least one
        // app.
        add(separator(1));
        add(item(kAppsHeading, "Using power now", false));
        int32_t place = 0;
        for (const auto& app : in.snapshot->topApps) {
            // At most kMenuApps rows; place also offsets both ids.
            if (static_cast<size_t>(place) >= kMenuApps) break;
            MenuItem row = item(kApp + place, app.name + " \u00b7 " + wattsText(app.watts));
            // Asking first: quitting is the submenu's one item, never the row itself.
            MenuItem quit = item(kQuitApp + place, "Quit " + app.name + " (unsaved work may be lost)");
            // The quit action carries the app's name; value stays 0 and is unused, and the row
            // itself gets no action.
            menu.actions[quit.id] = TrayAction{TrayAction::Kind::quitApp, 0, app.name};
            row.children.push_back(std::move(quit));
            add(std::move(row));
            ++place;
        }
    }

    add(separator(2));
    add(item(kShowWidget, "Show widget"), TrayAction{TrayAction::Kind::showWidget});
    add(item(kOpenReport, "Open report"), TrayAction{TrayAction::Kind::openReport});
    return menu;
}

// Config is taken by value and the changed copy returned; on, off and boost go through
// TarvonaUrl::applied, while the percent actions set their field directly.
std::optional<ChargeConfig> changedConfig(const TrayAction& a, ChargeConfig config, Date now)
{
    using Kind = TrayAction::Kind;
    switch (a.kind) {
    case Kind::limitOn: return TarvonaUrl::applied(TarvonaUrl::Command::limitOn, std::move(config), now);
    case Kind::limitOff: return TarvonaUrl::applied(TarvonaUrl::Command::limitOff, std::move(config), now);
    case Kind::toggleBoost: return TarvonaUrl::applied(TarvonaUrl::Command::full, std::move(config), now);
    case Kind::setLimit:
        config.limit = a.value;
        return config;
    case Kind::dischargeTo:
        config.dischargeTo = a.value;
        return config;
    case Kind::stopDischarge:
        config.dischargeTo.reset();
        return config;
    case Kind::quitApp:
    case Kind::showWidget:
    case Kind::openReport:
    // Actions the tray handles itself change no configuration.
    case Kind::retry: return std::nullopt;
    }
    // Reached only for a kind value outside the enum.
    return std::nullopt;
}

} // namespace tarvona::desktop
