/*
 * Tests `CalendarAdvisor`. `awayEvent` picks the earliest event that looks like time away, judged
 * by how far ahead it starts, words in its title, or a long event with a location. `insight` turns
 * that event, together with the battery level, charge limit and plug state, into a tip card whose
 * time text follows the calendar's zone and locale. `shortTitle` cuts long titles by user-visible
 * character. Event times are given as offsets in seconds from the fixed instant `kNow`.
 */
#include <gtest/gtest.h>

#include "BatteryCore/Insights/CalendarAdvisor.h"
#include "BatteryCore/Insights/InsightEngine.h"

using namespace tarvona;

namespace {

// A fixed instant at 08:00 UTC keeps every offset and formatted time reproducible.
const Date kNow = Calendar::utc().date(2026, 12, 14, 8, 0);

// `start` is `kNow` plus `startsIn` seconds, and `end` adds `hours` × 3600. A negative `hours`
// puts the end before the start.
CalendarEvent event(std::string title, double startsIn, double hours = 1, std::optional<std::string> location = std::nullopt,
                    bool allDay = false)
{
    const Date start = kNow + startsIn;
    return {std::move(title), start, start + hours * 3600, std::move(location), allDay};
}

std::string repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

} // namespace

TEST(CalendarAdvisor, WhichEventsLookLikeTimeAway)
{
    struct Case { CalendarEvent e; bool away; };
    // Cases at both edges show the window is open: 1800 s and 64800 s ahead are excluded. Events
    // with a location are expected to count only when they last at least 3 hours (4 passes, 2.9
    // fails), are not all-day, and have a location that is not blank. An all-day event with a
    // travel title still counts.
    const Case cases[] = {
        {event("Flight BA117", 1'800), false},     // exactly 30 minutes ahead
        {event("Flight BA117", 1'801), true},
        {event("Flight BA117", 64'800), false},    // exactly 18 hours ahead
        {event("Flight BA117", 64'799), true},
        {event("Team offsite", 7'200), true},
        {event("Exam prep", 7'200), true},
        {event("Examine results", 7'200), true},
        {event("Flyer design", 7'200), false},
        {event("Fly to Berlin", 7'200), true},
        {event("Time to FLY", 7'200), true},     // the last word, upper case
        {event("Training", 7'200), true},
        {event("\u2708 LIS", 7'200), true},
        {event("Standup", 7'200), false},
        {event("Design review", 7'200, 4, "Room 5"), true},
        {event("Design review", 7'200, 4, "Room 5", true), false},
        {event("Design review", 7'200, 4, " \t "), false},
        {event("Design review", 7'200, 4, "\n"), true}, // only spaces and tabs are trimmed
        {event("Design review", 7'200, 2.9, "Room 5"), false},
        {event("Design review", 7'200, -4, "Room 5"), false}, // ends before it starts
        {event("Flight to Lisbon", 7'200, 24, std::nullopt, true), true},
    };
    for (const auto& c : cases) {
        // On failure the title and the offset from now are printed.
        EXPECT_EQ(CalendarAdvisor::awayEvent({c.e}, kNow).has_value(), c.away) << c.e.title << " +" << (c.e.start - kNow);
    }

    // The earliest start wins whatever the list order; equal starts keep their order.
    const auto later = event("Flight home", 20'000);
    const auto earlier = event("Train to Paris", 10'000);
    const auto sameTime = event("Road trip", 10'000);
    // `earlier` and `sameTime` start together, and `earlier` wins because it is listed first.
    EXPECT_EQ(CalendarAdvisor::awayEvent({later, earlier, sameTime}, kNow), earlier);
    // The earlier `Standup` is not an away event, so the later flight is chosen.
    EXPECT_EQ(CalendarAdvisor::awayEvent({event("Standup", 5'000), later}, kNow), later);
    EXPECT_FALSE(CalendarAdvisor::awayEvent({}, kNow));
}

TEST(CalendarAdvisor, CardsByLimitChargeAndPlug)
{
    // An `id` of nullopt means no card. With a 100% limit, 79% gives a charge card only when
    // unplugged. With an 80% limit, 96% gives a top-up card even while plugged, and 97% gives
    // none.
    struct Case { int64_t limit, percent; bool plugged; std::optional<std::string> id; };
    const Case cases[] = {
        {100, 80, false, std::nullopt}, {100, 79, false, "calendar-charge"}, {100, 79, true, std::nullopt},
        {80, 97, false, std::nullopt},  {80, 96, true, "calendar-topup"},
    };
    for (const auto& c : cases) {
        InsightInput in;
        in.now = kNow;
        in.calendar = Calendar("UTC", "en_US");
        in.limit = c.limit;
        in.battery = BatterySnapshot{};
        in.battery->percent = c.percent;
        in.battery->externalConnected = c.plugged;
        // 7.5 hours after 08:00 UTC is 15:30, shown in `en_US` as 3:30 PM with a narrow no-break
        // space before PM.
        in.events = {event("Flight to Lisbon", 7.5 * 3600)};
        const auto card = CalendarAdvisor::insight(in);
        ASSERT_EQ(card.has_value(), c.id.has_value()) << c.limit << " " << c.percent;
        if (!card) continue;
        EXPECT_EQ(card->id, *c.id);
        EXPECT_EQ(card->severity, Insight::Severity::tip);
        EXPECT_EQ(card->icon, "calendar.badge.clock");
        if (*c.id == "calendar-charge") {
            EXPECT_EQ(card->title, "Plug in before Flight to Lisbon");
            EXPECT_EQ(card->detail, "It starts 3:30\u202FPM and you're at 79%.");
            EXPECT_FALSE(card->action);
        } else {
            EXPECT_EQ(card->title, "Charge to 100% before Flight to Lisbon?");
            EXPECT_EQ(card->detail, "It starts 3:30\u202FPM. Tarvona can charge past your 80% limit until then, then go back to it.");
            // The top-up action charges to 100% until the event's start.
            EXPECT_EQ(card->action, Insight::Action::topUp(100, kNow + 7.5 * 3600));
        }
    }
    InsightInput noBattery;
    noBattery.now = kNow;
    noBattery.events = {event("Flight", 7'200)};
    // Without a battery snapshot there is no card, even with an away event.
    EXPECT_FALSE(CalendarAdvisor::insight(noBattery));
}

TEST(CalendarAdvisor, TimeTextFollowsTheUsersZoneAndLocale)
{
    struct Case {
        const char* zone;
        const char* locale;
        // Today's events show only the time, and later days add the weekday. In 2026, 10 March is
        // a Tuesday, so 11 March shows as Wednesday.
        int nowDay, nowHour, startDay, startHour, startMinute; // March 2026, local wall clock
        const char* when;
    };
    const Case cases[] = {
        {"America/New_York", "en_US", 10, 9, 10, 15, 30, "3:30\u202FPM"},
        {"America/New_York", "en_GB", 10, 9, 10, 15, 30, "15:30"},
        // 21:00 in New York is already the next day in UTC: still "today" for the user.
        {"America/New_York", "en_US", 10, 18, 10, 21, 0, "9:00\u202FPM"},
        {"Europe/Berlin", "de_DE", 10, 20, 11, 7, 15, "Mittwoch, 07:15"},
        {"Europe/Berlin", "de_DE", 10, 23, 11, 0, 45, "Mittwoch, 00:45"},
        // Clocks spring forward overnight in New York (8 March) and Berlin (29 March).
        {"America/New_York", "en_US", 7, 20, 8, 9, 0, "Sunday 9:00\u202FAM"},
        {"Europe/Berlin", "en_GB", 28, 22, 29, 8, 0, "Sunday 08:00"},
    };
    for (const auto& c : cases) {
        const Calendar calendar(c.zone, c.locale);
        InsightInput in;
        in.calendar = calendar;
        // `date` reads the numbers as wall-clock time in the calendar's zone, so the
        // spring-forward nights are crossed in local time.
        in.now = calendar.date(2026, 3, c.nowDay, c.nowHour, 0);
        in.battery = BatterySnapshot{};
        in.battery->percent = 40;
        in.events = {{"Conference", calendar.date(2026, 3, c.startDay, c.startHour, c.startMinute),
                      calendar.date(2026, 3, c.startDay, c.startHour + 1, 0), std::nullopt, false}};
        const auto card = CalendarAdvisor::insight(in);
        ASSERT_TRUE(card) << c.zone << " " << c.locale;
        EXPECT_EQ(card->detail, std::string("It starts ") + c.when + " and you're at 40%.") << c.zone << " " << c.locale;
    }
}

TEST(CalendarAdvisor, LongTitlesAreCutByCharacterNotByte)
{
    // A title of up to 40 characters is kept whole. A longer one becomes 38 characters plus an
    // ellipsis, with each emoji or joined family counted as one character, whatever its byte
    // length.
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467"; // one character, five code points
    struct Case { std::string title, shown; };
    const Case cases[] = {
        {repeat("a", 40), repeat("a", 40)},
        {repeat("a", 45), repeat("a", 38) + "\u2026"},
        {repeat("\U0001F600", 40), repeat("\U0001F600", 40)},
        {repeat("\U0001F600", 41), repeat("\U0001F600", 38) + "\u2026"},
        {repeat(family, 41), repeat(family, 38) + "\u2026"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(CalendarAdvisor::shortTitle(c.title), c.shown) << c.title;
    // Broken UTF-8 is shown with replacement characters, never cut inside a sequence.
    EXPECT_EQ(CalendarAdvisor::shortTitle(repeat("\xE2\x9C", 45)), repeat("\uFFFD", 38) + "\u2026");

    InsightInput in;
    in.now = kNow;
    in.battery = BatterySnapshot{};
    in.battery->percent = 30;
    in.events = {event(repeat("\U0001F600", 40) + " trip", 7'200)};
    // Runs the rule through `InsightEngine` to show the card title uses the shortened text. Forty
    // emoji plus " trip" is 45 characters, so it is cut to 38 emoji and an ellipsis.
    const InsightEngine::Rule calendarRule[] = {CalendarAdvisor::insight};
    const auto card = InsightEngine::insights(in, calendarRule);
    ASSERT_EQ(card.size(), 1u);
    EXPECT_EQ(card[0].title, "Plug in before " + repeat("\U0001F600", 38) + "\u2026");
}
