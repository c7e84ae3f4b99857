// The time of day as the locale writes it, without a date ("14:05", "2:05 PM"), for programs
// that do not load ICU (the daemon): whether the locale counts hours to 12 or 24 and its AM/PM
// words come from the C library's locale data (LC_TIME of the calendar's locale in UTF-8);
// where that locale is not installed, the C locale's 24-hour clock.
//
// `clockStyle` reads the C library's locale files (newlocale, no process-wide state changed);
// `shortTime(hour, minute, style)` is pure. Thread-safe; nothing fails.
#pragma once

#include <string>
#include <string_view>

#include "Foundation/Calendar.h"
#include "Foundation/Date.h"

namespace tarvona {

struct ClockStyle {
    bool twelveHour = false;
    std::string am = "AM", pm = "PM";
    bool operator==(const ClockStyle&) const = default;
};

// The clock of `localeId` ("en_US", "de_DE"; "en_US_POSIX" is the C locale).
[[nodiscard]] ClockStyle clockStyle(std::string_view localeId);

// "14:05" on a 24-hour clock; "2:05 PM", "12:00 AM" on a 12-hour one.
[[nodiscard]] std::string shortTime(int hour, int minute, const ClockStyle& style);

// The wall-clock time of d in the calendar's zone, written in the calendar locale's style.
[[nodiscard]] std::string shortTime(const Calendar& calendar, Date d);

} // namespace tarvona
