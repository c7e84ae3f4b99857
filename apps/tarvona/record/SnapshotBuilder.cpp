/*
 * Turns what the recorder knows into a WidgetSnapshot. A mode is chosen from the battery reading
 * and the daemon's adapter cut, and minutes left and the status line follow from it. Up to
 * kSnapshotApps apps with positive, finite watts are kept, along with the health figures and the
 * day's history thinned to kSnapshotPoints. shouldWrite then compares the result with the snapshot
 * written last.
 */
#include "record/SnapshotBuilder.h"

#include <algorithm>
#include <cmath>

#include "Foundation/Format.h"

namespace tarvona::record {

namespace {

std::string duration(int64_t minutes)
{
    // For example, 125 gives "2 h 5 m" and 45 gives "45 m".
    if (minutes >= 60) return format("%lld h %lld m", static_cast<long long>(minutes / 60), static_cast<long long>(minutes % 60));
    return format("%lld m", static_cast<long long>(minutes));
}

WidgetSnapshot::Mode modeOf(const BatterySnapshot& b, int64_t limit, bool adapterCut)
{
    using Mode = WidgetSnapshot::Mode;
    // External power reported absent while the daemon holds the adapter off still counts as
    // sailing, not onBattery.
    if (!b.externalConnected) return adapterCut ? Mode::sailing : Mode::onBattery;
    // Charging is tested before full, so a charging battery is never shown as full.
    if (b.isCharging) return Mode::charging;
    if (b.isFullyCharged || b.percent >= 100) return Mode::full;
    if (adapterCut) return Mode::sailing;
    // Held only applies below a 100% limit; at 100 a plugged, idle battery counts as full.
    return limit < 100 ? Mode::held : Mode::full;
}

} // namespace

std::string statusText(WidgetSnapshot::Mode mode, int64_t percent, int64_t limit, std::optional<int64_t> minutesLeft)
{
    using Mode = WidgetSnapshot::Mode;
    switch (mode) {
    case Mode::onBattery:
        return minutesLeft ? "On battery · " + duration(*minutesLeft) + " left" : std::string("On battery");
    case Mode::charging: {
        // A limit of 80 reads "80%"; a limit of 100 reads "full".
        const std::string to = limit < 100 ? format("%lld%%", static_cast<long long>(limit)) : std::string("full");
        return minutesLeft ? "Charging · " + duration(*minutesLeft) + " to " + to : "Charging to " + to;
    }
    case Mode::held: return format("Held at %lld%%", static_cast<long long>(percent));
    case Mode::sailing: return format("Sailing at %lld%%, charging resumes lower", static_cast<long long>(percent));
    case Mode::full: return "Fully charged";
    }
    // Only reached for a mode value outside the listed cases.
    return {};
}

WidgetSnapshot buildSnapshot(const SnapshotInput& in)
{
    const BatterySnapshot& b = in.battery;
    WidgetSnapshot s;
    s.updated = in.now;
    s.percent = b.percent;
    s.limit = in.limit;
    // The daemon cuts the adapter to let the battery sail down: the machine then runs from its
    // battery while still plugged in, and the kernel may report external power as absent.
    s.mode = modeOf(b, in.limit, in.adapterCut);
    // Minutes left are only set in these two modes, so the status shows a duration only there.
    if (s.mode == WidgetSnapshot::Mode::onBattery && b.timeToEmpty) s.minutesLeft = b.timeToEmpty;
    if (s.mode == WidgetSnapshot::Mode::charging && b.timeToFull) s.minutesLeft = b.timeToFull;
    s.status = statusText(s.mode, s.percent, s.limit, s.minutesLeft);
    if (in.systemWatts && std::isfinite(*in.systemWatts)) s.watts = *in.systemWatts;

    for (const auto& app : in.apps) {
        // The apps arrive heaviest first, so the first qualifying ones are the heaviest.
        if (s.topApps.size() == kSnapshotApps) break;
        if (!app.watts || !std::isfinite(*app.watts) || *app.watts <= 0) continue;
        WidgetSnapshot::App a{app.name, *app.watts, std::nullopt};
        if (auto icon = in.icons.find(app.name); icon != in.icons.end()) a.icon = icon->second;
        s.topApps.push_back(std::move(a));
    }

    if (auto h = b.health(); h && std::isfinite(*h)) s.health = *h;
    s.cycles = b.cycleCount;
    if (b.temperature && std::isfinite(*b.temperature)) s.temperature = b.temperature;
    if (b.externalConnected && b.adapter && b.adapter->watts) s.adapterWatts = static_cast<double>(*b.adapter->watts);
    s.insight = in.insight;

    if (!in.history.empty()) {
        // Evenly thinned to a bounded number of points, always keeping the newest.
        std::vector<WidgetSnapshot::Point> points;
        const size_t n = in.history.size();
        // With 200 minutes, step is (200+95)/96 = 3 and the start is 199 % 3 = 1. That keeps
        // indices 1, 4, …, 199 (67 points), ending on the newest. With 96 or fewer minutes, step
        // is 1 and every minute is kept.
        const size_t step = (n + kSnapshotPoints - 1) / kSnapshotPoints;
        for (size_t i = (n - 1) % step; i < n; i += step) points.push_back({in.history[i].time, in.history[i].percent});
        s.history = std::move(points);
    }
    return s;
}

bool shouldWrite(const std::optional<WidgetSnapshot>& last, const WidgetSnapshot& next)
{
    if (!last) return true;
    if (!last->sameContent(next)) return true;
    // Unchanged content is still rewritten after 300 s, or when the clock went backwards.
    return next.updated - last->updated >= kSnapshotMaxAge || next.updated < last->updated;
}

} // namespace tarvona::record
