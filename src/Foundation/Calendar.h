// Calendar: a time zone and a locale, with the calendar arithmetic that pure logic needs.
//
// A Calendar is a value passed into every piece of pure logic; nothing below the programs'
// main() asks the system for its zone or locale. `current()` is the one place that does.
// Local time comes from the system's time-zone database (tzfile(5) files under
// /usr/share/zoneinfo, read once per process and zone, and again only when the file changes),
// in the proleptic Gregorian calendar; the C library's process-wide TZ is never touched, so
// calendars of different zones work side by side on any thread. An unknown zone behaves as UTC.
// Copies share the immutable zone: a Calendar is cheap to copy and thread-safe.
//
// The locale only travels with the calendar: formatting dates for people is
// Foundation/Localized/DateText.h (ICU), which the daemon and the recorder do not link.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Foundation/Date.h"

namespace tarvona {

class CalendarZone;

class Calendar {
public:
    struct Components {
        int year = 0, month = 0, day = 0;       // month 1...12, day of month 1...31
        int hour = 0, minute = 0, second = 0;   // local wall clock
        int weekday = 0;                        // 1 = Sunday ... 7 = Saturday
    };

    // A Gregorian calendar in `zoneId` (an IANA name such as "Europe/Berlin", the path of a
    // time-zone file, or a POSIX TZ rule such as "CET-1CEST,M3.5.0,M10.5.0/3"; anything else
    // behaves as UTC) for `localeId` (such as "en_US", "de_DE").
    Calendar(std::string_view zoneId, std::string_view localeId);

    // The system's zone (TZ, else /etc/localtime) and locale (LC_ALL, LC_MESSAGES, LANG).
    [[nodiscard]] static Calendar current();
    // UTC with the "en_US_POSIX" locale: for fixed, machine-readable work.
    [[nodiscard]] static Calendar utc();

    [[nodiscard]] const std::string& zoneId() const { return zoneId_; }
    [[nodiscard]] const std::string& localeId() const { return localeId_; }

    [[nodiscard]] Components components(Date d) const;
    [[nodiscard]] int weekday(Date d) const { return components(d).weekday; }
    [[nodiscard]] int hour(Date d) const { return components(d).hour; }
    // Seconds the local clock is ahead of UTC at d.
    [[nodiscard]] int secondsFromUTC(Date d) const;

    // Local midnight at the start of the day containing d (or the first moment of that day
    // where midnight does not exist).
    [[nodiscard]] Date startOfDay(Date d) const;
    // Calendar-day addition keeping the wall-clock time (across a DST change the distance is
    // 23 or 25 hours); where that time does not exist or exists twice, the rules of `date`.
    [[nodiscard]] Date addingDays(Date d, int days) const;
    // The given wall-clock time on d's day. A time inside a daylight-saving gap gives the next
    // existing time; a time that occurs twice gives the first occurrence.
    [[nodiscard]] Date settingTime(Date d, int hour, int minute, int second = 0) const;
    // The moment of the given local date and time, with the same gap and repeat rules. Fields
    // past their range carry over (month 13 is January of the next year, day 32 of January is
    // the 1st of February, hour 24 is the next day's midnight).
    [[nodiscard]] Date date(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) const;

private:
    std::string zoneId_;
    std::string localeId_;
    std::shared_ptr<const CalendarZone> zone_;
};

// What `current()` reads, mapped: exposed so that the mapping is tested on literal values.
namespace calendar_environment {
// The zone named by TZ (may be absent) or, without it, by the /etc/localtime link's target
// (absent when it is no link) and whether /etc/localtime exists.
[[nodiscard]] std::string zoneId(const char* tz, const std::optional<std::string>& localtimeTarget, bool localtimeExists);
// The locale of LC_ALL, LC_MESSAGES, LANG (the first set and non-empty), without codeset and
// modifier; the C and POSIX locales are "en_US_POSIX".
[[nodiscard]] std::string localeId(const char* lcAll, const char* lcMessages, const char* lang);
} // namespace calendar_environment

} // namespace tarvona
