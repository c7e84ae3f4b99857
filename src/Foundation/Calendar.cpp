#include "Foundation/Calendar.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

#include "Foundation/CalendarDays.h"
#include "Foundation/CalendarZone.h"
#include "Foundation/FileRead.h"

namespace tarvona {
namespace {

constexpr int64_t kDay = 86400;
constexpr std::string_view kZoneFolder = "/usr/share/zoneinfo/";
// Real zone files are a few kilobytes; anything far larger is not one.
constexpr size_t kMaxZoneFile = 256 * 1024;
// About three million years either side of 1970: every Date a caller can mean, and far inside
// what 64-bit seconds and the day arithmetic can hold.
constexpr double kSecondsLimit = 1e14;

int64_t wholeSeconds(double s)
{
    if (std::isnan(s)) return 0;
    return static_cast<int64_t>(std::floor(std::clamp(s, -kSecondsLimit, kSecondsLimit)));
}

// A name inside the zone folder: no way out of it, nothing but the characters zone names use.
bool isZoneName(std::string_view id)
{
    if (id.empty() || id.size() > 255 || id.front() == '/' || id.back() == '/') return false;
    for (char c : id)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '_' ||
              c == '-' || c == '+' || c == '.'))
            return false;
    size_t from = 0;
    while (from <= id.size()) {
        const size_t to = std::min(id.find('/', from), id.size());
        const std::string_view part = id.substr(from, to - from);
        if (part.empty() || part == "." || part == "..") return false;
        from = to + 1;
    }
    return true;
}

// An absolute path to a zone file (TZ may name one): no parent steps.
bool isZonePath(std::string_view id)
{
    return !id.empty() && id.front() == '/' && id.size() <= 4096 && id.find("/../") == std::string_view::npos &&
           !id.ends_with("/..");
}

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t modifiedSeconds = 0, modifiedNanoseconds = 0;
    bool operator==(const FileIdentity&) const = default;
};

// Zones read from files, kept while the file stays the same one: a tzdata update is seen by
// the next calendar made, without rereading files for every calendar.
class ZoneCache {
public:
    std::shared_ptr<const CalendarZone> zone(const std::string& path)
    {
        struct stat st{};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
        const FileIdentity id{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
        {
            std::lock_guard guard(lock_);
            if (auto it = zones_.find(path); it != zones_.end() && it->second.identity == id) return it->second.zone;
        }
        const auto bytes = readFileBounded(path, kMaxZoneFile);
        if (!bytes) return nullptr;
        auto parsed = CalendarZone::fromTzif(*bytes);
        if (!parsed) return nullptr;
        auto zone = std::make_shared<const CalendarZone>(std::move(*parsed));
        std::lock_guard guard(lock_);
        // A process asks for a handful of zones; a caller looping over names cannot grow this.
        if (zones_.size() >= 64) zones_.clear();
        zones_[path] = Entry{id, zone};
        return zone;
    }

private:
    struct Entry {
        FileIdentity identity;
        std::shared_ptr<const CalendarZone> zone;
    };
    std::mutex lock_;
    std::map<std::string, Entry, std::less<>> zones_;
};

std::shared_ptr<const CalendarZone> utcZone()
{
    static const auto zone = std::make_shared<const CalendarZone>(CalendarZone::fixed(0));
    return zone;
}

std::shared_ptr<const CalendarZone> loadZone(std::string_view id)
{
    if (id.empty() || id == "UTC") return utcZone();
    static ZoneCache cache;
    std::shared_ptr<const CalendarZone> zone;
    if (isZoneName(id)) zone = cache.zone(std::string(kZoneFolder) + std::string(id));
    else if (isZonePath(id)) zone = cache.zone(std::string(id));
    if (zone) return zone;
    if (auto rule = CalendarZone::parseRule(id)) return std::make_shared<const CalendarZone>(CalendarZone::fromRule(*rule));
    return utcZone();
}

} // namespace

Calendar::Calendar(std::string_view zoneId, std::string_view localeId)
    : zoneId_(zoneId), localeId_(localeId), zone_(loadZone(zoneId))
{
}

Calendar Calendar::current()
{
    std::optional<std::string> target;
    char buffer[4096];
    if (const ssize_t n = ::readlink("/etc/localtime", buffer, sizeof buffer); n > 0 && static_cast<size_t>(n) < sizeof buffer)
        target = std::string(buffer, static_cast<size_t>(n));
    const bool exists = ::access("/etc/localtime", R_OK) == 0;
    return Calendar(calendar_environment::zoneId(std::getenv("TZ"), target, exists),
                    calendar_environment::localeId(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG")));
}

Calendar Calendar::utc() { return Calendar("UTC", "en_US_POSIX"); }

int Calendar::secondsFromUTC(Date d) const { return zone_->offsetAt(wholeSeconds(d.sinceUnix())); }

Calendar::Components Calendar::components(Date d) const
{
    const int64_t t = wholeSeconds(d.sinceUnix());
    const int64_t local = t + zone_->offsetAt(t);
    const int64_t day = days::floorDiv(local, kDay);
    const int64_t second = local - day * kDay;
    const days::Civil civil = days::toCivil(day);
    Components c;
    c.year = static_cast<int>(civil.year);
    c.month = civil.month;
    c.day = civil.day;
    c.hour = static_cast<int>(second / 3600);
    c.minute = static_cast<int>(second / 60 % 60);
    c.second = static_cast<int>(second % 60);
    c.weekday = days::weekday0(day) + 1;
    return c;
}

Date Calendar::startOfDay(Date d) const
{
    const auto c = components(d);
    return date(c.year, c.month, c.day, 0, 0, 0);
}

Date Calendar::addingDays(Date d, int days) const
{
    if (days == 0) return d;
    const double s = d.sinceUnix();
    if (!std::isfinite(s)) return d;
    const int64_t t = wholeSeconds(s);
    const double fraction = std::clamp(s, -kSecondsLimit, kSecondsLimit) - static_cast<double>(t);
    const int64_t wall = t + zone_->offsetAt(t) + int64_t{days} * kDay;
    // Whole days of elapsed time land on the same wall time unless a change lies between; where
    // that wall time then occurs twice, this keeps the occurrence with d's own offset.
    const int64_t elapsed = t + int64_t{days} * kDay;
    const int64_t moment = elapsed + zone_->offsetAt(elapsed) == wall ? elapsed : zone_->moment(wall);
    return Date::fromUnix(static_cast<double>(moment) + fraction);
}

Date Calendar::settingTime(Date d, int hour, int minute, int second) const
{
    const auto c = components(d);
    return date(c.year, c.month, c.day, hour, minute, second);
}

Date Calendar::date(int year, int month, int day, int hour, int minute, int second) const
{
    const int64_t months = int64_t{month} - 1;
    const int64_t y = int64_t{year} + days::floorDiv(months, 12);
    const int m = static_cast<int>(months - days::floorDiv(months, 12) * 12) + 1;
    const int64_t wall = (days::fromCivil(y, m, 1) + int64_t{day} - 1) * kDay + int64_t{hour} * 3600 +
                         int64_t{minute} * 60 + second;
    return Date::fromUnix(static_cast<double>(zone_->moment(wall)));
}

namespace calendar_environment {

std::string zoneId(const char* tz, const std::optional<std::string>& localtimeTarget, bool localtimeExists)
{
    if (tz) {
        std::string_view v(tz);
        if (v.starts_with(':')) v.remove_prefix(1);
        if (v.empty()) return "UTC"; // the C library's reading of an empty TZ
        if (v.starts_with(kZoneFolder)) v.remove_prefix(kZoneFolder.size());
        return std::string(v);
    }
    if (localtimeTarget) {
        constexpr std::string_view marker = "zoneinfo/";
        if (const size_t at = localtimeTarget->rfind(marker); at != std::string::npos && at + marker.size() < localtimeTarget->size())
            return localtimeTarget->substr(at + marker.size());
    }
    return localtimeExists ? "/etc/localtime" : "UTC";
}

std::string localeId(const char* lcAll, const char* lcMessages, const char* lang)
{
    std::string_view v;
    for (const char* candidate : {lcAll, lcMessages, lang})
        if (candidate && *candidate) {
            v = candidate;
            break;
        }
    v = v.substr(0, v.find_first_of(".@"));
    if (v.empty() || v == "C" || v == "POSIX") return "en_US_POSIX";
    return std::string(v);
}

} // namespace calendar_environment

} // namespace tarvona
