// The insight cards and everything the insight engine reads: Insight (one card with its
// severity and an optional one-tap action), PowerBreakdown, CalendarEvent and InsightInput,
// the snapshot of live readings and recent history that the application gathers.
//
// Plain values, safe to copy between threads. An InsightInput can be built empty and filled in
// field by field; a missing field only makes the rules that need it stay silent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "BatteryCore/Battery/BatterySnapshot.h"
#include "BatteryCore/Patterns/BatteryReport.h"
#include "BatteryCore/Storage/HistoryRecords.h"
#include "BatteryCore/System/KeyboardBacklightState.h"
#include "BatteryCore/System/PowerAssertion.h"
#include "Foundation/Calendar.h"
#include "Foundation/Date.h"

namespace tarvona {

struct Insight {
    // Ordered by raw value: a warning outranks a tip, a tip an info card.
    enum class Severity : int { info = 0, tip = 1, warning = 2 };

    // A remedy the application can carry out for the user.
    struct Action {
        struct QuitApp {
            std::string app;
            bool operator==(const QuitApp&) const = default;
        };
        // Charge to `target` percent until `until`, then go back to the limit.
        struct TopUp {
            int64_t target = 0;
            Date until;
            bool operator==(const TopUp&) const = default;
        };
        struct KeyboardLightOff {
            bool operator==(const KeyboardLightOff&) const = default;
        };

        std::variant<QuitApp, TopUp, KeyboardLightOff> value;

        [[nodiscard]] static Action quitApp(std::string app) { return {QuitApp{std::move(app)}}; }
        [[nodiscard]] static Action topUp(int64_t target, Date until) { return {TopUp{target, until}}; }
        [[nodiscard]] static Action keyboardLightOff() { return {KeyboardLightOff{}}; }
        bool operator==(const Action&) const = default;
    };

    std::string id;          // stable key, e.g. "lpm" or "runaway-Safari"
    Severity severity = Severity::info;
    std::string icon;        // a system symbol name
    std::string title;
    std::string detail;
    std::optional<Action> action;

    bool operator==(const Insight&) const = default;
};

// The current system power split into display, apps and the rest, in watts.
struct PowerBreakdown {
    double total = 0;
    double display = 0;
    double apps = 0;
    double system = 0;
    bool operator==(const PowerBreakdown&) const = default;
};

// One upcoming calendar event as the application read it.
struct CalendarEvent {
    std::string title;
    Date start;
    Date end;
    std::optional<std::string> location;
    bool allDay = false;
    bool operator==(const CalendarEvent&) const = default;
};

struct InsightInput {
    struct App {
        std::string name;
        double watts = 0; // average power
        bool operator==(const App&) const = default;
    };

    std::optional<BatterySnapshot> battery;
    std::optional<double> systemWatts;
    std::optional<double> gpuWatts;
    std::optional<double> brightness;           // built-in display, 0...1
    bool lidClosed = false;
    bool lowPowerMode = false;
    bool adapterCutByHelper = false;            // on battery although a charger is plugged in
    std::vector<App> recentApps;                // average power over the last 10 minutes
    std::vector<PowerAssertion> keepingAwake;
    std::vector<AppTotal> todayApps;            // joules today
    std::vector<AppTotal> baselineAppsPerDay;   // joules on an average day of the past week
    std::optional<DischargeStats> todayDrain;
    std::optional<DischargeStats> baselineDrain;
    std::optional<SleepSession> lastSleep;
    std::optional<BatteryReport> report;
    int64_t limit = 100;                        // charge limit in percent; 100 = none
    std::optional<KeyboardBacklightState> keyboard;
    std::vector<CalendarEvent> events;
    std::vector<App> backgroundApps;            // apps with no window open
    std::string noun = "Mac";                   // what the cards call the machine ("your Mac's power")
    // The reference time of every rule. The library never reads the clock: the caller sets it.
    Date now;
    // The user's calendar (zone and locale) for day boundaries and time texts; the caller
    // passes Calendar::current() or a fixed one. Defaults to UTC.
    Calendar calendar = Calendar::utc();
};

} // namespace tarvona
