// Date: a point in time as a double count of seconds.
//
// Stored, like the platform's own date type, as seconds since 2001-01-01T00:00:00Z (the
// "reference date"), so that the daemon's JSON records round-trip bit for bit. The history file
// and the widget snapshot speak seconds since 1970; convert at those edges with fromUnix /
// sinceUnix. A plain value: copyable, comparable, thread-safe.
#pragma once

#include <compare>
#include <string>

namespace tarvona {

class Date {
public:
    // Seconds between 1970-01-01 and 2001-01-01.
    static constexpr double referenceOffsetFrom1970 = 978307200.0;

    constexpr Date() = default;

    [[nodiscard]] static constexpr Date fromReference(double seconds) { return Date(seconds); }
    [[nodiscard]] static constexpr Date fromUnix(double seconds) { return Date(seconds - referenceOffsetFrom1970); }
    // The wall clock. Only the edges of the system (main programs, backends) call this.
    [[nodiscard]] static Date now();

    [[nodiscard]] constexpr double sinceReference() const { return seconds_; }
    [[nodiscard]] constexpr double sinceUnix() const { return seconds_ + referenceOffsetFrom1970; }

    [[nodiscard]] constexpr Date operator+(double s) const { return Date(seconds_ + s); }
    [[nodiscard]] constexpr Date operator-(double s) const { return Date(seconds_ - s); }
    [[nodiscard]] constexpr double operator-(Date other) const { return seconds_ - other.seconds_; }
    Date& operator+=(double s) { seconds_ += s; return *this; }

    constexpr auto operator<=>(const Date&) const = default;
    constexpr bool operator==(const Date&) const = default;

    // "2026-12-14T05:00:00Z": UTC, whole seconds (truncated toward minus infinity).
    [[nodiscard]] std::string iso8601() const;

private:
    constexpr explicit Date(double s) : seconds_(s) {}
    double seconds_ = 0;
};

} // namespace tarvona
