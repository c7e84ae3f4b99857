// Chart: the arithmetic behind the history chart: the monotone cubic curve through the
// series and the axis marks every six hours of the calendar.
//
// The curve uses Steffen's slope limits, so every Bézier segment stays between its two data
// values: the drawn line never overshoots the data (no bump above 100 % or below a dip).
// Pure functions; thread-safe.
#pragma once

#include <vector>

#include "Foundation/Calendar.h"
#include "TarvonaWidget/View.h"

namespace tarvona::widget {

struct CubicSegment {
    double x0 = 0, y0 = 0, c1x = 0, c1y = 0, c2x = 0, c2y = 0, x1 = 0, y1 = 0;
};

// Sorts by time and keeps the last of points that share one time; absent for no points.
[[nodiscard]] std::vector<ChartSpec::Point> chartSeries(std::vector<ChartSpec::Point> points);
// What `columns` equal columns across [start, end] can show of a series in increasing time:
// a column of more than four points keeps its first, last, lowest and highest, in time order;
// a sparser one keeps all. The curve through a million points then costs what the picture's
// width costs and looks the same: a dropped point lies inside its column, between kept values.
[[nodiscard]] std::vector<ChartSpec::Point> thinnedSeries(const std::vector<ChartSpec::Point>& points, double start,
                                                          double end, size_t columns);
// Bézier segments through points in increasing x (as chartSeries leaves them).
[[nodiscard]] std::vector<CubicSegment> monotoneCurve(const std::vector<ChartSpec::Point>& points);
// Local times at hours 0, 6, 12 and 18 from start to end, labelled with the locale's hour
// ("6 PM"). Empty for a domain outside ordinary dates; at most `maxMarks`.
[[nodiscard]] std::vector<ChartSpec::AxisMark> sixHourMarks(double start, double end, const Calendar& calendar,
                                                            size_t maxMarks = 64);

} // namespace tarvona::widget
