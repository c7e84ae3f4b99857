// Day numbers of the proleptic Gregorian calendar: days since 1970-01-01, to and from a civil
// date, and the weekday. Pure integer arithmetic, exact for every 64-bit day number a caller can
// form from a Date; thread-safe.
#pragma once

#include <cstdint>

namespace tarvona::days {

struct Civil {
    int64_t year = 1970;
    int month = 1; // 1...12
    int day = 1;   // 1...31
};

[[nodiscard]] constexpr int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 of a date; a day past the month's end counts on into the next month.
[[nodiscard]] constexpr int64_t fromCivil(int64_t year, int month, int64_t day)
{
    // Years counted from March, so that the leap day ends the year; eras of 400 years repeat.
    const int64_t y = year - (month <= 2 ? 1 : 0);
    const int64_t era = floorDiv(y, 400);
    const int64_t yearOfEra = y - era * 400;
    const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

[[nodiscard]] constexpr Civil toCivil(int64_t days)
{
    const int64_t z = days + 719468;
    const int64_t era = floorDiv(z, 146097);
    const int64_t dayOfEra = z - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t mp = (5 * dayOfYear + 2) / 153;
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1)};
}

// 0 = Sunday ... 6 = Saturday (1970-01-01 was a Thursday).
[[nodiscard]] constexpr int weekday0(int64_t days) { return static_cast<int>(((days % 7) + 7 + 4) % 7); }

} // namespace tarvona::days
