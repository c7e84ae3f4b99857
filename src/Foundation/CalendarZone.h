// CalendarZone: a time zone's rules, as the system's time-zone database holds them.
//
// The UTC offset of every moment, read from a TZif file (tzfile(5): versions 1 to 4, the
// explicit transitions and, after the last of them, the footer's POSIX TZ rule) or from a POSIX
// TZ rule alone ("CET-1CEST,M3.5.0,M10.5.0/3"). Times are whole seconds since 1970 (UTC) on the
// POSIX time scale; a file's leap-second records are ignored, as the system clock has none.
//
// Parsing is pure and total: the bytes are outside input, so every count and index is checked
// against the file's length and the format's limits, and anything malformed is refused with a
// ZoneError (never read out of bounds, never a throw). A parsed zone is immutable: thread-safe.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

namespace tarvona {

enum class ZoneError { notTzif, truncated, badCounts, badData, badFooter };

[[nodiscard]] std::string_view description(ZoneError error);

class CalendarZone {
public:
    // The rule of a POSIX TZ value: std offset [dst [offset] [,start[/time],end[/time]]], dates
    // as Jn, n or Mm.w.d, times up to ±167 hours. Offsets here are seconds east of UTC (the
    // text's sign is the other way round).
    struct Rule {
        enum class DateKind { julianNoLeap, zeroBased, monthWeekDay };
        struct When {
            DateKind kind = DateKind::monthWeekDay;
            int day = 0;           // Jn: 1...365; n: 0...365; M: weekday 0 (Sunday)...6
            int month = 0, week = 0;
            int32_t time = 7200;   // seconds after local midnight, in the time in force before it
        };
        int32_t standard = 0;
        std::optional<int32_t> daylight; // absent: no daylight-saving time
        When start, end;

        bool operator==(const Rule&) const = default;
    };

    // A zone that is always `offset` seconds east of UTC (0 for UTC).
    [[nodiscard]] static CalendarZone fixed(int32_t offset);
    [[nodiscard]] static std::expected<CalendarZone, ZoneError> fromTzif(std::string_view bytes);
    [[nodiscard]] static std::optional<Rule> parseRule(std::string_view text);
    [[nodiscard]] static CalendarZone fromRule(const Rule& rule);

    // Seconds east of UTC in force at `t`.
    [[nodiscard]] int32_t offsetAt(int64_t t) const;
    // The first moment after `t` at which the offset differs from the one in force at `t`.
    [[nodiscard]] std::optional<int64_t> nextChange(int64_t t) const;
    // The moment a local wall clock shows `wall` (seconds since 1970-01-01 00:00 on that clock).
    // A wall time skipped by a change gives the first moment after the skip; a wall time that
    // occurs twice gives its first occurrence.
    [[nodiscard]] int64_t moment(int64_t wall) const;

private:
    std::vector<int64_t> times_;    // transitions, strictly increasing
    std::vector<int32_t> offsets_;  // offset from each transition on
    int32_t initial_ = 0;           // offset before the first transition
    std::optional<Rule> rule_;      // after the last transition (everywhere when there is none)
};

} // namespace tarvona
