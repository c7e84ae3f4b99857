// A history as the recorder leaves it, written through the store's own operations: a minute
// sample and the active apps' rows each minute, a daily routine (on battery 09:00-12:00 and
// 14:00-18:00 UTC, charging to 80 % otherwise), a night's sleep and a health point per day,
// and raw minutes rolled up into hours once they are older than `rawDays`.
//
// Deterministic: the same arguments give the same file. `minuteStep` > 1 writes every n-th
// minute only, for small test fixtures. Used by the view tests and bench/views.cpp.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "BatteryCore/Storage/HistoryStore.h"

namespace tarvona::testing {

struct HistoryShape {
    Date end;                // the fixture's "now": writing stops here
    int days = 14;
    int rawDays = 14;        // younger minutes stay raw
    int appsPerMinute = 6;   // taken from the pool below, then numbered helpers
    int minuteStep = 1;
};

// The apps of the fixture; "Zoom <Meetings> & \"Co\"" tests escaping, "Helper" is estimated.
inline std::vector<std::string> fixtureApps(int count)
{
    std::vector<std::string> names = {"Safari", "Xcode", "Mail", "Zoom <Meetings> & \"Co\"", "Music", "Helper"};
    for (int i = static_cast<int>(names.size()); i < count; ++i) names.push_back("Background " + std::to_string(i));
    names.resize(static_cast<size_t>(count));
    return names;
}

inline void writeHistory(HistoryStore& store, const HistoryShape& shape)
{
    const auto must = [](auto r) {
        if (!r) throw std::runtime_error(r.error().description());
    };
    const auto names = fixtureApps(shape.appsPerMinute);
    const int64_t endMinute = static_cast<int64_t>(shape.end.sinceUnix()) / 60 * 60;
    const int64_t first = endMinute - static_cast<int64_t>(shape.days) * 86400;
    double percent = 80;
    uint64_t noise = 12345;
    const auto random = [&noise] {
        noise = noise * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(noise >> 11) / 9007199254740992.0;
    };
    std::vector<AppEnergy> rows;
    for (int64_t t = first; t < endMinute; t += 60 * shape.minuteStep) {
        const int64_t secondOfDay = ((t % 86400) + 86400) % 86400;
        const int hour = static_cast<int>(secondOfDay / 3600);
        const bool onBattery = (hour >= 9 && hour < 12) || (hour >= 14 && hour < 18);
        const bool asleep = hour < 6;
        PowerSample s;
        s.time = Date::fromUnix(static_cast<double>(t));
        s.externalConnected = !onBattery;
        const double watts = asleep ? 0.8 : 6 + 6 * random() + (hour == 15 ? 6 : 0);
        if (onBattery) {
            percent = std::max(3.0, percent - watts / 60.0 / 52.6 * 100 * shape.minuteStep);
            s.batteryWatts = -watts;
        } else if (percent < 80) {
            s.isCharging = true;
            percent = std::min(80.0, percent + 0.6 * shape.minuteStep);
            s.batteryWatts = 30;
            s.adapterWatts = watts + 30;
        } else {
            s.batteryWatts = 0;
            s.adapterWatts = watts;
        }
        s.percent = static_cast<int64_t>(percent);
        s.systemWatts = watts;
        s.temperature = 30 + 5 * random();
        s.brightness = asleep ? std::optional<double>() : std::optional<double>(0.4 + 0.5 * random());
        s.gpuWatts = 0.5 * random();
        s.lidClosed = asleep;
        must(store.insert(s));
        if (!asleep) {
            rows.clear();
            for (size_t i = 0; i < names.size(); ++i)
                rows.push_back({s.time, names[i], (i == 1 && hour >= 14 ? 4.0 : 1.5) * random() * 60 / (1.0 + i) * shape.minuteStep,
                                random() * shape.minuteStep, static_cast<int64_t>(20 * random()), names[i] == "Helper"});
            must(store.insert(rows));
        }
        if (secondOfDay == 6 * 3600) {
            // The night's sleep, and the day's health point.
            must(store.insert(SleepSession{Date::fromUnix(static_cast<double>(t - 6 * 3600)), s.time, s.percent + 2,
                                           s.percent, false, std::string("Lid opened")}));
            must(store.recordHealth({s.time, 0.95 - static_cast<double>(t - first) / 86400.0 * 0.0002, 300 + (t - first) / 86400},
                                    Calendar::utc()));
        }
        // Roll up once a day, as a recorder keeping `rawDays` of minutes would.
        if (secondOfDay == 0 && t - first > static_cast<int64_t>(shape.rawDays) * 86400)
            must(store.rollUp(Date::fromUnix(static_cast<double>(t - static_cast<int64_t>(shape.rawDays) * 86400))));
    }
}

} // namespace tarvona::testing
