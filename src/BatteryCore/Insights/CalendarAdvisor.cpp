/*
 * Picks the first upcoming calendar event that looks like time away from a charger and turns it
 * into a charging card. awayEvent keeps events starting in a window after `now`, orders them by
 * start and tests each with looksAway. looksAway accepts a keyword in the title, or a long,
 * placed, timed event. insight then formats the start time and a shortened title, and offers
 * either a plug-in tip or a top-up past the charge limit. No state is kept between calls.
 */
#include "BatteryCore/Insights/CalendarAdvisor.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "Foundation/Localized/DateText.h"

namespace tarvona::CalendarAdvisor {
namespace {

// Matched as substrings of the lower-cased, space-padded title, so "exam" also matches inside a
// longer word such as "example".
constexpr const char* kKeywords[] = {
    "flight", "fly ", "flying", "airport", "train", "trip", "travel", "conference", "offsite",
    "off-site", "workshop", "hackathon", "summit", "retreat", "road trip", "exam", "\u2708",
};

icu::UnicodeString fromUtf8(const std::string& s)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string toUtf8(const icu::UnicodeString& s)
{
    std::string out;
    s.toUTF8String(out);
    return out;
}

bool hasKeyword(const std::string& title)
{
    // Padded with spaces so that "fly " also matches a title ending in "fly".
    icu::UnicodeString lower = fromUtf8(title);
    // Lower-casing is done in ICU with the root locale, so the result does not depend on the
    // user's language; the keywords are all lower case.
    lower.toLower(icu::Locale::getRoot());
    const std::string text = " " + toUtf8(lower) + " ";
    return std::any_of(std::begin(kKeywords), std::end(kKeywords),
                       [&](const char* k) { return text.find(k) != std::string::npos; });
}

bool hasPlace(const std::optional<std::string>& location)
{
    if (!location) return false;
    const auto first = location->find_first_not_of(" \t");
    return first != std::string::npos;
}

// A keyword alone is enough, even for an all-day or short event. Otherwise the event must last at
// least 10'800 s (3 h), have a non-blank location and not be all-day. A NaN length fails isfinite
// and a negative one fails the length test, so malformed events never qualify this way.
bool looksAway(const CalendarEvent& e)
{
    if (hasKeyword(e.title)) return true;
    const double length = e.end - e.start;
    return std::isfinite(length) && length >= 10'800 && hasPlace(e.location) && !e.allDay;
}

} // namespace

std::optional<CalendarEvent> awayEvent(const std::vector<CalendarEvent>& events, Date now)
{
    // Pointers into `events` stay valid only during this call; the match is returned as a copy.
    std::vector<const CalendarEvent*> upcoming;
    for (const auto& e : events) {
        // Both bounds are strict: an event exactly 1'800 s or 64'800 s after `now` is skipped.
        if (e.start > now + 1'800 && e.start < now + 64'800) upcoming.push_back(&e);
    }
    // stable_sort keeps list order among equal starts, which is how the first listed event wins a
    // tie.
    std::stable_sort(upcoming.begin(), upcoming.end(),
                     [](const CalendarEvent* a, const CalendarEvent* b) { return a->start < b->start; });
    for (const auto* e : upcoming) {
        if (looksAway(*e)) return *e;
    }
    return std::nullopt;
}

std::string shortTitle(const std::string& title)
{
    if (title.size() <= 40) return title; // 40 bytes are at most 40 characters
    const icu::UnicodeString text = fromUtf8(title);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> chars(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !chars) return title;
    chars->setText(text);
    int32_t count = 0;
    int32_t cut38 = 0;
    // `count` is the number of grapheme clusters seen so far and `pos` the offset in UTF-16 units
    // just after the latest one. For a 45-character title, `cut38` is set after the 38th cluster
    // and at the 41st the first 38 characters plus an ellipsis are returned. Titles of exactly 40
    // clusters fall through unchanged.
    for (int32_t pos = chars->next(); pos != icu::BreakIterator::DONE; pos = chars->next()) {
        ++count;
        if (count == 38) cut38 = pos;
        if (count > 40) return toUtf8(text.tempSubString(0, cut38)) + "\u2026";
    }
    return title;
}

std::optional<Insight> insight(const InsightInput& input)
{
    if (!input.battery) return std::nullopt;
    const auto event = awayEvent(input.events, input.now);
    if (!event) return std::nullopt;

    const Calendar& calendar = input.calendar;
    // On the same calendar day only the time is shown ("jmm"); on a later day the weekday is added
    // ("EEEEjmm").
    const bool sameDay = calendar.startOfDay(event->start) == calendar.startOfDay(input.now);
    const std::string when = formatDateSkeleton(calendar, event->start, sameDay ? "jmm" : "EEEEjmm");
    const std::string name = shortTitle(event->title);
    const int64_t p = input.battery->percent;
    const int64_t limit = input.limit;

    // A limit of 100 means no limit. The card then asks the user to plug in, and only while at 79%
    // or below and not on external power.
    if (limit >= 100) {
        if (p > 79 || input.battery->externalConnected) return std::nullopt;
        return Insight{"calendar-charge", Insight::Severity::tip, "calendar.badge.clock", "Plug in before " + name,
                       "It starts " + when + " and you're at " + std::to_string(p) + "%.", std::nullopt};
    }
    // With a limit set, the top-up card appears below 97% whether or not a charger is connected.
    // The action lasts until the event starts. Example: limit 80, at 85%, gives "Charge to 100%
    // before …".
    if (p > 96) return std::nullopt;
    return Insight{"calendar-topup", Insight::Severity::tip, "calendar.badge.clock",
                   "Charge to 100% before " + name + "?",
                   "It starts " + when + ". Tarvona can charge past your " + std::to_string(limit) +
                       "% limit until then, then go back to it.",
                   Insight::Action::topUp(100, event->start)};
}

} // namespace tarvona::CalendarAdvisor
