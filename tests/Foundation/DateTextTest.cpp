#include <gtest/gtest.h>

#include "Foundation/Format.h"
#include "Foundation/Localized/DateText.h"

using namespace tarvona;

TEST(DateText, LocaleShapesPatternsAndSkeletons)
{
    const Date t = Calendar::utc().date(2026, 12, 14, 15, 0); // a Monday
    const struct {
        const char* locale;
        const char* pattern;
        bool skeleton;
        const char* want;
    } cases[] = {
        {"en_US", "h a", false, "3 PM"},
        {"en_US", "EEE h a", false, "Mon 3 PM"},
        {"de_DE", "EEEE d MMMM", false, "Montag 14 Dezember"},
        {"de_DE", "HH", true, "15 Uhr"},
        {"en_GB", "jmm", true, "15:00"},
    };
    for (const auto& c : cases) {
        const Calendar cal("UTC", c.locale);
        EXPECT_EQ(c.skeleton ? formatDateSkeleton(cal, t, c.pattern) : formatDate(cal, t, c.pattern), c.want)
            << c.locale << " " << c.pattern;
    }
    EXPECT_EQ(bestDatePattern(Calendar("UTC", "de_DE"), "j"), "HH 'Uhr'");
}

TEST(DateText, WrittenTimesAgreeWithTheCalendar)
{
    // ICU keeps time-zone data of its own, older than the system's; the written wall clock must
    // still be the one the calendar computes from the system's database, zone names included
    // that ICU does not know.
    for (const char* zone : {"Europe/Berlin", "America/New_York", "Asia/Kathmandu", "America/Ciudad_Juarez", "Pacific/Apia",
                             "CET-1CEST,M3.5.0,M10.5.0/3"}) {
        const Calendar cal(zone, "en_US");
        for (const Date t : {Calendar::utc().date(2026, 1, 15, 12), Calendar::utc().date(2026, 7, 15, 23, 45),
                             Calendar::utc().date(2026, 10, 25, 0, 30), Calendar::utc().date(2026, 10, 25, 1, 30)}) {
            const auto c = cal.components(t);
            EXPECT_EQ(formatDate(cal, t, "yyyy-MM-dd HH:mm"), format("%04d-%02d-%02d %02d:%02d", c.year, c.month, c.day, c.hour, c.minute))
                << zone << " " << t.iso8601();
        }
    }
}
