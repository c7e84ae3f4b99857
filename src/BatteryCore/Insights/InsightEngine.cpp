/*
 * Each rule reads one InsightInput and returns at most one card, or nothing when an input it needs
 * is absent, non-finite or out of range. Several rules estimate extra battery time through
 * minutesGained and print it with fmtMin. insights runs the fixed rule list, then the caller's
 * extra rules, and sorts the collected cards by severity. breakdown is a separate split of system
 * power for display.
 */
#include "BatteryCore/Insights/InsightEngine.h"

#include <algorithm>
#include <cmath>

#include "BatteryCore/Insights/InsightSupport.h"
#include "BatteryCore/Power/DisplayPower.h"
#include "Foundation/Format.h"

namespace tarvona::InsightEngine {

using namespace insight_support;

// The parts always add up to the total: display is capped at the total, apps at what is left and
// at the live app power, and system takes the remainder. Example: total 10 W, display 3 W, live
// apps 9 W gives apps 7 W and system 0 W.
std::optional<PowerBreakdown> breakdown(const InsightInput& input, double liveAppWatts)
{
    const auto total = finite(input.systemWatts);
    // `!(*total > 0)` also rejects zero and negative totals, so later divisions by the total are
    // never by zero.
    if (!total || !(*total > 0)) return std::nullopt;
    // A NaN or negative live app figure counts as 0 W of apps.
    const double appsCap = std::isfinite(liveAppWatts) ? std::max(liveAppWatts, 0.0) : 0.0;
    PowerBreakdown b;
    b.total = *total;
    b.display = std::min(*total, displayWatts(finite(input.brightness), input.lidClosed));
    const double rest = *total - b.display;
    b.apps = std::min(std::max(rest, 0.0), appsCap);
    b.system = std::max(rest - b.apps, 0.0);
    return b;
}

std::optional<int64_t> minutesGained(double saving, double total, const std::optional<BatterySnapshot>& battery)
{
    // A voltage below 1 (including 0) yields nothing instead of a zero energy.
    if (!battery || !battery->remainingCapacity || battery->voltage < 1) return std::nullopt;
    if (!std::isfinite(saving) || !std::isfinite(total) || !(total > 0)) return std::nullopt;
    // The load left after the saving must exceed 0.5 W, which keeps the first division away from
    // zero.
    if (saving + 0.5 >= total) return std::nullopt;
    // Stored energy e is remaining capacity times voltage, divided by 1'000'000. Minutes gained is
    // the difference of the two runtimes. Example: e = 50, total 10 W, saving 2 W gives 60 × (50/8
    // − 50/10) = 75.
    const double e = static_cast<double>(*battery->remainingCapacity) * static_cast<double>(battery->voltage) / 1'000'000.0;
    return roundToInt(60 * (e / (total - saving) - e / total));
}

std::string fmtMin(int64_t minutes)
{
    // 90 minutes prints "1.5 h" and 60 prints "1.0 h".
    if (minutes > 59) return format("%.1f h", static_cast<double>(minutes) / 60.0);
    return format("%lld min", static_cast<long long>(minutes));
}

std::optional<Insight> runawayApp(const InsightInput& input)
{
    // The strict `>` keeps the first listed app on a tie. Non-finite readings are skipped.
    const InsightInput::App* top = nullptr;
    for (const auto& app : input.recentApps) {
        if (!std::isfinite(app.watts)) continue;
        if (!top || app.watts > top->watts) top = &app;
    }
    if (!top || !(top->watts >= 2.5)) return std::nullopt;
    const double w = top->watts;
    const auto s = finite(input.systemWatts);

    std::string share;
    // Dividing by max(w, system) caps the share at 100% when the app reading exceeds the system
    // reading.
    if (s) share = ", " + std::to_string(truncClamped(w / std::max(w, *s) * 100)) + "% of your " + input.noun + "'s power";
    std::string gain;
    if (onBattery(input) && s) {
        const auto m = minutesGained(w, *s, input.battery);
        // The time gain is shown only on battery and only when it exceeds 9 minutes.
        if (m && *m > 9) gain = " Quitting it would add about " + fmtMin(*m) + ".";
    }
    return Insight{"runaway-" + top->name, Insight::Severity::warning, "flame",
                   top->name + " is using a lot of power",
                   "Averaging " + wattsText(w) + " over the last 10 minutes" + share + "." + gain,
                   Insight::Action::quitApp(top->name)};
}

std::optional<Insight> weakCharger(const InsightInput& input)
{
    const auto& battery = input.battery;
    // While the helper holds the adapter off, draining on a plugged-in charger is expected, so no
    // card is given.
    if (!battery || !battery->externalConnected || input.adapterCutByHelper) return std::nullopt;
    // Positive while the battery charges and negative while it drains. Below −1 W while connected,
    // the charger is not covering the load.
    const double batteryWatts = static_cast<double>(battery->voltage) * static_cast<double>(battery->amperage) / 1'000'000.0;
    const auto s = finite(input.systemWatts);
    const auto adapterWatts = battery->adapter ? battery->adapter->watts : std::nullopt;
    if (batteryWatts < -1 && s) {
        const std::string charger = adapterWatts ? "the " + std::to_string(*adapterWatts) + " W charger" : "the charger";
        return Insight{"charger-weak", Insight::Severity::warning, "powerplug", "Charger can't keep up",
                       "Your " + input.noun + " uses " + wattsText(*s) + " but " + charger +
                           " isn't covering it, so the battery is draining while plugged in.",
                       std::nullopt};
    }
    // The slow-charger tip needs a known adapter rating and active charging. It is checked only
    // when the draining warning did not fire.
    if (adapterWatts && *adapterWatts < 30 && battery->isCharging) {
        return Insight{"charger-slow", Insight::Severity::tip, "tortoise",
                       "Slow charger (" + std::to_string(*adapterWatts) + " W)",
                       "A 30 W or stronger USB-C PD charger would charge noticeably faster.", std::nullopt};
    }
    return std::nullopt;
}

std::optional<Insight> hotBattery(const InsightInput& input)
{
    if (!input.battery) return std::nullopt;
    const auto t = finite(input.battery->temperature);
    if (!t) return std::nullopt;
    const std::string degrees = std::to_string(truncClamped(*t)) + " \u00B0C";
    // 45 °C or more is a warning whether or not the battery is charging. From 40 °C it is only a
    // tip, and only while charging.
    if (*t >= 45) {
        return Insight{"hot", Insight::Severity::warning, "thermometer.sun", "Battery is hot (" + degrees + ")",
                       "Heat ages batteries fastest. Unplug heavy work, give it airflow, or set a lower charge limit.",
                       std::nullopt};
    }
    if (*t >= 40 && input.battery->isCharging) {
        return Insight{"warm-charging", Insight::Severity::tip, "thermometer.medium",
                       "Charging while warm (" + degrees + ")",
                       "Charging when warm adds wear. A charge limit keeps it out of the stressful top range.",
                       std::nullopt};
    }
    return std::nullopt;
}

std::optional<Insight> brightnessTip(const InsightInput& input)
{
    if (!onBattery(input) || input.lidClosed) return std::nullopt;
    const auto b = finite(input.brightness);
    const auto s = finite(input.systemWatts);
    if (!b || !(*b >= 0.75) || !s) return std::nullopt;
    // The saving must be at least 1 W. Unlike the app rules, any gain minutesGained returns is
    // shown, with no minimum.
    const double saving = displayWatts(b) - 1.7; // what half brightness would save
    if (!(saving >= 1)) return std::nullopt;
    std::string gain;
    if (const auto m = minutesGained(saving, *s, input.battery)) gain = " \u2248 " + fmtMin(*m) + " more battery";
    return Insight{"brightness", Insight::Severity::tip, "sun.max",
                   "Brightness is at " + std::to_string(truncClamped(*b * 100)) + "%",
                   "Dropping to 50% saves about " + wattsText(saving) + gain + ".", std::nullopt};
}

std::optional<Insight> displayAwake(const InsightInput& input)
{
    if (!onBattery(input)) return std::nullopt;
    // Only the first assertion in the list that keeps the display on is named.
    const auto it = std::find_if(input.keepingAwake.begin(), input.keepingAwake.end(),
                                 [](const PowerAssertion& a) { return a.keepsDisplayOn(); });
    if (it == input.keepingAwake.end()) return std::nullopt;
    return Insight{"awake-" + it->processName, Insight::Severity::tip, "display",
                   it->processName + " is keeping your screen on",
                   "\"" + it->name + "\" stops the display from sleeping when you step away.", std::nullopt};
}

std::optional<Insight> lowPowerTip(const InsightInput& input)
{
    const auto& battery = input.battery;
    // Applies on battery, or while the helper cuts a connected adapter, since the machine then
    // runs on battery.
    if (!battery || (battery->externalConnected && !input.adapterCutByHelper)) return std::nullopt;
    if (battery->percent > 25 || input.lowPowerMode) return std::nullopt;
    return Insight{"lpm", Insight::Severity::tip, "battery.25percent", "Turn on Low Power Mode",
                   "At " + std::to_string(battery->percent) +
                       "%, Low Power Mode (Control Centre \u2192 Battery) can stretch what's left noticeably.",
                   std::nullopt};
}

std::optional<Insight> busyGPU(const InsightInput& input)
{
    const auto g = finite(input.gpuWatts);
    if (!g || !(*g >= 2.5)) return std::nullopt;
    // Info severity, and independent of power source, so it can show while plugged in.
    return Insight{"gpu", Insight::Severity::info, "cpu", "GPU is busy (" + wattsText(*g) + ")",
                   "Video, games, external displays or heavy web pages keep the GPU working.", std::nullopt};
}

std::optional<Insight> backgroundApps(const InsightInput& input)
{
    if (!onBattery(input)) return std::nullopt;
    std::vector<InsightInput::App> busy;
    for (const auto& app : input.backgroundApps) {
        // Apps below 0.4 W or with non-finite readings are ignored.
        if (std::isfinite(app.watts) && app.watts >= 0.4) busy.push_back(app);
    }
    if (busy.empty()) return std::nullopt;
    std::stable_sort(busy.begin(), busy.end(), [](const auto& a, const auto& b) { return a.watts > b.watts; });
    const size_t n = busy.size();
    const size_t shown = std::min<size_t>(n, 3);
    // `h` sums only the three heaviest apps. It drives both the watts shown and the time gain,
    // while `n` counts every busy app, so four busy apps name three and use the plural.
    double h = 0;
    for (size_t i = 0; i < shown; ++i) h += busy[i].watts;

    std::string names = busy[0].name;
    if (shown > 1) {
        names.clear();
        // Builds "A and B" for two apps, "A, B and C" for three.
        for (size_t i = 0; i + 1 < shown; ++i) names += (i ? ", " : "") + busy[i].name;
        names += " and " + busy[shown - 1].name;
    }
    std::string gain;
    if (const auto s = finite(input.systemWatts)) {
        const auto m = minutesGained(h, *s, input.battery);
        if (m && *m > 9) gain = (n == 1 ? " Quitting it would add about " : " Quitting them would add about ") + fmtMin(*m) + ".";
    }
    return Insight{"background", Insight::Severity::tip, "macwindow.on.rectangle",
                   names + (n == 1 ? " is running in the background" : " are running in the background"),
                   wattsText(h) + " with no windows open." + gain,
                   n == 1 ? std::optional(Insight::Action::quitApp(busy[0].name)) : std::nullopt};
}

std::optional<Insight> keyboardLight(const InsightInput& input)
{
    if (!onBattery(input) || input.lidClosed || !input.keyboard || input.keyboard->suppressed) return std::nullopt;
    const double k = input.keyboard->brightness;
    if (!std::isfinite(k) || !(k >= 0.35)) return std::nullopt;
    // Estimated draw is 0.5 W at full keyboard brightness, scaled linearly. At 60% that is 0.3 W.
    // The gain threshold here is 4 minutes, lower than the app rules.
    const double p = k * 0.5;
    std::string gain;
    if (const auto s = finite(input.systemWatts)) {
        const auto m = minutesGained(p, *s, input.battery);
        if (m && *m > 4) gain = " Turning it off adds about " + fmtMin(*m) + ".";
    }
    return Insight{"keyboard-light", Insight::Severity::tip, "light.max",
                   "Keyboard light is at " + std::to_string(roundClamped(k * 100)) + "%",
                   "It uses about " + wattsText(p) + "." + gain, Insight::Action::keyboardLightOff()};
}

std::vector<Insight> insights(const InsightInput& input, std::span<const Rule> more)
{
    static constexpr Rule kRules[] = {
        runawayApp,    drainVsUsual,   weakCharger,     hotBattery,         overnightDrain, brightnessTip,
        displayAwake,  lowPowerTip,    appSpike,        busyGPU,            backgroundApps, highChargeHabit,
        deepDischargeHabit, screenShare, heavyHours,    keyboardLight,
    };
    std::vector<Insight> cards;
    // The fixed rules run first, then `more`. Each rule adds at most one card.
    for (const std::span<const Rule> rules : {std::span<const Rule>(kRules), more}) {
        for (const Rule rule : rules) {
            if (auto card = rule(input)) cards.push_back(std::move(*card));
        }
    }
    // Sorting is stable and by descending severity, so cards of equal severity keep rule order.
    std::stable_sort(cards.begin(), cards.end(),
                     [](const Insight& a, const Insight& b) { return a.severity > b.severity; });
    return cards;
}

} // namespace tarvona::InsightEngine
