/*
 * Builds the input of each view from the history store, the live readings and the calendar.
 * openHistory opens the file once without creating it: it falls back to read-only for a newer
 * schema, sets aside a file that is not this program's history, and records whether any rows
 * exist. Each gather function then takes the store pointer (null when there is no history) and
 * runs just the queries and analytics its view needs. Every store error is turned into one message
 * string by `failed`, so all the results share the Gathered error type.
 */
#include "views/Gather.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "BatteryCore/Insights/CalendarAdvisor.h"
#include "BatteryCore/Patterns/AppDetail.h"
#include "BatteryCore/Predictions/Predictor.h"
#include "BatteryCore/Predictions/UsageProfile.h"
#include "Foundation/Localized/CaseFolding.h"

namespace tarvona::views {

namespace {

// Used as the count limit for topApps, so no app is left out.
constexpr int64_t kAllApps = INT64_MAX;

// Wraps any query failure in the same message prefix used by every gather function.
template <class T>
std::unexpected<std::string> failed(const std::expected<T, HistoryStoreError>& r)
{
    return std::unexpected("Could not read the history: " + r.error().description());
}

// Today's start and the start of the week of days before it.
struct Days {
    Date today;
    Date weekAgo;
};
// Both values are day starts in `calendar`; weekAgo is reached with addingDays rather than by
// subtracting seconds.
Days days(Date now, const Calendar& calendar)
{
    const Date today = calendar.startOfDay(now);
    return {today, calendar.addingDays(today, -7)};
}

// The usage profile is built over the last kReportDays × 86,400 s of hour summaries, a span
// counted in seconds, not calendar days.
Gathered<UsageProfile> profile(const HistoryStore& history, Date now, const Calendar& calendar)
{
    auto hours = history.hourSummaries(now - kReportDays * 86400.0);
    if (!hours) return failed(hours);
    return UsageProfile::build(*hours, calendar);
}

} // namespace

Gathered<HistoryAccess> openHistory(const std::filesystem::path& path, Date now)
{
    HistoryAccess access;
    // create = false: a missing file is reported as missing and never made here.
    auto store = HistoryStore::open(path, {.create = false});
    // A later version's history is read as far as this one understands it, and never written.
    if (!store && store.error().kind == HistoryStore::OpenError::Kind::newer) store = HistoryStore::open(path, {.readOnly = true});
    // Here `store` holds the error from the first open, or from the read-only retry when the file
    // was newer.
    if (!store) {
        using Kind = HistoryStore::OpenError::Kind;
        const auto& e = store.error();
        // No file yet: the access holds no store, so get() gives null and the views show "no
        // history".
        if (e.kind == Kind::missing) return access;
        // A file that is not a database, or that holds another program's tables, is renamed with
        // `now` in its name. Both outcomes are still errors, whose text says where the file went
        // or why it stayed.
        if (e.kind == Kind::notDatabase || e.kind == Kind::foreign) {
            auto aside = HistoryStore::setAside(path, now);
            if (!aside)
                return std::unexpected(e.description() + " (" + path.string() + "). It could not be moved aside: " +
                                       aside.error() + ". Nothing was written to it.");
            return std::unexpected(e.description() + " (" + path.string() + "). It was moved aside to " +
                                   aside->string() + " and left as it was; a new history starts on the next recording.");
        }
        return std::unexpected("Could not open the history " + path.string() + ": " + e.description());
    }
    // An empty store is kept open, but hasRows stays false, so get() still gives null.
    auto earliest = store->earliestTime();
    if (!earliest) return std::unexpected("Could not read the history: " + earliest.error().description());
    access.hasRows = earliest->has_value();
    access.store.emplace(std::move(*store));
    return access;
}

// With no history, only `days` is set and the report stays empty.
Gathered<ReportInput> gatherReport(const HistoryStore* history, int reportDays, const LiveState& live, Date now,
                                   const Calendar& calendar)
{
    ReportInput input;
    input.days = reportDays;
    // Without a history the report needs no query, so the pages get the empty input at once.
    if (!history) return input;
    auto report = InsightGathering::report(*history, reportDays, live.battery, now, calendar);
    if (!report) return failed(report);
    input.report = std::move(report->report);
    input.estimatedApps = std::move(report->estimatedApps);
    input.hours = std::move(report->hours);
    return input;
}

Gathered<std::vector<Insight>> gatherInsights(const HistoryStore* history, const LiveState& live, Date now,
                                              const Calendar& calendar)
{
    // The calendar's card writes its time in the user's locale, so it runs here and not in the
    // recorder, which keeps ICU out of its memory.
    static constexpr InsightEngine::Rule kLocalized[] = {CalendarAdvisor::insight};
    // Passes the locale-dependent rule as extra rules alongside the live readings.
    auto cards = InsightGathering::insights(history, live.forInsights(), now, calendar, kLocalized);
    if (!cards) return failed(cards);
    return std::move(*cards);
}

Gathered<std::optional<TodayDiff>> gatherToday(const HistoryStore& history, Date now, const Calendar& calendar)
{
    // The week before today is the baseline; today runs from its start to now.
    const Days d = days(now, calendar);
    TodayDiffBuilder::Input in;
    auto hours = history.hourDetails(d.weekAgo);
    if (!hours) return failed(hours);
    // Each hour goes to the baseline or to today, split at today's start.
    for (const HourDetail& h : *hours) (h.start < d.today ? in.baselineHours : in.todayHours).push_back(h);
    // Today's apps are counted up to one minute past now; both app lists are capped at 50 apps.
    auto todayApps = history.topApps(d.today, now + 60, 50);
    if (!todayApps) return failed(todayApps);
    in.todayApps = *todayApps;
    auto baselineApps = history.topApps(d.weekAgo, d.today, 50);
    if (!baselineApps) return failed(baselineApps);
    in.baselineApps = *baselineApps;
    auto sleeps = history.sleepSessions(d.weekAgo);
    if (!sleeps) return failed(sleeps);
    // The last session returned becomes lastSleep and the rest become earlierSleeps. With no
    // sessions, both stay empty.
    if (!sleeps->empty()) {
        in.lastSleep = sleeps->back();
        in.earlierSleeps.assign(sleeps->begin(), sleeps->end() - 1);
    }
    return TodayDiffBuilder::build(in);
}

// haveHistory, battery and limit are always set, and the estimates are added only when they apply.
Gathered<PredictInput> gatherPredict(const HistoryStore* history, const LiveState& live, Date now, const Calendar& calendar)
{
    PredictInput in;
    in.battery = live.battery;
    in.limit = live.limit;
    in.haveHistory = history != nullptr;
    // No battery: nothing to predict, and no query runs.
    if (!live.battery) return in;
    const BatterySnapshot& b = *live.battery;
    // While charging, only the time to reach the charge limit is computed, and the history is not
    // read.
    if (b.isCharging) {
        in.minutesToLimit = Predictor::timeToTarget(b, live.limit);
        return in;
    }
    std::optional<double> recentWatts;
    std::optional<UsageProfile> usual;
    if (history) {
        // The last 15 minutes of samples give a recent draw.
        auto recent = history->samples(now - 15 * 60);
        if (!recent) return failed(recent);
        double sum = 0;
        int n = 0;
        // Only samples on battery with a finite system power count. At least 5 are needed; for
        // example, 7 samples summing to 84 W give 12 W.
        for (const PowerSample& s : *recent)
            if (!s.externalConnected && s.systemWatts && std::isfinite(*s.systemWatts)) {
                sum += *s.systemWatts;
                ++n;
            }
        if (n >= 5) recentWatts = sum / n;
        auto p = profile(*history, now, calendar);
        if (!p) return std::unexpected(p.error());
        usual = *p;
    }
    // On external power the instant reading says nothing about drain, so it is left out.
    const std::optional<double> instant = b.externalConnected ? std::nullopt : b.systemWatts();
    in.timeLeft = Predictor::timeToEmpty(b, instant, recentWatts, usual, now, calendar);
    return in;
}

Gathered<ChargingAdvice> gatherAdvice(const HistoryStore* history, const LiveState& live, Date now, const Calendar& calendar)
{
    UsageProfile usual;
    // Without a history the advice uses a default-constructed profile.
    if (history) {
        auto p = profile(*history, now, calendar);
        if (!p) return std::unexpected(p.error());
        usual = *p;
    }
    return ChargingAdvisor::advise(usual, live.battery, live.limit, now, calendar);
}

Gathered<std::optional<HealthForecast>> gatherHealth(const HistoryStore* history, const LiveState& live, Date now)
{
    // No battery: no forecast, and no query runs.
    if (!live.battery) return std::optional<HealthForecast>();
    std::vector<HealthPoint> points;
    if (history) {
        auto h = history->healthHistory();
        if (!h) return failed(h);
        points = *h;
    }
    return HealthForecaster::forecast(points, *live.battery, now);
}

Gathered<AppInput> gatherApp(const HistoryStore* history, const std::string& name, Date now, const Calendar& calendar)
{
    AppInput in;
    in.name = name;
    in.haveHistory = history != nullptr;
    if (!history) return in;
    // The window starts at the beginning of the day six days back, so it covers today plus six
    // whole days. At 15:00 that is 6 × 24 + 15 = 159 hours, set in windowHours below.
    const Date since = calendar.addingDays(calendar.startOfDay(now), -6);
    in.windowHours = (now - since) / 3600;
    auto all = history->topApps(since, kAllApps);
    if (!all) return failed(all);
    // The name as the report lists it, found ignoring case ("browser" is "Browser"); an exact
    // match wins, then the heaviest of those that differ only in case.
    const auto exact = std::ranges::find(*all, name, &AppTotal::app);
    if (exact == all->end()) {
        const std::string folded = foldCase(name);
        // Case-insensitive fallback by foldCase; the first match found is taken.
        const auto similar = std::ranges::find_if(*all, [&](const AppTotal& a) { return foldCase(a.app) == folded; });
        if (similar != all->end()) in.name = similar->app;
    }
    auto hours = history->appHours(in.name, since);
    if (!hours) return failed(hours);
    // The app has no hours in the window: the input keeps the name but has no detail.
    if (hours->empty()) return in;
    auto context = history->hourDetails(since);
    if (!context) return failed(context);
    double allJoules = 0;
    // The energy of every app in the window, passed to AppDetail::build with this app's hours.
    for (const AppTotal& a : *all) allJoules += a.joules;
    // One estimated hour marks the whole view as estimated.
    in.estimated = std::ranges::any_of(*hours, [](const AppHour& h) { return h.estimated; });
    in.detail = AppDetail::build(in.name, *hours, *context, allJoules, now, calendar);
    return in;
}

Gathered<std::optional<ChargerCheck>> gatherCharger(const HistoryStore* history, const LiveState& live, Date now)
{
    // No battery: no charger check, and no query runs.
    if (!live.battery) return std::optional<ChargerCheck>();
    std::optional<double> peak;
    if (history) {
        auto day = history->samples(now - 86400.0);
        if (!day) return failed(day);
        // peak is the highest finite adapter power over the last 24 hours; it stays absent when no
        // sample has one.
        for (const PowerSample& s : *day)
            if (s.adapterWatts && std::isfinite(*s.adapterWatts)) peak = std::max(peak.value_or(0), *s.adapterWatts);
    }
    return ChargerCheck::evaluate(live.battery->adapter, live.battery->systemWatts(), peak, live.adapterCut, live.noun);
}

} // namespace tarvona::views
