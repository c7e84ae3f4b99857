// Dates and times written for people in the calendar's locale, through ICU: date patterns
// ("h a", "EEE d MMM") and the locale's best pattern for a skeleton ("jmm" is the locale's short
// time: "3:30 PM" in en_US, "15:30" in de_DE).
//
// The wall-clock fields are the Calendar's own (the system's time-zone database): ICU is handed
// the calendar's UTC offset at that moment, so a written time always agrees with the calendar's
// arithmetic. Patterns here never print a zone name.
//
// This module is ICU's only door for dates; the views, the analytics and the widget link it,
// the daemon and the recorder do not. Formatters are built once per locale and pattern and kept
// for the process (bounded), used under a lock: thread-safe. Nothing fails: a pattern ICU
// rejects gives an empty text, a locale without pattern data gives the skeleton itself.
#pragma once

#include <string>
#include <string_view>

#include "Foundation/Calendar.h"
#include "Foundation/Date.h"

namespace tarvona {

[[nodiscard]] std::string formatDate(const Calendar& calendar, Date d, std::string_view pattern);
// The locale's best pattern for a skeleton ("j" gives "h a" in en_US and "HH" in de_DE).
[[nodiscard]] std::string bestDatePattern(const Calendar& calendar, std::string_view skeleton);
// formatDate with the locale's best pattern for the skeleton.
[[nodiscard]] std::string formatDateSkeleton(const Calendar& calendar, Date d, std::string_view skeleton);

} // namespace tarvona
