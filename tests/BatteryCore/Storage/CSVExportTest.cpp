/*
 * Checks that CSVExport turns samples, hourly details and app totals into CSV text. Each table
 * starts with a header row, times are written in UTC, numbers get fixed decimal places, and absent
 * values become empty fields. CSVExport::quoted is checked on its own against CSV quoting. The
 * last test first stores an awkward app name in an in-memory HistoryStore, then exports what
 * topApps reads back.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "BatteryCore/Storage/CSVExport.h"
#include "BatteryCore/Storage/HistoryStore.h"

using namespace tarvona;

namespace {
const Date kMinute = Date::fromUnix(1741944360);   // 2025-03-14T09:26:00Z
}

TEST(CSVExport, SamplesAndHoursInUTCWithEmptyFieldsForAbsentValues)
{
    // A zone far from UTC: if the export used local time, the hour in the expected text would
    // shift.
    setenv("TZ", "Pacific/Auckland", 1);   // the time zone must not leak into the times
    PowerSample s;
    s.time = kMinute;
    s.percent = 57;
    s.isCharging = false;
    s.externalConnected = true;
    s.batteryWatts = -7.456;
    s.adapterWatts = 30.0;
    s.temperature = 31.25;
    s.lowPowerMode = true;
    // The expected row shows the formatting rules. Booleans are written as 0 and 1, and absent
    // values as empty fields. -7.456 rounds to -7.46 and 30.0 prints as 30.00, both with two
    // decimals. 31.25 prints as 31.2, with one decimal.
    EXPECT_EQ(CSVExport::samples(std::vector<PowerSample>{s}),
              "time,percent,charging,plugged_in,mac_watts,battery_watts,charger_watts,temperature_c,brightness,"
              "gpu_watts,low_power_mode\n"
              "2025-03-14T09:26:00Z,57,0,1,,-7.46,30.00,31.2,,,1\n");

    // 1741942800 is 1560 seconds (26 minutes) before kMinute, which is the start of its hour.
    // 62.25 prints as 62.2, 5.4321 as 5.432 and 0.375 as 0.38.
    const HourDetail h{Date::fromUnix(1741942800), 60, 45, 10, 62.25, 50, 74, 5.4321, 0.375};
    HourDetail dark = h;
    dark.brightness = std::nullopt;
    EXPECT_EQ(CSVExport::hours(std::vector<HourDetail>{h, dark}),
              "hour,minutes_recorded,minutes_on_battery,minutes_charging,avg_percent,min_percent,max_percent,"
              "battery_used_wh,avg_brightness\n"
              "2025-03-14T09:00:00Z,60,45,10,62.2,50,74,5.432,0.38\n"
              "2025-03-14T09:00:00Z,60,45,10,62.2,50,74,5.432,\n");
    unsetenv("TZ");
}

TEST(CSVExport, AppsQuotingAndRounding)
{
    // An empty list still gives the header line.
    EXPECT_EQ(CSVExport::apps({}), "app,energy_wh,cpu_seconds,wakeups\n");

    struct Case { const char* name; const char* field; };
    for (const Case& c : {Case{"Safari", "Safari"}, Case{"Acme, Inc.", "\"Acme, Inc.\""},
                          Case{"The \"Best\" App", "\"The \"\"Best\"\" App\""}, Case{"two\nlines", "\"two\nlines\""},
                          Case{"carriage\rreturn", "\"carriage\rreturn\""}, Case{"'; DROP TABLE x", "'; DROP TABLE x"}})
        EXPECT_EQ(CSVExport::quoted(c.name), c.field) << c.name;

    // Joules are written as watt-hours with three decimals: 7200 J / 3600 = 2.000 and 36 J gives
    // 0.010. CPU seconds are whole numbers: 12.5 gives 12 and 13.5 gives 14. The estimated flag on
    // Mail does not appear in the output.
    const std::vector<AppTotal> totals = {{"Xcode", 7200, 12.5, 3}, {"Mail", 36, 13.5, 0, true}};
    EXPECT_EQ(CSVExport::apps(totals), "app,energy_wh,cpu_seconds,wakeups\n"
                                       "Xcode,2.000,12,3\n"
                                       "Mail,0.010,14,0\n");
}

TEST(CSVExport, AwkwardNamesSurviveTheStoreAndTheExport)
{
    auto store = HistoryStore::open(std::nullopt);
    ASSERT_TRUE(store);
    const std::string name = "Say \"hi\",\nthen'); DELETE FROM app_energy; --";
    // 3600 J in the store comes back as 1.000 Wh in the export. The name is quoted, with its
    // quotes doubled.
    ASSERT_TRUE(store->insert(std::vector<AppEnergy>{{kMinute, name, 3600, 1, 2}}));
    auto top = store->topApps(kMinute, 5);
    ASSERT_TRUE(top);
    EXPECT_EQ(CSVExport::apps(*top), "app,energy_wh,cpu_seconds,wakeups\n"
                                     "\"Say \"\"hi\"\",\nthen'); DELETE FROM app_energy; --\",1.000,1,2\n");
}
