/*
 * Builds and queries the UTC-offset timelines behind Calendar. A zone is a fixed offset, a POSIX
 * TZ rule, or a TZif file's transition table optionally followed by its footer rule for times past
 * the table. parseRule reads rule text through RuleText. fromTzif validates headers and data
 * through Bytes and Header, then parses the footer with parseRule. offsetAt answers from the table
 * and hands over to the rule after the last transition. nextChange finds where the offset really
 * differs, and moment inverts a wall time to UTC by walking those stretches.
 */
#include "Foundation/CalendarZone.h"

#include <algorithm>
#include <array>

#include "Foundation/CalendarDays.h"

namespace tarvona {

std::string_view description(ZoneError error)
{
    switch (error) {
    case ZoneError::notTzif: return "not a time zone file";
    case ZoneError::truncated: return "time zone file is truncated";
    case ZoneError::badCounts: return "time zone file has impossible counts";
    case ZoneError::badData: return "time zone file holds invalid data";
    case ZoneError::badFooter: return "time zone file has an invalid rule";
    }
    return "time zone file is unusable";
}

namespace {

constexpr int64_t kDay = 86400;
// RFC 8536: a UTC offset lies within ±25:59:59; anything else is not a clock on this planet.
constexpr int32_t kMaxOffset = 93599;

using Rule = CalendarZone::Rule;

// ---- POSIX TZ rules ----

struct RuleText {
    std::string_view s;
    size_t pos = 0;

    [[nodiscard]] bool done() const { return pos >= s.size(); }
    [[nodiscard]] char peek() const { return done() ? '\0' : s[pos]; }
    bool eat(char c)
    {
        if (peek() != c) return false;
        ++pos;
        return true;
    }
    // Needs at least one digit and fails as soon as the value passes max, so long digit runs
    // cannot overflow. "13" with max 12 fails.
    std::optional<int> number(int max)
    {
        const size_t start = pos;
        int v = 0;
        while (!done() && s[pos] >= '0' && s[pos] <= '9') {
            v = v * 10 + (s[pos] - '0');
            if (v > max) return std::nullopt;
            ++pos;
        }
        if (pos == start) return std::nullopt;
        return v;
    }
    // A zone abbreviation: three or more letters, or <...> of letters, digits and signs.
    bool name()
    {
        size_t n = 0;
        // The quoted form allows digits and signs, so "<+03>" has three characters and passes. The
        // plain form takes letters only and stops where the offset begins.
        if (eat('<')) {
            while (!done() && s[pos] != '>') {
                const char c = s[pos];
                if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-'))
                    return false;
                ++pos, ++n;
            }
            return eat('>') && n >= 3;
        }
        while (!done() && ((s[pos] >= 'A' && s[pos] <= 'Z') || (s[pos] >= 'a' && s[pos] <= 'z'))) ++pos, ++n;
        return n >= 3;
    }
    // [+-]hh[:mm[:ss]] with hh at most maxHours; seconds, signed as written.
    std::optional<int32_t> clock(int maxHours)
    {
        // No sign, or "+", means positive: "-1" gives -3600 and "5:30" gives 19800.
        int sign = 1;
        if (eat('-')) sign = -1;
        else (void)eat('+');
        const auto h = number(maxHours);
        if (!h) return std::nullopt;
        int32_t v = *h * 3600;
        if (eat(':')) {
            const auto m = number(59);
            if (!m) return std::nullopt;
            v += *m * 60;
            if (eat(':')) {
                const auto sec = number(59);
                if (!sec) return std::nullopt;
                v += *sec;
            }
        }
        return sign * v;
    }
    std::optional<Rule::When> when()
    {
        Rule::When w;
        // J counts 1...365 and never names February 29. A bare number counts 0...365 and does. M
        // takes month.week.weekday, with weekday 0 meaning Sunday.
        if (eat('J')) {
            const auto n = number(365);
            if (!n || *n < 1) return std::nullopt;
            w.kind = Rule::DateKind::julianNoLeap;
            w.day = *n;
        } else if (eat('M')) {
            const auto m = number(12);
            if (!m || *m < 1 || !eat('.')) return std::nullopt;
            const auto week = number(5);
            if (!week || *week < 1 || !eat('.')) return std::nullopt;
            const auto d = number(6);
            if (!d) return std::nullopt;
            w.kind = Rule::DateKind::monthWeekDay;
            w.month = *m;
            w.week = *week;
            w.day = *d;
        } else {
            const auto n = number(365);
            if (!n) return std::nullopt;
            w.kind = Rule::DateKind::zeroBased;
            w.day = *n;
        }
        // The time may be signed and reach 167 hours: "M10.5.0/3" gives 10800 seconds.
        if (eat('/')) {
            const auto t = clock(167);
            if (!t) return std::nullopt;
            w.time = *t;
        }
        return w;
    }
};

bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Days since 1970 of a rule's date in year y.
int64_t ruleDay(const Rule::When& w, int64_t y)
{
    const int64_t jan1 = days::fromCivil(y, 1, 1);
    switch (w.kind) {
    // In a leap year, J60 and later skip February 29, so J60 is March 1 in both 2023 and 2024.
    case Rule::DateKind::julianNoLeap: return jan1 + w.day - 1 + ((isLeap(y) && w.day >= 60) ? 1 : 0);
    case Rule::DateKind::zeroBased: return jan1 + w.day;
    case Rule::DateKind::monthWeekDay: {
        const int64_t first = days::fromCivil(y, w.month, 1);
        const int64_t next = w.month == 12 ? days::fromCivil(y + 1, 1, 1) : days::fromCivil(y, w.month + 1, 1);
        // Takes the month's first matching weekday and adds whole weeks. For M3.5.0 in 2024, March
        // 1 is a Friday (5), so (0 - 5 + 7) % 7 = 2 gives March 3, and 28 more days give March 31,
        // still before April 1. In a month with only four such weekdays, week 5 overshoots and the
        // loop steps back.
        int64_t d = first + (w.day - days::weekday0(first) + 7) % 7 + 7 * (w.week - 1);
        while (d >= next) d -= 7; // week 5: the last such weekday of the month
        return d;
    }
    }
    return jan1;
}

struct YearChanges {
    int64_t start, end; // daylight time begins, ends
};

YearChanges changesIn(const Rule& r, int64_t y)
{
    // The start time is written in standard time and the end time in daylight time, so each
    // subtracts its own offset to give UTC seconds. Callers reach this only when daylight is set.
    return {ruleDay(r.start, y) * kDay + r.start.time - r.standard, ruleDay(r.end, y) * kDay + r.end.time - *r.daylight};
}

int64_t yearOf(const Rule& r, int64_t t) { return days::toCivil(days::floorDiv(t + r.standard, kDay)).year; }

int32_t ruleOffset(const Rule& r, int64_t t)
{
    if (!r.daylight) return r.standard;
    const auto [start, end] = changesIn(r, yearOf(r, t));
    // When start comes before end in the year, daylight time lies between them. Otherwise daylight
    // time wraps the new year and standard time lies between end and start.
    const bool daylight = start < end ? (start <= t && t < end) : !(end <= t && t < start);
    return daylight ? *r.daylight : r.standard;
}

std::optional<int64_t> ruleNextChange(const Rule& r, int64_t t)
{
    if (!r.daylight) return std::nullopt;
    const int32_t now = ruleOffset(r, t);
    const int64_t y = yearOf(r, t);
    // The offset can only change where a year's rule starts or ends daylight time, or where the
    // year itself turns over; it is constant in between.
    std::array<int64_t, 12> candidates{};
    size_t n = 0;
    // Years y-1 to y+2 give twelve candidates, exactly filling the array. After sorting, the first
    // candidate after t whose offset differs from now is the answer.
    for (int64_t yy = y - 1; yy <= y + 2; ++yy) {
        const auto c = changesIn(r, yy);
        candidates[n++] = c.start;
        candidates[n++] = c.end;
        candidates[n++] = days::fromCivil(yy, 1, 1) * kDay - r.standard;
    }
    std::sort(candidates.begin(), candidates.end());
    for (int64_t c : candidates)
        if (c > t && ruleOffset(r, c) != now) return c;
    return std::nullopt;
}

// ---- TZif ----

struct Bytes {
    std::string_view b;
    size_t pos = 0;

    [[nodiscard]] size_t left() const { return b.size() - pos; }
    // Reads big-endian with no bounds check; header and fromTzif compare left() with the sizes
    // they will read before calling these.
    uint32_t u32()
    {
        const auto* p = reinterpret_cast<const unsigned char*>(b.data() + pos);
        pos += 4;
        return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
    }
    int64_t i64()
    {
        const uint64_t hi = u32();
        const uint64_t lo = u32();
        return static_cast<int64_t>((hi << 32) | lo);
    }
    uint8_t u8() { return static_cast<uint8_t>(b[pos++]); }
};

struct Header {
    char version = 0;
    uint32_t isut = 0, isstd = 0, leap = 0, time = 0, type = 0, chars = 0;

    // Bytes of the data block that follows, with times of `timeSize` bytes.
    [[nodiscard]] uint64_t blockSize(uint64_t timeSize) const
    {
        // For 3 transitions, 2 types, 8 abbreviation characters and 8-byte times this is 24 + 3 +
        // 12 + 8 = 47 bytes. Leap records add a time plus 4 bytes each, and indicators add one
        // byte each.
        return uint64_t{time} * timeSize + time + uint64_t{type} * 6 + chars + uint64_t{leap} * (timeSize + 4) + isstd + isut;
    }
};

std::expected<Header, ZoneError> header(Bytes& in)
{
    // The 44 bytes are the magic, the version, 15 reserved bytes and six counts. A short input at
    // offset 0 is no zone file at all; a short second header means the file was cut.
    if (in.left() < 44) return std::unexpected(in.pos == 0 ? ZoneError::notTzif : ZoneError::truncated);
    if (in.b.substr(in.pos, 4) != "TZif") return std::unexpected(ZoneError::notTzif);
    Header h;
    h.version = in.b[in.pos + 4];
    if (h.version != '\0' && (h.version < '2' || h.version > '4')) return std::unexpected(ZoneError::notTzif);
    in.pos += 20;
    h.isut = in.u32();
    h.isstd = in.u32();
    h.leap = in.u32();
    h.time = in.u32();
    h.type = in.u32();
    h.chars = in.u32();
    // Type indexes are single bytes; the indicator arrays are either absent or one per type.
    if (h.type == 0 || h.type > 256 || h.chars == 0 || (h.isut != 0 && h.isut != h.type) ||
        (h.isstd != 0 && h.isstd != h.type))
        return std::unexpected(ZoneError::badCounts);
    return h;
}

} // namespace

CalendarZone CalendarZone::fixed(int32_t offset)
{
    CalendarZone z;
    // Offsets are clamped into the allowed range, so 100000 becomes 93599.
    z.initial_ = std::clamp(offset, -kMaxOffset, kMaxOffset);
    return z;
}

std::optional<CalendarZone::Rule> CalendarZone::parseRule(std::string_view text)
{
    RuleText in{text};
    Rule r;
    if (!in.name()) return std::nullopt;
    const auto standard = in.clock(24);
    if (!standard) return std::nullopt;
    // POSIX counts west as positive, so the sign flips: "CET-1" gives 3600, one hour east of UTC.
    r.standard = -*standard;
    if (in.done()) return r;
    if (!in.name()) return std::nullopt;
    // A daylight name without its own offset means one hour ahead of standard time.
    r.daylight = r.standard + 3600;
    if (!in.done() && in.peek() != ',') {
        const auto daylight = in.clock(24);
        if (!daylight) return std::nullopt;
        r.daylight = -*daylight;
    }
    if (in.done()) {
        // No dates given: the C library's default, the United States' rule since 2007.
        r.start = {Rule::DateKind::monthWeekDay, 0, 3, 2, 7200};
        r.end = {Rule::DateKind::monthWeekDay, 0, 11, 1, 7200};
        return r;
    }
    if (!in.eat(',')) return std::nullopt;
    const auto start = in.when();
    if (!start || !in.eat(',')) return std::nullopt;
    const auto end = in.when();
    if (!end || !in.done()) return std::nullopt;
    r.start = *start;
    r.end = *end;
    return r;
}

CalendarZone CalendarZone::fromRule(const Rule& rule)
{
    CalendarZone z;
    z.initial_ = rule.standard;
    z.rule_ = rule;
    return z;
}

std::expected<CalendarZone, ZoneError> CalendarZone::fromTzif(std::string_view bytes)
{
    Bytes in{bytes};
    auto h = header(in);
    if (!h) return std::unexpected(h.error());
    uint64_t timeSize = 4;
    // Version 1 files have only 4-byte times and no footer.
    if (h->version != '\0') {
        // Version 2 and later repeat everything with 64-bit times after the first block: skip it.
        if (in.left() < h->blockSize(4)) return std::unexpected(ZoneError::truncated);
        in.pos += h->blockSize(4);
        h = header(in);
        // The first header already proved the input is TZif, so a bad magic here counts as bad
        // data.
        if (!h) return std::unexpected(h.error() == ZoneError::notTzif ? ZoneError::badData : h.error());
        timeSize = 8;
    }
    if (in.left() < h->blockSize(timeSize)) return std::unexpected(ZoneError::truncated);

    CalendarZone z;
    std::vector<int64_t> times(h->time);
    // 4-byte times are sign-extended through int32_t, so times before 1970 stay negative.
    for (auto& t : times) t = timeSize == 8 ? in.i64() : static_cast<int32_t>(in.u32());
    std::vector<uint8_t> typeOf(h->time);
    for (auto& i : typeOf) i = in.u8();
    std::vector<int32_t> offsets(h->type);
    for (auto& o : offsets) {
        o = static_cast<int32_t>(in.u32());
        const uint8_t isDst = in.u8();
        const uint8_t abbreviation = in.u8();
        // Each type record holds a 4-byte offset, a daylight flag of 0 or 1 and an abbreviation
        // index. All three are range-checked, although only the offset is kept.
        if (o < -kMaxOffset || o > kMaxOffset || isDst > 1 || abbreviation >= h->chars)
            return std::unexpected(ZoneError::badData);
    }
    for (size_t i = 0; i < times.size(); ++i) {
        // Times must strictly increase, which offsetAt's binary search depends on, and every type
        // index must name an existing type.
        if (typeOf[i] >= h->type || (i > 0 && times[i] <= times[i - 1])) return std::unexpected(ZoneError::badData);
    }
    in.pos += h->chars + uint64_t{h->leap} * (timeSize + 4) + h->isstd + h->isut;

    // The first type's offset applies before the first transition; offsets_ then runs parallel to
    // times_, one offset per transition.
    z.initial_ = offsets[0];
    z.times_ = std::move(times);
    z.offsets_.reserve(typeOf.size());
    for (uint8_t i : typeOf) z.offsets_.push_back(offsets[i]);

    if (h->version != '\0') {
        // The footer: a POSIX TZ rule between newlines, empty when there is none.
        if (!in.left() || in.b[in.pos] != '\n') return std::unexpected(ZoneError::badFooter);
        const size_t from = in.pos + 1;
        const size_t to = in.b.find('\n', from);
        if (to == std::string_view::npos) return std::unexpected(ZoneError::badFooter);
        const std::string_view text = in.b.substr(from, to - from);
        if (!text.empty()) {
            auto rule = parseRule(text);
            // Footer offsets are held to the same range as the type offsets.
            if (!rule || rule->standard < -kMaxOffset || rule->standard > kMaxOffset ||
                (rule->daylight && (*rule->daylight < -kMaxOffset || *rule->daylight > kMaxOffset)))
                return std::unexpected(ZoneError::badFooter);
            z.rule_ = *rule;
            if (z.times_.empty()) z.initial_ = rule->standard;
        }
    }
    return z;
}

int32_t CalendarZone::offsetAt(int64_t t) const
{
    if (times_.empty()) return rule_ ? ruleOffset(*rule_, t) : initial_;
    if (t < times_.front()) return initial_;
    // At and after the last transition, a footer rule takes over from the table.
    if (rule_ && t >= times_.back()) return ruleOffset(*rule_, t);
    // With times [100, 200], t = 150 gives upper_bound index 1 and so offsets_[0]; t = 200 gives
    // offsets_[1], because a transition applies from its own second.
    const auto i = std::upper_bound(times_.begin(), times_.end(), t) - times_.begin() - 1;
    return offsets_[static_cast<size_t>(i)];
}

std::optional<int64_t> CalendarZone::nextChange(int64_t t) const
{
    if (times_.empty()) return rule_ ? ruleNextChange(*rule_, t) : std::nullopt;
    const int32_t now = offsetAt(t);
    // Some transitions change only a zone's name or its daylight flag, not the offset.
    for (auto it = std::upper_bound(times_.begin(), times_.end(), t); it != times_.end(); ++it)
        if (offsetAt(*it) != now) return *it;
    if (!rule_) return std::nullopt;
    return ruleNextChange(*rule_, std::max(t, times_.back()));
}

int64_t CalendarZone::moment(int64_t wall) const
{
    // Walk the stretches of constant offset from well before the wall time (no offset reaches
    // a day and a half): each shows the wall times [start + offset, end + offset). The walk
    // ends at the latest with the stretch that starts more than a day after the wall time.
    int64_t start = wall - 2 * kDay;
    int32_t offset = offsetAt(start);
    for (;;) {
        // Example: at T the offset moves from +3600 to +7200, and the wall time is T + 5400. The
        // first stretch covers wall times up to T + 3600 and the next starts at T + 7200, so the
        // loop returns T, the moment the clock shows T + 7200.
        if (wall < start + offset) return start; // skipped by the change at `start`
        const auto end = nextChange(start);
        // Example: at T the clock falls back from +7200 to +3600, and the wall time is T + 5400.
        // That wall time lies inside the first stretch, which runs to T + 7200, so the earlier
        // occurrence, T - 1800, is returned.
        if (!end || wall < *end + offset) return wall - offset;
        start = *end;
        offset = offsetAt(start);
    }
}

} // namespace tarvona
