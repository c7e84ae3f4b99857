/*
 * Derives a locale's time-of-day style from the C library's LC_TIME data and writes hours and
 * minutes in that style. clockStyle loads the locale through a LocaleHandle and reads its time
 * format and AM/PM words. shortTime then formats with that style. The Calendar overload takes the
 * wall clock from the calendar's zone and recomputes the style from the locale files on every
 * call.
 */
#include "Foundation/CalendarClock.h"

#include <langinfo.h>
#include <locale.h>

#include "Foundation/Format.h"

namespace tarvona {
namespace {

// A C library locale object, freed with its owner.
class LocaleHandle {
public:
    explicit LocaleHandle(const std::string& name) : handle_(::newlocale(LC_TIME_MASK, name.c_str(), locale_t{})) {}
    ~LocaleHandle()
    {
        if (handle_) ::freelocale(handle_);
    }
    LocaleHandle(const LocaleHandle&) = delete;
    LocaleHandle& operator=(const LocaleHandle&) = delete;
    [[nodiscard]] locale_t get() const { return handle_; }

private:
    locale_t handle_;
};

} // namespace

ClockStyle clockStyle(std::string_view localeId)
{
    ClockStyle style;
    // An empty id, the POSIX id or an overlong id keeps the default: a 24-hour clock with "AM" and
    // "PM".
    if (localeId.empty() || localeId == "en_US_POSIX" || localeId.size() > 64) return style;
    // Only UTF-8 forms: the words are inserted into UTF-8 texts.
    for (const char* codeset : {".UTF-8", ".utf8"}) {
        // The first codeset spelling that loads decides the style; if neither loads, the default
        // is returned.
        const LocaleHandle locale(std::string(localeId) + codeset);
        if (!locale.get()) continue;
        const std::string_view timeFormat = ::nl_langinfo_l(T_FMT, locale.get());
        style.twelveHour = timeFormat.find("%I") != std::string_view::npos || timeFormat.find("%l") != std::string_view::npos ||
                           timeFormat.find("%r") != std::string_view::npos;
        const std::string am = ::nl_langinfo_l(AM_STR, locale.get());
        const std::string pm = ::nl_langinfo_l(PM_STR, locale.get());
        // The words are replaced only as a pair, so a locale with one empty or oversized word
        // keeps both defaults.
        if (!am.empty() && !pm.empty() && am.size() <= 32 && pm.size() <= 32) {
            style.am = am;
            style.pm = pm;
        }
        return style;
    }
    return style;
}

std::string shortTime(int hour, int minute, const ClockStyle& style)
{
    if (!style.twelveHour) return format("%02d:%02d", hour, minute);
    // Hour 0 maps to 12 AM, 12 to 12 PM and 14 to 2 PM, so 14:05 becomes "2:05 " plus the pm word.
    const int h = hour % 12 == 0 ? 12 : hour % 12;
    return format("%d:%02d ", h, minute) + (hour < 12 ? style.am : style.pm);
}

std::string shortTime(const Calendar& calendar, Date d)
{
    const auto c = calendar.components(d);
    return shortTime(c.hour, c.minute, clockStyle(calendar.localeId()));
}

} // namespace tarvona
