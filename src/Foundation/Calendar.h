// Calendar: a time zone and a locale, with the calendar arithmetic and date formatting that
// pure logic needs. Backed by ICU's Gregorian calendar.
//
// A Calendar is a value passed into every piece of pure logic; nothing below the programs'
// main() asks the system for its zone or locale. `current()` is the one place that does.
// Copies share an immutable ICU prototype; every arithmetic operation works on a private
// clone. Formatters and the locale's pattern generator are built once per calendar (and its
// copies) and used under a lock, so a Calendar may be used from several threads at once.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Foundation/Date.h"

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class Calendar;
U_NAMESPACE_END

namespace tarvona {

class Calendar {
public:
    struct Components {
        int year = 0, month = 0, day = 0;       // month 1...12, day of month 1...31
        int hour = 0, minute = 0, second = 0;   // local wall clock
        int weekday = 0;                        // 1 = Sunday ... 7 = Saturday
    };

    // A Gregorian calendar in `zoneId` (an IANA name such as "Europe/Berlin"; an unknown name
    // behaves as UTC) formatting for `localeId` (such as "en_US", "de_DE").
    Calendar(std::string_view zoneId, std::string_view localeId);

    // The system's zone and locale (TZ and the locale environment, as ICU reads them).
    [[nodiscard]] static Calendar current();
    // UTC with the "en_US_POSIX" locale: for fixed, machine-readable work.
    [[nodiscard]] static Calendar utc();

    [[nodiscard]] const std::string& zoneId() const { return zoneId_; }
    [[nodiscard]] const std::string& localeId() const { return localeId_; }

    [[nodiscard]] Components components(Date d) const;
    [[nodiscard]] int weekday(Date d) const { return components(d).weekday; }
    [[nodiscard]] int hour(Date d) const { return components(d).hour; }

    // Local midnight at the start of the day containing d (or the first moment of that day
    // where midnight does not exist).
    [[nodiscard]] Date startOfDay(Date d) const;
    // Calendar-day addition keeping the wall-clock time (across a DST change the distance is
    // 23 or 25 hours).
    [[nodiscard]] Date addingDays(Date d, int days) const;
    // The given wall-clock time on d's day. A time inside a daylight-saving gap gives the next
    // existing time; a time that occurs twice gives the first occurrence.
    [[nodiscard]] Date settingTime(Date d, int hour, int minute, int second = 0) const;
    // The moment of the given local date and time, with the same gap and repeat rules.
    [[nodiscard]] Date date(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) const;

    // Formats with an ICU date pattern ("h a", "EEE h a", "HH:mm") in this locale and zone.
    [[nodiscard]] std::string format(Date d, std::string_view pattern) const;
    // Formats with the locale's best pattern for a skeleton ("jmm" = the locale's short time).
    [[nodiscard]] std::string formatSkeleton(Date d, std::string_view skeleton) const;
    // The locale's best pattern for a skeleton ("j" gives "h a" in en_US and "HH" in de_DE).
    [[nodiscard]] std::string bestPattern(std::string_view skeleton) const;

private:
    std::unique_ptr<icu::Calendar> clone() const;
    struct Formatters;
    std::string zoneId_;
    std::string localeId_;
    std::shared_ptr<const icu::Calendar> prototype_;
    std::shared_ptr<Formatters> formatters_;
};

} // namespace tarvona
