/*
 * Maps each AlertKind to its raw name and title through a table indexed by the enum value, and
 * decides which alerts to post. evaluate works in a fixed order: first the power state (limit
 * reached while plugged in, low or critical on battery), then a runaway app, then heat. Each step
 * reads and updates the caller's AlertState flags or timestamps, so the next call does not repeat
 * an alert.
 */
#include "BatteryCore/Alerts/AlertEngine.h"

#include "Foundation/Format.h"

namespace tarvona {

namespace {

struct KindInfo {
    AlertKind kind;
    std::string_view raw;
    std::string_view title;
};

// The entries must stay in the order of AlertKind's enumerators, because info indexes this array
// by the enum's underlying value.
constexpr KindInfo kinds[] = {
    {AlertKind::lowBattery, "lowBattery", "Low battery"},
    {AlertKind::limitReached, "limitReached", "Charge limit reached"},
    {AlertKind::runawayApp, "runawayApp", "An app is draining the battery"},
    {AlertKind::hotBattery, "hotBattery", "Battery is hot"},
};

const KindInfo& info(AlertKind kind)
{
    return kinds[static_cast<size_t>(kind)];
}

} // namespace

std::string_view rawValue(AlertKind kind) { return info(kind).raw; }
std::string_view title(AlertKind kind) { return info(kind).title; }

std::optional<AlertKind> alertKindFromRaw(std::string_view raw)
{
    // A linear search with exact matching; an unknown raw name gives nullopt.
    for (const auto& k : kinds)
        if (k.raw == raw) return k.kind;
    return std::nullopt;
}

std::string AlertEngine::timeLeftText(std::optional<int> minutesLeft)
{
    if (!minutesLeft) return {};
    const int m = *minutesLeft;
    // 45 gives "45 min"; 125 gives 125 / 60 = 2 and 125 % 60 = 5, so "2 h 5 min".
    const std::string duration = m < 60 ? format("%d min", m) : format("%d h %d min", m / 60, m % 60);
    return " \u00B7 about " + duration + " left";
}

std::vector<Alert> AlertEngine::evaluate(const AlertInput& in, const std::set<AlertKind>& enabled,
                                         int lowThreshold, AlertState& state)
{
    std::vector<Alert> out;
    const auto on = [&](AlertKind k) { return enabled.contains(k); };
    const std::string percentText = std::to_string(in.percent);

    // Plugging in re-arms the low and critical alerts for the next discharge.
    if (in.pluggedIn) {
        state.lowFired = false;
        state.criticalFired = false;
        // A limit of 100 or more means no limit. The alert fires once per plugged-in period, when
        // the charge first reaches the limit.
        if (on(AlertKind::limitReached) && in.limit <= 99 && in.percent >= in.limit && !state.limitFired) {
            state.limitFired = true;
            out.push_back({AlertKind::limitReached, "limit", "Charged to " + percentText + "%",
                           "Stopped at your " + std::to_string(in.limit) +
                               "% limit to protect the battery. You can unplug any time."});
        }
    } else {
        // 64-bit so that a threshold near INT_MAX cannot overflow.
        if (static_cast<int64_t>(in.percent) >= static_cast<int64_t>(lowThreshold) + rearmMargin) {
            // With a threshold of 20, the alerts re-arm only at 25% or more, so a charge that
            // wavers around 20% does not alert again.
            state.lowFired = false;
            state.criticalFired = false;
        }
        if (on(AlertKind::lowBattery)) {
            const std::string t = timeLeftText(in.minutesLeft);
            // Critical is checked first, and firing it also sets lowFired. A discharge that drops
            // straight to 8% with a threshold of 20 gets the critical alert and no separate low
            // one.
            if (in.percent <= criticalPercent && !state.criticalFired) {
                state.lowFired = true;
                state.criticalFired = true;
                out.push_back({AlertKind::lowBattery, "low-critical", "Battery at " + percentText + "%",
                               "Plug in soon" + t + "."});
            } else if (in.percent <= lowThreshold && !state.lowFired) {
                state.lowFired = true;
                out.push_back({AlertKind::lowBattery, "low", "Battery at " + percentText + "%",
                               "Time to find a charger" + t + "."});
            }
        }
        // Unplugging re-arms the limit alert.
        state.limitFired = false;
    }

    if (on(AlertKind::runawayApp) && in.runaway && !in.pluggedIn) {
        const std::string& name = in.runaway->name;
        auto last = state.lastRunaway.find(name);
        // The alert fires for an app not seen before, or once more than runawayCooldown (6 h) has
        // passed for that app. The id carries the name, so each app's notification is replaced
        // separately.
        if (last == state.lastRunaway.end() || in.now - last->second > runawayCooldown) {
            state.lastRunaway[name] = in.now;
            out.push_back({AlertKind::runawayApp, "runaway-" + name, name + " is draining your battery",
                           in.runaway->detail});
        }
    }

    if (on(AlertKind::hotBattery) && in.temperature) {
        // The user's heat limit, when set, replaces the 40 °C default.
        const double threshold = in.heatLimit ? *in.heatLimit : defaultHotC;
        if (*in.temperature >= threshold && (!state.lastHot || in.now - *state.lastHot > hotCooldown)) {
            state.lastHot = in.now;
            std::string body = "Heat wears batteries fastest. Give it some air.";
            // The sentence about paused charging is added only when a heat limit is set and power
            // is connected.
            if (in.heatLimit && in.pluggedIn) body += " Charging is paused until it cools down.";
            out.push_back({AlertKind::hotBattery, "hot",
                           format("Battery is hot (%lld \u00B0C)", static_cast<long long>(roundClamped(*in.temperature))),
                           std::move(body)});
        }
    }
    return out;
}

} // namespace tarvona
