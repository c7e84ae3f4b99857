// Cost of the calendar arithmetic the policy and the analytics lean on: the wall-clock fields of
// a moment, a moment from wall-clock fields (across daylight-saving changes), calendar-day
// steps, making a calendar (a cached zone) and asking the system for its own.
#include <benchmark/benchmark.h>

#include "Foundation/Calendar.h"

using namespace tarvona;

namespace {

const Date kStart = Date::fromUnix(1767225600); // 2026-01-01 00:00 UTC

// `zone` at moments spread over a year (inside the file's transitions) or over 2050 (from the
// rule after them).
void components(benchmark::State& state, const char* zone, Date from)
{
    const Calendar cal(zone, "en_US");
    int64_t i = 0;
    for (auto _ : state) {
        auto c = cal.components(from + static_cast<double>((i * 7919) % (366 * 24)) * 3600.0);
        benchmark::DoNotOptimize(c);
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
void BM_ComponentsBerlin(benchmark::State& s) { components(s, "Europe/Berlin", kStart); }
void BM_ComponentsBerlin2050(benchmark::State& s) { components(s, "Europe/Berlin", Calendar::utc().date(2050, 1, 1)); }
void BM_ComponentsUTC(benchmark::State& s) { components(s, "UTC", kStart); }
BENCHMARK(BM_ComponentsBerlin);
BENCHMARK(BM_ComponentsBerlin2050);
BENCHMARK(BM_ComponentsUTC);

void BM_DateFromFieldsBerlin(benchmark::State& state)
{
    const Calendar cal("Europe/Berlin", "en_US");
    int i = 0;
    for (auto _ : state) {
        // Every day of the year at 02:30, which includes the gap and the repeated hour.
        auto d = cal.date(2026, 1, 1 + i % 365, 2, 30);
        benchmark::DoNotOptimize(d);
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DateFromFieldsBerlin);

void BM_StartOfDayAndNextDayBerlin(benchmark::State& state)
{
    const Calendar cal("Europe/Berlin", "en_US");
    Date day = cal.startOfDay(kStart);
    int i = 0;
    for (auto _ : state) {
        // The days of 2026, over and over.
        day = ++i % 365 == 0 ? cal.startOfDay(kStart) : cal.addingDays(cal.startOfDay(day), 1);
        benchmark::DoNotOptimize(day);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StartOfDayAndNextDayBerlin);

void BM_MakeCalendar(benchmark::State& state)
{
    for (auto _ : state) {
        Calendar cal("Europe/Berlin", "en_US");
        benchmark::DoNotOptimize(cal);
    }
}
BENCHMARK(BM_MakeCalendar);

void BM_CurrentCalendar(benchmark::State& state)
{
    for (auto _ : state) {
        Calendar cal = Calendar::current();
        benchmark::DoNotOptimize(cal);
    }
}
BENCHMARK(BM_CurrentCalendar);

} // namespace
