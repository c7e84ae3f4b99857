/*
 * Prepares the history series for drawing and computes the geometry that goes with it. chartSeries
 * sorts the points and merges equal times. thinnedSeries cuts the sorted series down to what a
 * number of columns can show. monotoneCurve turns it into Bézier segments with Steffen's limited
 * slopes, and sixHourMarks walks the calendar for the x-axis labels. The later steps expect the
 * increasing times that chartSeries produces.
 */
#include "TarvonaWidget/Chart.h"

#include <algorithm>
#include <cmath>

#include "Foundation/Localized/DateText.h"

namespace tarvona::widget {

std::vector<ChartSpec::Point> chartSeries(std::vector<ChartSpec::Point> points)
{
    // stable_sort keeps input order among equal times, so the overwrite below keeps the point that
    // came last: (5, 1) then (5, 2) leaves (5, 2).
    std::stable_sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.t < b.t; });
    std::vector<ChartSpec::Point> out;
    out.reserve(points.size());
    for (const auto& p : points) {
        if (!out.empty() && out.back().t == p.t) out.back() = p;
        else out.push_back(p);
    }
    return out;
}

std::vector<ChartSpec::Point> thinnedSeries(const std::vector<ChartSpec::Point>& points, double start, double end,
                                            size_t columns)
{
    const double span = end - start;
    // A series of four points or fewer, zero columns, or a span that is empty, reversed, NaN or
    // infinite comes back unchanged.
    if (points.size() <= 4 || columns == 0 || !(span > 0) || !std::isfinite(span)) return points;
    const double perSecond = static_cast<double>(columns) / span;
    auto column = [&](double t) {
        const double c = std::floor((t - start) * perSecond);
        // Times before start or NaN fall in column 0, and times past end fall in the last column;
        // the 1e18 cap keeps the cast defined. For example, with start 0, end 100 and 10 columns,
        // t = 37 lands in column 3 and t = 150 in column 9.
        return c > 0 ? std::min(static_cast<size_t>(std::min(c, 1e18)), columns - 1) : size_t{0}; // NaN: the first
    };
    std::vector<ChartSpec::Point> out;
    out.reserve(std::min(points.size(), 4 * columns));
    size_t i = 0;
    while (i < points.size()) {
        const size_t col = column(points[i].t);
        size_t last = i, low = i, high = i;
        // Because times increase, each column is one consecutive run. The strict comparisons make
        // low and high the first minimum and the first maximum.
        for (size_t j = i + 1; j < points.size() && column(points[j].t) == col; ++j) {
            last = j;
            if (points[j].p < points[low].p) low = j;
            if (points[j].p > points[high].p) high = j;
        }
        if (last - i < 4) {
            out.insert(out.end(), points.begin() + static_cast<ptrdiff_t>(i), points.begin() + static_cast<ptrdiff_t>(last + 1));
        } else {
            // Sorting the indices restores time order. An index that appears twice, as when the
            // first point is also the lowest, is pushed once.
            size_t keep[] = {i, low, high, last};
            std::sort(std::begin(keep), std::end(keep));
            for (size_t k = 0; k < 4; ++k)
                if (k == 0 || keep[k] != keep[k - 1]) out.push_back(points[keep[k]]);
        }
        i = last + 1;
    }
    return out;
}

namespace {

double sign(double v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

} // namespace

std::vector<CubicSegment> monotoneCurve(const std::vector<ChartSpec::Point>& pts)
{
    const size_t n = pts.size();
    std::vector<CubicSegment> out;
    if (n < 2) return out;
    std::vector<double> h(n - 1), s(n - 1), m(n, 0);
    for (size_t i = 0; i + 1 < n; ++i) {
        h[i] = pts[i + 1].t - pts[i].t;
        s[i] = h[i] > 0 ? (pts[i + 1].p - pts[i].p) / h[i] : 0;
    }
    // Interior slopes: zero at a local extremum, otherwise the parabola's slope limited to
    // twice the smaller neighbouring secant (Steffen), which keeps each segment monotone.
    for (size_t i = 1; i + 1 < n; ++i) {
        const double p = (s[i - 1] * h[i] + s[i] * h[i - 1]) / (h[i - 1] + h[i]);
        // The sign sum is 0 when the secants differ in sign or one is flat, and ±2 otherwise. For
        // example, with equal widths and secants 1 and 3, p = 2 and min(1, 3, 1) = 1, giving slope
        // 2.
        m[i] = (sign(s[i - 1]) + sign(s[i])) * std::min({std::fabs(s[i - 1]), std::fabs(s[i]), 0.5 * std::fabs(p)});
    }
    // End slopes: from the end secant and the neighbour's slope, within the same limits.
    auto endSlope = [](double secant, double neighbour) {
        // For example, an end secant of 2 and a neighbour slope of 1 give t = 2.5, which is kept.
        // A t against the secant's sign becomes 0, and one beyond three secants becomes three
        // secants.
        const double t = (3 * secant - neighbour) / 2;
        if (sign(t) != sign(secant)) return 0.0;
        return std::fabs(t) > 3 * std::fabs(secant) ? 3 * secant : t;
    };
    if (n == 2) {
        // With two points, both slopes equal the one secant, giving a straight segment.
        m[0] = m[1] = s[0];
    } else {
        m[0] = endSlope(s[0], m[1]);
        m[n - 1] = endSlope(s[n - 2], m[n - 2]);
    }
    out.reserve(n - 1);
    for (size_t i = 0; i + 1 < n; ++i) {
        // Control points sit a third of the interval in from each end, along that end's slope,
        // which converts the cubic Hermite form to Bézier.
        const double d = h[i] / 3;
        out.push_back({pts[i].t, pts[i].p, pts[i].t + d, pts[i].p + d * m[i], pts[i + 1].t - d,
                       pts[i + 1].p - d * m[i + 1], pts[i + 1].t, pts[i + 1].p});
    }
    return out;
}

std::vector<ChartSpec::AxisMark> sixHourMarks(double start, double end, const Calendar& calendar, size_t maxMarks)
{
    std::vector<ChartSpec::AxisMark> marks;
    // Years 1 to 9999, roughly: beyond that a calendar has nothing useful to say.
    constexpr double kLimit = 2.5e11;
    // The negated test also rejects NaN bounds.
    if (!(start <= end) || std::fabs(start) > kLimit || std::fabs(end) > kLimit) return marks;
    const std::string pattern = bestDatePattern(calendar, "j");
    // Starts at midnight of start's day; marks earlier than start are skipped by the t >= start
    // test below.
    Date day = calendar.startOfDay(Date::fromUnix(start));
    // A day never holds more than four marks, so this bounds the walk even across DST.
    for (size_t guard = 0; marks.size() < maxMarks && guard < maxMarks + 2; ++guard) {
        for (int hour = 0; hour < 24 && marks.size() < maxMarks; hour += 6) {
            const Date mark = calendar.settingTime(day, hour, 0, 0);
            const double t = mark.sinceUnix();
            if (t > end) return marks;
            // Requiring strictly increasing times drops a mark that a clock change maps onto an
            // earlier instant. For example, start 10:00 and end 20:00 of one day give 12:00 and
            // 18:00.
            if (t >= start && (marks.empty() || marks.back().t < t))
                marks.push_back({t, formatDate(calendar, mark, pattern)});
        }
        day = calendar.addingDays(day, 1);
    }
    return marks;
}

} // namespace tarvona::widget
