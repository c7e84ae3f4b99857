/*
 * Tests the calendar layer: zones read from TZif bytes and POSIX rules, wall-clock fields turned
 * into moments and back in named zones, ids of zone and locale taken from the environment, and
 * short times of day. The helpers at the top write a Tzif description out in the tzfile layout, so
 * a test can build well-formed and malformed files in memory without the system's database. Tests
 * that name system zones call haveZones first and are skipped when it answers false. Most tests
 * run a table of cases through one call and print each case's name when it fails.
 */
#include <gtest/gtest.h>

#include <locale.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "Foundation/Calendar.h"
#include "Foundation/CalendarClock.h"
#include "Foundation/CalendarZone.h"
#include "support/Skip.h"
#include "support/TempFolder.h"

using namespace tarvona;

namespace {

// Builds the moment of the given UTC wall time through the UTC calendar; the time fields default
// to zero, so utc(2026, 7, 1) is midnight at the start of 1 July.
Date utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) { return Calendar::utc().date(y, mo, d, h, mi, s); }

// The system's time-zone database, which these tests read as every program does.
bool haveZones() { return Calendar("Europe/Berlin", "en_US").secondsFromUTC(utc(2026, 7, 1)) == 7200; }

// ---- TZif files made here, to the layout of tzfile(5) ----

void put32(std::string& out, uint32_t v)
{
    // Appends v most significant byte first (shifts 24, 16, 8, 0), so 0x01020304 adds the bytes 01
    // 02 03 04, the byte order tzfile uses.
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}
// Writes the high half, then the low half. Going through uint64_t keeps the two's-complement bits
// of a negative time, so -1 becomes eight 0xff bytes.
void put64(std::string& out, int64_t v)
{
    put32(out, static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
    put32(out, static_cast<uint32_t>(v));
}

// One file in outline: one type index per transition, pointing into offsets and dst. A version of
// '\0' asks bytes() for the version-1 layout. A nonzero typeCountOverride replaces the type count
// in the header, so a header can claim a count that the data does not match.
struct Tzif {
    char version = '2';
    std::vector<int64_t> times;
    std::vector<uint8_t> types;  // per transition
    std::vector<int32_t> offsets; // per type
    std::vector<uint8_t> dst;     // per type, 0 when left empty
    std::string footer;           // written between newlines (version 2 and later)
    uint32_t typeCountOverride = 0;
};

// The 44-byte header: 4 magic bytes, the version byte, 15 reserved zero bytes, then six 32-bit
// counts. Every caller passes 2 characters, to match the "X\0" that block() writes.
std::string header(char version, uint32_t times, uint32_t types, uint32_t chars)
{
    std::string out = "TZif";
    out += version;
    out += std::string(15, '\0');
    put32(out, 0);     // UT/local indicators
    put32(out, 0);     // standard/wall indicators
    put32(out, 0);     // leap seconds
    // This count begins 32 bytes into the header (4 + 1 + 15 + three counts of 4). The
    // malformed-file test overwrites it there.
    put32(out, times);
    put32(out, types);
    put32(out, chars);
    return out;
}

// The data after a header. wide writes each transition time in 8 bytes, as the second block of a
// version-2 file does, and narrow writes 4. Each type takes 6 bytes: offset, daylight flag and
// abbreviation index.
std::string block(const Tzif& z, bool wide)
{
    std::string out;
    // The narrow form keeps only the low 32 bits of each time.
    for (int64_t t : z.times) wide ? put64(out, t) : put32(out, static_cast<uint32_t>(t));
    for (uint8_t i : z.types) out += static_cast<char>(i);
    for (size_t i = 0; i < z.offsets.size(); ++i) {
        put32(out, static_cast<uint32_t>(z.offsets[i]));
        out += static_cast<char>(i < z.dst.size() ? z.dst[i] : 0);
        out += '\0'; // abbreviation index
    }
    // The two-byte constructor is needed: a plain "X\0" literal would stop at the NUL and add only
    // one character.
    out += std::string("X\0", 2);
    return out;
}

// A whole file. A version-1 file is one header and one narrow block. Any other version gets a
// first block with no transitions and one type, then a second header, the wide block, and the
// footer between newlines.
std::string bytes(const Tzif& z)
{
    // With no override, the header's type count is the number of offsets, so an empty offsets list
    // claims zero types.
    const uint32_t types = z.typeCountOverride ? z.typeCountOverride : static_cast<uint32_t>(z.offsets.size());
    const auto times = static_cast<uint32_t>(z.times.size());
    if (z.version == '\0') return header('\0', times, types, 2) + block(z, false);
    // A small first block, as writers that favour the 64-bit data emit: readers skip it.
    Tzif first;
    // The single type of the first block copies the first offset, or 0 when there is none, so the
    // first block stays well formed even when the file it comes before has no types.
    first.offsets = {z.offsets.empty() ? 0 : z.offsets[0]};
    return header(z.version, 0, 1, 2) + block(first, false) + header(z.version, times, types, 2) + block(z, true) + "\n" +
           z.footer + "\n";
}

// Parses the bytes and fails the test with the error's description when that fails. It then
// returns a fixed zero-offset zone, so the rest of the test still runs without reading an empty
// result.
CalendarZone zone(const Tzif& z)
{
    auto parsed = CalendarZone::fromTzif(bytes(z));
    EXPECT_TRUE(parsed.has_value()) << (parsed ? "" : description(parsed.error()));
    return parsed ? *parsed : CalendarZone::fixed(0);
}

// The Unix time of 2000-01-01T00:00:00Z: 10957 days times 86400 seconds.
const int64_t k2000 = 946684800;

} // namespace

TEST(CalendarZone, ReadsTransitionsAndTheRuleAfterThem)
{
    // +1 h until 2000, +2 h from then (with a change of the daylight flag alone in July that keeps
    // +2 h), then the rule of central Europe: +1 h in winter, +2 h from the last Sunday of March
    // to that of October.
    const int64_t july2000 = utc(2000, 7, 1).sinceUnix();
    // Type 0 (+1 h) applies only before the first transition. Transitions go to type 1 (+2 h,
    // standard) and then type 2 (+2 h, daylight). POSIX writes zones east of UTC with a negative
    // sign, so CET-1 is +1 h.
    const Tzif file{.times = {k2000, july2000},
                    .types = {1, 2},
                    .offsets = {3600, 7200, 7200},
                    .dst = {0, 0, 1},
                    .footer = "CET-1CEST,M3.5.0,M10.5.0/3"};
    const CalendarZone z = zone(file);
    const int64_t jan2030 = utc(2030, 1, 15).sinceUnix(), jul2030 = utc(2030, 7, 15).sinceUnix();
    const struct {
        const char* name;
        int64_t t;
        int32_t offset;
    } cases[] = {
        {"before the first transition: the first type", k2000 - 1, 3600},
        {"at the first transition", k2000, 7200},
        {"a flag-only change keeps the offset", july2000 + 1, 7200},
        {"winter under the rule", jan2030, 3600},
        {"summer under the rule", jul2030, 7200},
        // 2030-03-31 is the last Sunday of March: 02:00 local winter time is 01:00 UTC.
        {"a second before the rule's spring change", static_cast<int64_t>(utc(2030, 3, 31, 0, 59, 59).sinceUnix()), 3600},
        {"the rule's spring change", static_cast<int64_t>(utc(2030, 3, 31, 1).sinceUnix()), 7200},
    };
    // Each case's moment must map to its offset; the case name is printed on failure.
    for (const auto& c : cases) EXPECT_EQ(z.offsetAt(c.t), c.offset) << c.name;

    // The next change skips the flag-only transition and finds the rule's first change.
    EXPECT_EQ(z.nextChange(k2000 - 10), k2000);
    // The July transition keeps +2 h and is the last one in the file, so the next change comes
    // from the footer. M10.5.0/3 is 03:00 summer time on the last Sunday of October, here 29
    // October 2000, which is 01:00 UTC.
    EXPECT_EQ(z.nextChange(k2000), static_cast<int64_t>(utc(2000, 10, 29, 1).sinceUnix()));
    // From mid-January 2030 the next change is the spring one: 02:00 winter time on 31 March,
    // which is 01:00 UTC.
    EXPECT_EQ(z.nextChange(jan2030), static_cast<int64_t>(utc(2030, 3, 31, 1).sinceUnix()));
}

TEST(CalendarZone, VersionOneFilesAndFilesWithOnlyARule)
{
    // With types {1, 0}, times before -100 take type 0 (-3600), -100 switches to type 1 (1800),
    // and 100 switches back to type 0.
    const CalendarZone v1 = zone({.version = '\0', .times = {-100, 100}, .types = {1, 0}, .offsets = {-3600, 1800}});
    EXPECT_EQ(v1.offsetAt(-101), -3600);
    EXPECT_EQ(v1.offsetAt(-100), 1800);
    EXPECT_EQ(v1.offsetAt(100), -3600);
    // A version-1 file has no footer, so after its last transition no further change is ever
    // reported.
    EXPECT_EQ(v1.nextChange(100), std::nullopt);

    // A file without transitions follows its rule at every time, here New Zealand's (southern).
    const CalendarZone slim = zone({.offsets = {43200}, .footer = "NZST-12NZDT,M9.5.0,M4.1.0/3"});
    // 1990 comes before any transition, and there are none, so the rule decides. January is
    // daylight time in the south: 43200 + 3600 = 46800.
    EXPECT_EQ(slim.offsetAt(static_cast<int64_t>(utc(1990, 1, 10).sinceUnix())), 46800);
    EXPECT_EQ(slim.offsetAt(static_cast<int64_t>(utc(2040, 6, 10).sinceUnix())), 43200);
}

TEST(CalendarZone, RefusesMalformedFilesWithoutReadingPastThem)
{
    const Tzif good{.times = {k2000}, .types = {1}, .offsets = {0, 3600}, .footer = "<+01>-1"};
    std::string hugeCount = bytes(good);
    // The second header's transition count, claiming a billion transitions in a few bytes.
    const size_t second = bytes(good).find("TZif", 4);
    // Byte 32 of the second header is where its transition count starts.
    hugeCount.replace(second + 32, 4, std::string("\x3b\x9a\xca\x00", 4));
    const struct {
        const char* name;
        std::string file;
        ZoneError error;
    } cases[] = {
        {"empty", "", ZoneError::notTzif},
        {"another format", "PK\x03\x04" + std::string(60, '\0'), ZoneError::notTzif},
        {"unknown version", header('9', 0, 1, 2) + block({.offsets = {0}}, false), ZoneError::notTzif},
        {"header cut short", bytes(good).substr(0, 30), ZoneError::notTzif},
        {"data cut short", bytes(good).substr(0, bytes(good).size() - 12), ZoneError::truncated},
        {"a billion transitions claimed", hugeCount, ZoneError::truncated},
        {"no time types", bytes({.offsets = {}, .typeCountOverride = 0}), ZoneError::badCounts},
        {"transition to a type that does not exist", bytes({.times = {k2000}, .types = {5}, .offsets = {0, 3600}}), ZoneError::badData},
        {"transitions out of order", bytes({.times = {k2000, k2000}, .types = {1, 0}, .offsets = {0, 3600}}), ZoneError::badData},
        {"an offset of 30 hours", bytes({.offsets = {30 * 3600}}), ZoneError::badData},
        {"footer without its newline", bytes(good).substr(0, bytes(good).size() - 1), ZoneError::badFooter},
        {"footer that is no rule", bytes({.offsets = {0}, .footer = "not a rule"}), ZoneError::badFooter},
    };
    // Each file must be refused with exactly its error. ASSERT stops the case before error() is
    // read from a result that holds a value.
    for (const auto& c : cases) {
        const auto parsed = CalendarZone::fromTzif(c.file);
        ASSERT_FALSE(parsed.has_value()) << c.name;
        EXPECT_EQ(parsed.error(), c.error) << c.name;
    }
}

TEST(CalendarZone, PosixRules)
{
    // Turns UTC wall time into Unix seconds for the case table.
    const auto at = [](int y, int mo, int d, int h, int mi = 0) { return static_cast<int64_t>(utc(y, mo, d, h, mi).sinceUnix()); };
    const struct {
        const char* rule;
        int64_t t;
        int32_t offset;
    } cases[] = {
        {"UTC0", at(2030, 7, 1, 12), 0},
        {"<+0530>-5:30", at(2030, 7, 1, 12), 19800},
        {"<-0330>3:30", at(2030, 7, 1, 12), -12600},
        // No dates: the C library's default, the United States' rule.
        {"EST5EDT", at(2030, 3, 10, 6, 59), -18000},
        {"EST5EDT", at(2030, 3, 10, 7), -14400},
        // Explicit daylight offset, and daylight time across the new year (southern).
        {"<-04>4<-03>,M9.1.6/24,M4.1.6/24", at(2030, 1, 15, 12), -10800},
        {"<-04>4<-03>,M9.1.6/24,M4.1.6/24", at(2030, 6, 15, 12), -14400},
        // Negative transition times: daylight time starts at 23:00 the evening before.
        {"<-02>2<-01>,M3.5.0/-1,M10.5.0/0", at(2030, 3, 31, 0, 59), -7200},
        {"<-02>2<-01>,M3.5.0/-1,M10.5.0/0", at(2030, 3, 31, 1), -3600},
        // Julian days without the leap day (J60 is 1 March, also in leap years) and zero-based ones.
        {"AAA-1BBB,J60/0,J300", at(2028, 2, 29, 12), 3600},
        {"AAA-1BBB,J60/0,J300", at(2028, 3, 1, 12), 7200},
        {"AAA-1BBB,59/0,J300", at(2028, 2, 29, 12), 7200},
        // Always daylight time: the rule's year is all daylight.
        {"EST5EDT,0/0,J365/25", at(2030, 12, 31, 23), -14400},
        {"EST5EDT,0/0,J365/25", at(2031, 1, 1, 12), -14400},
    };
    for (const auto& c : cases) {
        const auto rule = CalendarZone::parseRule(c.rule);
        ASSERT_TRUE(rule.has_value()) << c.rule;
        // The rule alone becomes a zone, so each case checks parsing and evaluation together, with
        // no TZif file involved.
        EXPECT_EQ(CalendarZone::fromRule(*rule).offsetAt(c.t), c.offset) << c.rule << " at " << c.t;
    }
    // Each of these must be refused. Among them are a name with no offset, a name of two letters,
    // a 25-hour offset, a start date with no end, month 13, week 6, Julian day 0, a transition
    // hour of 168, an unclosed angle-bracket name and trailing text.
    for (const char* bad : {"", "EST", "ES5", "EST25", "EST5EDT,M3.2.0", "EST5EDT,M13.1.0,M11.1.0", "EST5EDT,M3.6.0,M11.1.0",
                            "EST5EDT,J0,J300", "EST5EDT,M3.2.0/168,M11.1.0", "<+05", "CET-1CEST,M3.5.0,M10.5.0/3x"})
        EXPECT_FALSE(CalendarZone::parseRule(bad).has_value()) << bad;
}

TEST(Calendar, GapsGiveTheNextExistingTimeAndRepeatsTheFirst)
{
    if (!haveZones()) TARVONA_SKIP_BECAUSE("the time-zone database is not installed (scripts/setup installs tzdata)");
    const struct {
        const char* zone;
        int y, mo, d, h, mi;
        const char* want; // UTC
    } cases[] = {
        {"Europe/Berlin", 2026, 3, 29, 2, 30, "2026-03-29T01:00:00Z"},   // 02:00 -> 03:00
        {"Europe/Berlin", 2026, 3, 29, 3, 0, "2026-03-29T01:00:00Z"},
        {"Europe/Berlin", 2026, 10, 25, 2, 30, "2026-10-25T00:30:00Z"},  // first 02:30 is summer time
        {"Europe/Berlin", 2026, 10, 25, 3, 0, "2026-10-25T02:00:00Z"},
        {"America/New_York", 2026, 3, 8, 2, 30, "2026-03-08T07:00:00Z"},
        {"America/New_York", 2026, 11, 1, 1, 30, "2026-11-01T05:30:00Z"},
        {"Australia/Sydney", 2026, 10, 4, 2, 30, "2026-10-03T16:00:00Z"}, // southern spring
        {"Australia/Sydney", 2026, 4, 5, 2, 30, "2026-04-04T15:30:00Z"},
        {"Australia/Lord_Howe", 2026, 10, 4, 2, 15, "2026-10-03T15:30:00Z"}, // a half-hour change
        {"Australia/Lord_Howe", 2026, 4, 5, 1, 45, "2026-04-04T14:45:00Z"},
        {"America/Sao_Paulo", 2018, 11, 4, 0, 0, "2018-11-04T03:00:00Z"}, // midnight did not exist
        {"Pacific/Apia", 2011, 12, 30, 12, 0, "2011-12-30T10:00:00Z"},    // the whole day was skipped
        {"Asia/Kolkata", 2026, 1, 1, 0, 0, "2025-12-31T18:30:00Z"},
        // Beyond the file's transitions, from its rule.
        {"Europe/Berlin", 2100, 7, 1, 12, 0, "2100-07-01T10:00:00Z"},
        {"Australia/Lord_Howe", 2040, 10, 7, 2, 15, "2040-10-06T15:30:00Z"},
        {"Australia/Lord_Howe", 2040, 4, 1, 1, 45, "2040-03-31T14:45:00Z"},
        {"America/Nuuk", 2040, 3, 24, 23, 30, "2040-03-25T01:00:00Z"},   // the change is at 23:00
        {"America/Nuuk", 2040, 10, 27, 23, 30, "2040-10-28T00:30:00Z"},
        {"America/Santiago", 2040, 9, 2, 0, 30, "2040-09-02T04:00:00Z"},
    };
    // Wall fields in a gap map to the first moment after it: Berlin's 02:30 on 29 March 2026
    // becomes 03:00 summer time, 01:00 UTC. Fields in a repeated hour map to the first occurrence:
    // 02:30 on 25 October is still +2 h, so 00:30 UTC.
    for (const auto& c : cases) {
        const Calendar cal(c.zone, "en_US");
        EXPECT_EQ(cal.date(c.y, c.mo, c.d, c.h, c.mi).iso8601(), c.want)
            << c.zone << " " << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi;
    }
}

TEST(Calendar, WallClockFieldsOfMoments)
{
    if (!haveZones()) TARVONA_SKIP_BECAUSE("the time-zone database is not installed (scripts/setup installs tzdata)");
    using C = Calendar::Components;
    // Weekday counts Sunday as 1 through Saturday as 7, as the first two cases show.
    const struct {
        const char* zone;
        Date at;
        C want;
    } cases[] = {
        {"UTC", utc(2026, 12, 13, 12), {2026, 12, 13, 12, 0, 0, 1}},              // Sunday
        {"UTC", utc(2026, 12, 19, 23, 59, 59), {2026, 12, 19, 23, 59, 59, 7}},    // Saturday
        {"UTC", Date::fromUnix(-0.5), {1969, 12, 31, 23, 59, 59, 4}},             // before 1970: floored
        {"UTC", utc(2000, 2, 29, 6), {2000, 2, 29, 6, 0, 0, 3}},
        {"UTC", utc(1600, 3, 1), {1600, 3, 1, 0, 0, 0, 4}},
        {"Europe/Berlin", utc(2026, 12, 13, 23, 30), {2026, 12, 14, 0, 30, 0, 2}}, // Monday in Berlin
        {"Europe/Berlin", utc(2026, 10, 25, 0, 30), {2026, 10, 25, 2, 30, 0, 1}},
        {"Europe/Berlin", utc(2026, 10, 25, 1, 30), {2026, 10, 25, 2, 30, 0, 1}},
        {"America/New_York", utc(2026, 1, 1, 3), {2025, 12, 31, 22, 0, 0, 4}},
        {"Asia/Kathmandu", utc(2026, 6, 1), {2026, 6, 1, 5, 45, 0, 2}},
        {"Pacific/Kiritimati", utc(2026, 6, 1, 11), {2026, 6, 2, 1, 0, 0, 3}},
    };
    for (const auto& c : cases) {
        const auto got = Calendar(c.zone, "en_US").components(c.at);
        // Comparing whole vectors prints every field of a wrong answer at once.
        EXPECT_EQ(std::vector<int>({got.year, got.month, got.day, got.hour, got.minute, got.second, got.weekday}),
                  std::vector<int>({c.want.year, c.want.month, c.want.day, c.want.hour, c.want.minute, c.want.second, c.want.weekday}))
            << c.zone << " " << c.at.iso8601();
    }
    // Whatever a caller passes, the answer is some day, never undefined behaviour.
    const Calendar berlin("Europe/Berlin", "en_US");
    // NaN, the infinities and ±1e300 seconds must still produce fields that name a month.
    for (double s : {std::nan(""), std::numeric_limits<double>::infinity(), -1e300, 1e300})
        EXPECT_GE(berlin.components(Date::fromUnix(s)).month, 1) << s;
}

TEST(Calendar, DaysAndFieldsPastTheirRange)
{
    if (!haveZones()) TARVONA_SKIP_BECAUSE("the time-zone database is not installed (scripts/setup installs tzdata)");
    const Calendar berlin("Europe/Berlin", "en_US");
    const Calendar newYork("America/New_York", "en_US");
    // Days across a change are 23 and 25 hours long.
    const Date spring = berlin.startOfDay(utc(2026, 3, 29, 12));
    // Midnight on 29 March is 23:00 UTC on the 28th (+1 h). Midnight on the 30th is 22:00 UTC on
    // the 29th (+2 h). That is 23 hours.
    EXPECT_EQ(berlin.addingDays(spring, 1) - spring, 23 * 3600.0);
    const Date autumn = berlin.startOfDay(utc(2026, 10, 25, 12));
    EXPECT_EQ(berlin.addingDays(autumn, 1) - autumn, 25 * 3600.0);
    // Going a day forward and then a day back across the 25-hour day returns exactly to the start.
    EXPECT_EQ(berlin.addingDays(berlin.addingDays(autumn, 1), -1), autumn);
    // The same wall time on another day keeps the seconds' fraction.
    const Date noon = utc(2026, 3, 28, 11) + 0.25;
    // 11:00 UTC on 28 March is 12:00 at +1 h. Noon the next day is at +2 h, so it is 10:00 UTC,
    // and the quarter second is kept.
    EXPECT_EQ(berlin.addingDays(noon, 1), utc(2026, 3, 29, 10) + 0.25);
    // Into a repeated hour: the occurrence with the starting moment's own offset.
    EXPECT_EQ(newYork.addingDays(utc(2026, 10, 31, 5, 30), 1).iso8601(), "2026-11-01T05:30:00Z"); // EDT
    // 06:30 UTC on 2 November is 01:30 at -5 h. A day back, the -5 h occurrence of 01:30 is 06:30
    // UTC.
    EXPECT_EQ(newYork.addingDays(utc(2026, 11, 2, 6, 30), -1).iso8601(), "2026-11-01T06:30:00Z"); // EST
    // The second occurrence itself is left alone by zero days.
    EXPECT_EQ(newYork.addingDays(utc(2026, 11, 1, 6, 30), 0), utc(2026, 11, 1, 6, 30));
    // Into a gap: the next existing time.
    EXPECT_EQ(newYork.addingDays(utc(2026, 3, 7, 7, 30), 1).iso8601(), "2026-03-08T07:00:00Z");

    // Fields outside their range carry into the neighbouring field. Month 0 is December of the
    // year before, day 0 of March is the last day of February, and 2028 is a leap year, so 30
    // February is 1 March.
    const struct {
        int y, mo, d, h, mi;
        const char* want;
    } carried[] = {
        {2026, 13, 1, 0, 0, "2027-01-01T00:00:00Z"},
        {2026, 0, 1, 0, 0, "2025-12-01T00:00:00Z"},
        {2026, 1, 32, 0, 0, "2026-02-01T00:00:00Z"},
        {2026, 3, 0, 0, 0, "2026-02-28T00:00:00Z"},
        {2028, 2, 30, 0, 0, "2028-03-01T00:00:00Z"},
        {2026, 12, 31, 24, 0, "2027-01-01T00:00:00Z"},
        {2026, 6, 15, -1, 0, "2026-06-14T23:00:00Z"},
        {2026, 6, 15, 0, 90, "2026-06-15T01:30:00Z"},
    };
    const Calendar u = Calendar::utc();
    for (const auto& c : carried) EXPECT_EQ(u.date(c.y, c.mo, c.d, c.h, c.mi).iso8601(), c.want) << c.want;
    // The day stays 29 March, and 02:30 falls in Berlin's gap, so the time becomes 03:00 at +2 h,
    // 01:00 UTC.
    EXPECT_EQ(berlin.settingTime(utc(2026, 3, 29, 12), 2, 30).iso8601(), "2026-03-29T01:00:00Z");
}

TEST(Calendar, ZoneIdentifiers)
{
    if (!haveZones()) TARVONA_SKIP_BECAUSE("the time-zone database is not installed (scripts/setup installs tzdata)");
    const Date summer = utc(2026, 7, 1);
    const struct {
        const char* id;
        int offset;
    } cases[] = {
        {"UTC", 0},
        {"Europe/Berlin", 7200},
        {"/usr/share/zoneinfo/Europe/Berlin", 7200},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 7200},
        {"<+0545>-5:45", 20700},
        {"No/Such_Zone", 0},
        {"../../etc/passwd", 0},
        {"Europe/../Europe/Berlin", 0},
        {"", 0},
    };
    // An id that is unknown, empty, steps out of the folder with "..", or goes through ".." even
    // back to a real zone gives offset 0, as UTC does.
    for (const auto& c : cases) EXPECT_EQ(Calendar(c.id, "en_US").secondsFromUTC(summer), c.offset) << c.id;
}

TEST(Calendar, ATimeZoneFileThatChangesIsReadAgain)
{
    const tarvona::testing::TempFolder folder;
    const std::string path = folder / "zone";
    // Removes the old file first, so each write makes a new file at the path rather than rewriting
    // the old one in place.
    const auto write = [&](int32_t offset, const char* rule) {
        std::filesystem::remove(path);
        folder.write("zone", bytes({.offsets = {offset}, .footer = rule}));
    };
    // An empty footer leaves no rule, so the single type's +1 h is the offset at every time.
    write(3600, "");
    EXPECT_EQ(Calendar(path, "en_US").secondsFromUTC(utc(2026, 1, 1)), 3600);
    // A rewritten file (a tzdata update) is seen by the next calendar; calendars made before
    // keep the rules they were made with.
    const Calendar before(path, "en_US");
    // "<-02>2" is two hours west, which agrees with the type's -7200.
    write(-7200, "<-02>2");
    EXPECT_EQ(Calendar(path, "en_US").secondsFromUTC(utc(2026, 1, 1)), -7200);
    // The calendar made before the rewrite keeps answering +1 h.
    EXPECT_EQ(before.secondsFromUTC(utc(2026, 1, 1)), 3600);
}

TEST(Calendar, SystemZoneAndLocaleFromTheEnvironment)
{
    namespace env = calendar_environment;
    // zoneId takes the TZ value, the target of the /etc/localtime link, and whether that file
    // exists. A set TZ wins over the link, a leading ':' is dropped, and a path under zoneinfo
    // becomes its id. An empty TZ means UTC, and a POSIX rule is kept as it is. A file that exists
    // but gives no id is named by its own path.
    const struct {
        const char* tz;
        std::optional<std::string> link;
        bool exists;
        const char* want;
    } zones[] = {
        {"Europe/Berlin", "/usr/share/zoneinfo/Asia/Tokyo", true, "Europe/Berlin"},
        {":America/New_York", std::nullopt, true, "America/New_York"},
        {"/usr/share/zoneinfo/Asia/Tokyo", std::nullopt, true, "Asia/Tokyo"},
        {"", std::nullopt, true, "UTC"},
        {"CET-1CEST", std::nullopt, true, "CET-1CEST"},
        {nullptr, "/usr/share/zoneinfo/Asia/Tokyo", true, "Asia/Tokyo"},
        {nullptr, "../usr/share/zoneinfo/posix/Europe/Paris", true, "posix/Europe/Paris"},
        {nullptr, std::nullopt, true, "/etc/localtime"},
        {nullptr, "/somewhere/else", true, "/etc/localtime"},
        {nullptr, std::nullopt, false, "UTC"},
    };
    for (const auto& c : zones) EXPECT_EQ(env::zoneId(c.tz, c.link, c.exists), c.want) << (c.tz ? c.tz : "(no TZ)");

    // localeId takes LC_ALL, LC_MESSAGES and LANG and uses the first that is non-empty. It drops
    // the encoding and the @ part, and maps C, POSIX or nothing to en_US_POSIX.
    const struct {
        const char *all, *messages, *lang, *want;
    } locales[] = {
        {nullptr, nullptr, "de_DE.UTF-8", "de_DE"},
        {"en_GB.UTF-8", nullptr, "de_DE.UTF-8", "en_GB"},
        {"", "fr_FR.utf8@euro", "de_DE.UTF-8", "fr_FR"},
        {nullptr, nullptr, "C.UTF-8", "en_US_POSIX"},
        {nullptr, nullptr, "POSIX", "en_US_POSIX"},
        {nullptr, nullptr, nullptr, "en_US_POSIX"},
    };
    for (const auto& c : locales) EXPECT_EQ(env::localeId(c.all, c.messages, c.lang), c.want) << c.want;
}

TEST(CalendarClock, ShortTimeOfDay)
{
    const ClockStyle h24;
    // Twelve-hour style with its AM and PM words; the default-made style counts to 24.
    const ClockStyle h12{true, "AM", "PM"};
    const struct {
        int hour, minute;
        const ClockStyle& style;
        const char* want;
    } cases[] = {
        {14, 5, h24, "14:05"}, {0, 0, h24, "00:00"}, {9, 7, h24, "09:07"},
        {14, 5, h12, "2:05 PM"}, {0, 0, h12, "12:00 AM"}, {12, 0, h12, "12:00 PM"}, {11, 59, h12, "11:59 AM"},
    };
    // In twelve-hour style hour 0 is 12 AM, hour 12 is 12 PM, and the hour is not padded; 24-hour
    // style pads it to two digits.
    for (const auto& c : cases) EXPECT_EQ(shortTime(c.hour, c.minute, c.style), c.want) << c.want;

    // The C locale (always there) counts to 24; a locale that is not installed falls back to it.
    EXPECT_EQ(clockStyle("en_US_POSIX"), h24);
    EXPECT_EQ(clockStyle("xx_NOWHERE"), h24);
    // 08:35 UTC plus 5:30 is 14:05, written in the C locale's 24-hour style.
    EXPECT_EQ(shortTime(Calendar("<+0530>-5:30", "en_US_POSIX"), utc(2026, 6, 1, 8, 35)), "14:05");
}

TEST(CalendarClock, TwelveHourLocaleFromTheCLibrary)
{
    // Asks the C library for just the time category of that locale; a null answer means it is not
    // generated.
    const locale_t installed = ::newlocale(LC_TIME_MASK, "en_US.UTF-8", locale_t{});
    if (!installed) TARVONA_SKIP_BECAUSE("the en_US.UTF-8 locale is not generated on this machine");
    ::freelocale(installed);
    const ClockStyle us = clockStyle("en_US");
    EXPECT_TRUE(us.twelveHour);
    EXPECT_EQ(shortTime(14, 5, us), "2:05 PM");
}
