/*
 * Writes dates through ICU, using process-wide caches behind one mutex. Formatters holds
 * SimpleDateFormat objects keyed by (locale, pattern), pattern generators keyed by locale, and
 * resolved best patterns keyed by (locale, skeleton). When a map reaches kMaxCached it is cleared
 * whole. formatDateSkeleton first resolves the skeleton to a pattern, then formats; the two calls
 * take the lock separately. formatDate puts the calendar's UTC offset on the cached formatter on
 * every call.
 */
#include "Foundation/Localized/DateText.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include <unicode/dtptngen.h>
#include <unicode/simpletz.h>
#include <unicode/smpdtfmt.h>

namespace tarvona {
namespace {

// Date gives seconds; ICU takes milliseconds.
constexpr double kMillis = 1000.0;
// Programs use a few dozen (locale, pattern) pairs; more than this means something loops over
// outside text, and the cache starts over instead of growing.
constexpr size_t kMaxCached = 256;

std::string toUtf8(const icu::UnicodeString& s)
{
    std::string out;
    s.toUTF8String(out);
    return out;
}

icu::UnicodeString fromUtf8(std::string_view s)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

// Building an ICU formatter or pattern generator costs tens of microseconds; texts ask for the
// same few patterns again and again.
struct Formatters {
    std::mutex lock;
    std::map<std::pair<std::string, std::string>, std::unique_ptr<icu::SimpleDateFormat>, std::less<>> formats;
    std::map<std::string, std::unique_ptr<icu::DateTimePatternGenerator>, std::less<>> generators;
    std::map<std::pair<std::string, std::string>, std::string, std::less<>> bestPatterns;
};

Formatters& formatters()
{
    static Formatters f;
    return f;
}

} // namespace

std::string formatDate(const Calendar& calendar, Date d, std::string_view pattern)
{
    const double millis = d.sinceUnix() * kMillis;
    // The offset is taken for the moment d itself, so a daylight-saving change between two dates
    // shows in the written time.
    const int32_t offsetMillis = calendar.secondsFromUTC(d) * 1000;
    Formatters& f = formatters();
    // The lock is held through formatting because the shared formatter's zone is replaced and then
    // used on each call.
    std::lock_guard guard(f.lock);
    auto key = std::make_pair(calendar.localeId(), std::string(pattern));
    auto it = f.formats.find(key);
    if (it == f.formats.end()) {
        UErrorCode status = U_ZERO_ERROR;
        auto fmt = std::make_unique<icu::SimpleDateFormat>(fromUtf8(pattern), icu::Locale(calendar.localeId().c_str()), status);
        // A rejected pattern is not cached, so it is retried on every call and returns an empty
        // text.
        if (U_FAILURE(status)) return {};
        // The map is cleared before the insert, so the new formatter survives and the iterator
        // from emplace stays valid.
        if (f.formats.size() >= kMaxCached) f.formats.clear();
        it = f.formats.emplace(std::move(key), std::move(fmt)).first;
    }
    // The formatter takes ownership of the released zone and drops the previous call's one. It is
    // a fixed-offset zone, for example 7200000 ms for UTC+2.
    it->second->adoptTimeZone(std::make_unique<icu::SimpleTimeZone>(offsetMillis, icu::UnicodeString(u"Local")).release());
    icu::UnicodeString out;
    it->second->format(millis, out);
    return toUtf8(out);
}

std::string bestDatePattern(const Calendar& calendar, std::string_view skeleton)
{
    Formatters& f = formatters();
    std::lock_guard guard(f.lock);
    auto key = std::make_pair(calendar.localeId(), std::string(skeleton));
    if (auto it = f.bestPatterns.find(key); it != f.bestPatterns.end()) return it->second;
    auto gen = f.generators.find(calendar.localeId());
    if (gen == f.generators.end()) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::DateTimePatternGenerator> g(
            icu::DateTimePatternGenerator::createInstance(icu::Locale(calendar.localeId().c_str()), status));
        // A failed generator is cached as null, so that locale is not retried; the check below
        // then returns the skeleton.
        if (U_FAILURE(status)) g.reset();
        if (f.generators.size() >= kMaxCached) f.generators.clear();
        gen = f.generators.emplace(calendar.localeId(), std::move(g)).first;
    }
    if (!gen->second) return std::string(skeleton);
    UErrorCode status = U_ZERO_ERROR;
    const auto pattern = gen->second->getBestPattern(fromUtf8(skeleton), status);
    std::string result = U_FAILURE(status) ? std::string(skeleton) : toUtf8(pattern);
    // The fallback skeleton is cached as well, so a failing lookup is not repeated.
    if (f.bestPatterns.size() >= kMaxCached) f.bestPatterns.clear();
    f.bestPatterns.emplace(std::move(key), result);
    return result;
}

std::string formatDateSkeleton(const Calendar& calendar, Date d, std::string_view skeleton)
{
    return formatDate(calendar, d, bestDatePattern(calendar, skeleton));
}

} // namespace tarvona
