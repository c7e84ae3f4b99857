// InsightEngine: turns one InsightInput (live readings and recent history) into the list of
// insight cards. Every rule is a pure function of the input, so any thread may call it; none
// keeps state between calls and none reads a clock, a file or the machine's locale.
//
// Rules never fail: a missing or unusable input (absent, non-finite, a zero voltage) makes
// a rule yield nothing rather than a wrong or infinite figure.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "BatteryCore/Insights/Insight.h"

namespace tarvona::InsightEngine {

using Rule = std::optional<Insight> (*)(const InsightInput&);

// Every card, in the fixed rule order followed by `more`, then sorted by severity (warnings
// first, stable). Rules that write dates in the user's locale (CalendarAdvisor::insight) come in
// through `more`: a program that passes none, like the recorder, never loads ICU.
[[nodiscard]] std::vector<Insight> insights(const InsightInput& input, std::span<const Rule> more = {});

// The current system power split into display, apps (at most `liveAppWatts`) and the rest.
// Absent without a positive system power.
[[nodiscard]] std::optional<PowerBreakdown> breakdown(const InsightInput& input, double liveAppWatts);

// Extra minutes of battery if `saving` watts of a `total`-watt load went away. Absent without
// the battery's remaining energy or when the saving leaves less than 0.5 W.
[[nodiscard]] std::optional<int64_t> minutesGained(double saving, double total,
                                                   const std::optional<BatterySnapshot>& battery);

// "45 min" up to 59 minutes, "1.5 h" from 60.
[[nodiscard]] std::string fmtMin(int64_t minutes);

// The app whose energy grew most against its usual day: "Xcode (2.5× its usual energy)" or
// "Zoom (new today)"; absent unless some app grew by more than 300 J.
[[nodiscard]] std::optional<std::string> biggestIncrease(const InsightInput& input);

// The live-state rules.
[[nodiscard]] std::optional<Insight> runawayApp(const InsightInput& input);
[[nodiscard]] std::optional<Insight> weakCharger(const InsightInput& input);
[[nodiscard]] std::optional<Insight> hotBattery(const InsightInput& input);
[[nodiscard]] std::optional<Insight> brightnessTip(const InsightInput& input);
[[nodiscard]] std::optional<Insight> displayAwake(const InsightInput& input);
[[nodiscard]] std::optional<Insight> lowPowerTip(const InsightInput& input);
[[nodiscard]] std::optional<Insight> busyGPU(const InsightInput& input);
[[nodiscard]] std::optional<Insight> backgroundApps(const InsightInput& input);
[[nodiscard]] std::optional<Insight> keyboardLight(const InsightInput& input);

// The rules over today's and the past weeks' history.
[[nodiscard]] std::optional<Insight> drainVsUsual(const InsightInput& input);
[[nodiscard]] std::optional<Insight> overnightDrain(const InsightInput& input);
[[nodiscard]] std::optional<Insight> appSpike(const InsightInput& input);
[[nodiscard]] std::optional<Insight> highChargeHabit(const InsightInput& input);
[[nodiscard]] std::optional<Insight> deepDischargeHabit(const InsightInput& input);
[[nodiscard]] std::optional<Insight> screenShare(const InsightInput& input);
[[nodiscard]] std::optional<Insight> heavyHours(const InsightInput& input);

} // namespace tarvona::InsightEngine
