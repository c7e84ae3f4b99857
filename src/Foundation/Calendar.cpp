#include "Foundation/Calendar.h"

#include <cmath>
#include <stdexcept>

#include <unicode/calendar.h>
#include <unicode/dtptngen.h>
#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

namespace tarvona {
namespace {

constexpr double kMillis = 1000.0;

UDate toUDate(Date d) { return d.sinceUnix() * kMillis; }
Date fromUDate(UDate u) { return Date::fromUnix(u / kMillis); }

std::string toUtf8(const icu::UnicodeString& s)
{
    std::string out;
    s.toUTF8String(out);
    return out;
}

std::shared_ptr<const icu::Calendar> makePrototype(icu::TimeZone* zone, const icu::Locale& locale)
{
    UErrorCode status = U_ZERO_ERROR;
    auto cal = std::make_unique<icu::GregorianCalendar>(zone, locale, status); // adopts zone
    if (U_FAILURE(status)) {
        status = U_ZERO_ERROR;
        cal = std::make_unique<icu::GregorianCalendar>(icu::TimeZone::getGMT()->clone(), locale, status);
    }
    if (U_FAILURE(status)) throw std::runtime_error("ICU calendar unavailable");
    if (U_FAILURE(status)) throw std::runtime_error("ICU calendar unavailable");
    cal->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
    cal->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
    cal->setFirstDayOfWeek(UCAL_SUNDAY);
    return std::shared_ptr<const icu::Calendar>(std::move(cal));
}

} // namespace

Calendar::Calendar(std::string_view zoneId, std::string_view localeId)
    : zoneId_(zoneId), localeId_(localeId)
{
    icu::TimeZone* zone = icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(
        icu::StringPiece(zoneId.data(), static_cast<int32_t>(zoneId.size()))));
    prototype_ = makePrototype(zone, icu::Locale(std::string(localeId).c_str()));
}

Calendar Calendar::current()
{
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
    icu::UnicodeString id;
    zone->getID(id);
    return Calendar(toUtf8(id), icu::Locale::getDefault().getName());
}

Calendar Calendar::utc() { return Calendar("UTC", "en_US_POSIX"); }

std::unique_ptr<icu::Calendar> Calendar::clone() const
{
    return std::unique_ptr<icu::Calendar>(prototype_->clone());
}

Calendar::Components Calendar::components(Date d) const
{
    auto cal = clone();
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(toUDate(d), status);
    Components c;
    c.year = cal->get(UCAL_EXTENDED_YEAR, status);
    c.month = cal->get(UCAL_MONTH, status) + 1;
    c.day = cal->get(UCAL_DATE, status);
    c.hour = cal->get(UCAL_HOUR_OF_DAY, status);
    c.minute = cal->get(UCAL_MINUTE, status);
    c.second = cal->get(UCAL_SECOND, status);
    c.weekday = cal->get(UCAL_DAY_OF_WEEK, status);
    return c;
}

Date Calendar::startOfDay(Date d) const
{
    const auto c = components(d);
    return date(c.year, c.month, c.day, 0, 0, 0);
}

Date Calendar::addingDays(Date d, int days) const
{
    auto cal = clone();
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(toUDate(d), status);
    cal->add(UCAL_DATE, days, status);
    const UDate u = cal->getTime(status);
    return U_SUCCESS(status) ? fromUDate(u) : d + days * 86400.0;
}

Date Calendar::settingTime(Date d, int hour, int minute, int second) const
{
    const auto c = components(d);
    return date(c.year, c.month, c.day, hour, minute, second);
}

Date Calendar::date(int year, int month, int day, int hour, int minute, int second) const
{
    auto cal = clone();
    cal->clear();
    cal->set(UCAL_EXTENDED_YEAR, year);
    cal->set(UCAL_MONTH, month - 1);
    cal->set(UCAL_DATE, day);
    cal->set(UCAL_HOUR_OF_DAY, hour);
    cal->set(UCAL_MINUTE, minute);
    cal->set(UCAL_SECOND, second);
    UErrorCode status = U_ZERO_ERROR;
    const UDate u = cal->getTime(status);
    return fromUDate(u);
}

std::string Calendar::format(Date d, std::string_view pattern) const
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale(localeId_.c_str());
    icu::SimpleDateFormat fmt(icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(),
                                  static_cast<int32_t>(pattern.size()))), locale, status);
    if (U_FAILURE(status)) return {};
    fmt.adoptCalendar(clone().release());
    icu::UnicodeString out;
    fmt.format(toUDate(d), out);
    return toUtf8(out);
}

std::string Calendar::bestPattern(std::string_view skeleton) const
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> gen(
        icu::DateTimePatternGenerator::createInstance(icu::Locale(localeId_.c_str()), status));
    if (U_FAILURE(status)) return std::string(skeleton);
    const auto pattern = gen->getBestPattern(icu::UnicodeString::fromUTF8(icu::StringPiece(
        skeleton.data(), static_cast<int32_t>(skeleton.size()))), status);
    return U_FAILURE(status) ? std::string(skeleton) : toUtf8(pattern);
}

std::string Calendar::formatSkeleton(Date d, std::string_view skeleton) const
{
    return format(d, bestPattern(skeleton));
}

} // namespace tarvona
