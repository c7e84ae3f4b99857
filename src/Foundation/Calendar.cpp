#include "Foundation/Calendar.h"

#include <cmath>
#include <map>
#include <mutex>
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

// Building an ICU formatter or pattern generator costs tens of microseconds; texts ask for the
// same few patterns again and again.
struct Calendar::Formatters {
    std::mutex lock;
    std::unique_ptr<icu::DateTimePatternGenerator> generator;
    bool generatorFailed = false;
    std::map<std::string, std::string, std::less<>> bestPatterns;
    std::map<std::string, std::unique_ptr<icu::SimpleDateFormat>, std::less<>> formats;
};

Calendar::Calendar(std::string_view zoneId, std::string_view localeId)
    : zoneId_(zoneId), localeId_(localeId), formatters_(std::make_shared<Formatters>())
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
    std::lock_guard guard(formatters_->lock);
    auto it = formatters_->formats.find(pattern);
    if (it == formatters_->formats.end()) {
        UErrorCode status = U_ZERO_ERROR;
        auto fmt = std::make_unique<icu::SimpleDateFormat>(
            icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size()))),
            icu::Locale(localeId_.c_str()), status);
        if (U_FAILURE(status)) return {};
        fmt->adoptCalendar(clone().release());
        it = formatters_->formats.emplace(std::string(pattern), std::move(fmt)).first;
    }
    icu::UnicodeString out;
    it->second->format(toUDate(d), out);
    return toUtf8(out);
}

std::string Calendar::bestPattern(std::string_view skeleton) const
{
    std::lock_guard guard(formatters_->lock);
    if (auto it = formatters_->bestPatterns.find(skeleton); it != formatters_->bestPatterns.end()) return it->second;
    UErrorCode status = U_ZERO_ERROR;
    if (!formatters_->generator && !formatters_->generatorFailed) {
        formatters_->generator.reset(icu::DateTimePatternGenerator::createInstance(icu::Locale(localeId_.c_str()), status));
        formatters_->generatorFailed = U_FAILURE(status) || !formatters_->generator;
    }
    if (formatters_->generatorFailed) return std::string(skeleton);
    const auto pattern = formatters_->generator->getBestPattern(
        icu::UnicodeString::fromUTF8(icu::StringPiece(skeleton.data(), static_cast<int32_t>(skeleton.size()))), status);
    std::string result = U_FAILURE(status) ? std::string(skeleton) : toUtf8(pattern);
    formatters_->bestPatterns.emplace(std::string(skeleton), result);
    return result;
}

std::string Calendar::formatSkeleton(Date d, std::string_view skeleton) const
{
    return format(d, bestPattern(skeleton));
}

} // namespace tarvona
