/*
 * Builds the widget's view tree from a WidgetSnapshot: each component's body() returns a View of
 * rows, columns, overlays, labels and symbols, tagged with names such as "LevelBar.fill".
 * Components compose by calling one another's body(), as StatsRow does with Stat and AppRows with
 * AppIconImage, and pass on the snapshot or icon loader they hold. HistoryChart hands the series
 * to the Chart functions and wraps the result in a plot.
 */
#include "TarvonaWidget/Components.h"

#include <algorithm>

#include "Foundation/Format.h"
#include "TarvonaWidget/Chart.h"
#include "TarvonaWidget/SnapshotText.h"

namespace tarvona::widget {

namespace {

Paint secondary() { return {ColorName::secondary}; }

} // namespace

View ModeLabel::body() const
{
    const Paint tint{labelTint(s)};
    // Symbol and title share the tint, and the row carries it as well.
    View row = View::row(VAlignment::center, 4,
                         {View::symbol(symbol(s), Font::of(TextStyle::caption2, Weight::bold), tint).named("ModeLabel.symbol"),
                          View::label(modeTitle(s), Font::of(TextStyle::caption, Weight::semibold), tint)
                              .withLineLimit(1)
                              .named("ModeLabel.title")});
    row.paint = tint;
    return std::move(row).named("ModeLabel");
}

View BigPercent::body() const
{
    const Font figure = Font::system(size, Weight::semibold, true).monospaced();
    // The sign is half the figure's size and aligned on the first text baseline, so it sits on the
    // number's baseline.
    return View::row(VAlignment::firstTextBaseline, 1,
                     {View::label(std::to_string(percent), figure).named("BigPercent.number"),
                      View::label("%", Font::system(size / 2, Weight::semibold, true), secondary()).named("BigPercent.sign")})
        .named("BigPercent");
}

View LevelBar::body() const
{
    std::vector<View> parts;
    parts.push_back(View::capsule({ColorName::quaternary}).withFrame(std::nullopt, kHeight).named("LevelBar.track"));
    // A primary tint is drawn at three-quarter opacity; any other colour at full.
    const Paint fill = tint == ColorName::primary ? Paint{ColorName::primary, 0.75} : Paint{tint, 1, true};
    View bar = View::capsule(fill).named("LevelBar.fill");
    // Fraction of the track's width, so 72 fills 0.72; the minimum width keeps a sliver visible at
    // 0.
    bar.widthFraction = static_cast<double>(percent) / 100;
    bar.minWidth = 5;
    parts.push_back(std::move(bar));
    // A limit of 100 would only mark the bar's end, so the marker appears only for 99 or below.
    if (limit <= 99) {
        View marker = View::capsule(secondary()).withFrame(2, kHeight + 4).named("LevelBar.limit");
        marker.offsetFraction = static_cast<double>(limit) / 100;
        // The marker is 2 wide, so the -1 shift centres it on the limit's position; it stands 4
        // taller than the track.
        marker.offset = -1;
        parts.push_back(std::move(marker));
    }
    return View::overlay(HAlignment::leading, std::move(parts)).named("LevelBar");
}

View Stat::body() const
{
    View row = View::row(VAlignment::center, 3,
                         {View::symbol(icon, Font::of(TextStyle::caption2), secondary()),
                          View::label(text, Font::of(TextStyle::caption2).monospaced(), secondary()).withLineLimit(1)});
    row.paint = secondary();
    return std::move(row).named("Stat");
}

View StatsRow::body() const
{
    std::vector<View> stats;
    // health is a fraction, so 0.94 shows as 94%. An absent value drops its stat, while power
    // always appears, its text made by watts() from the optional.
    if (s.health) stats.push_back(Stat{"heart.fill", std::to_string(roundClamped(*s.health * 100)) + "%"}.body());
    if (s.cycles) stats.push_back(Stat{"arrow.triangle.2.circlepath", std::to_string(*s.cycles)}.body());
    if (s.temperature) stats.push_back(Stat{"thermometer.medium", std::to_string(roundClamped(*s.temperature)) + "\u00b0"}.body());
    stats.push_back(Stat{"bolt", watts(s.watts)}.body());
    return View::row(VAlignment::center, 10, std::move(stats)).named("StatsRow");
}

View AppIconImage::body() const
{
    std::shared_ptr<const Bitmap> image;
    // Falls back to the dashed symbol when there is no file, no loader, or the loader gives
    // nothing. Both forms are 16 by 16 and share one name.
    if (file && loader) image = loader(*file);
    if (image) return View::bitmap(std::move(image)).withFrame(16, 16).named("AppIconImage");
    return View::symbol("app.dashed", Font::system(13, Weight::regular), {ColorName::tertiary})
        .withFrame(16, 16)
        .named("AppIconImage");
}

View AppRows::body() const
{
    const size_t count = std::min(limit, apps.size());
    if (count == 0)
        return View::column(HAlignment::leading, 6,
                            {View::label("Nothing using much power", Font::of(TextStyle::caption), secondary())})
            .named("AppRows");
    double scale = 0.01;
    // Bars are scaled to the strongest app shown, never below 0.01 so the division is defined. For
    // example, 1.8, 1.1 and 0.3 W give about 1, 0.61 and 0.17.
    for (size_t i = 0; i < count; ++i) scale = std::max(scale, apps[i].watts);
    std::vector<View> rows;
    for (size_t i = 0; i < count; ++i) {
        const auto& app = apps[i];
        // A fully transparent, 3-high track gives the overlay its full width and height under the
        // bar.
        View track = View::roundedRectangle(0, {ColorName::primary, 0}).withFrame(std::nullopt, 3);
        View bar = View::capsule({ColorName::orange, 0.65}).named("AppRows.bar");
        bar.widthFraction = app.watts / scale;
        bar.minWidth = 3;
        View line = View::row(VAlignment::center, 0,
                              {View::label(app.name, Font::of(TextStyle::caption)).withLineLimit(1).named("AppRows.name"),
                               View::spacer(4),
                               View::label(watts(app.watts), Font::of(TextStyle::caption2).monospaced(), secondary())
                                   .withLineLimit(1)
                                   .named("AppRows.watts")});
        View detail = View::column(HAlignment::leading, 2,
                                   {std::move(line), View::overlay(HAlignment::leading, {std::move(track), std::move(bar)})});
        View row = View::row(VAlignment::center, 7, {AppIconImage{app.icon, loader}.body(), std::move(detail)});
        row.text = app.name; // the row's identity
        rows.push_back(std::move(row).named("AppRows.row"));
    }
    return View::column(HAlignment::leading, 6, std::move(rows)).named("AppRows");
}

View HistoryChart::body() const
{
    // An absent history counts as empty. With fewer than two points there is no line to draw, so a
    // hint is shown instead.
    const auto& history = s.history ? *s.history : std::vector<WidgetSnapshot::Point>{};
    if (history.size() < 2)
        return View::label("History fills in over the day", Font::of(TextStyle::caption), secondary())
            .withMaxFrame(true, true)
            .named("HistoryChart");
    auto spec = std::make_shared<ChartSpec>();
    std::vector<ChartSpec::Point> points;
    points.reserve(history.size());
    for (const auto& p : history) points.push_back({p.t.sinceUnix(), static_cast<double>(p.p)});
    // chartSeries may merge points that share a time, but at least one remains, so front and back
    // exist. When every point shares one time, the domain has zero width.
    spec->points = chartSeries(std::move(points));
    spec->domainStart = spec->points.front().t;
    spec->domainEnd = spec->points.back().t;
    spec->yGrid = {0, 50, 100};
    // As with LevelBar, a limit of 100 gets no rule.
    if (s.limit <= 99) spec->limitRule = static_cast<double>(s.limit);
    spec->xMarks = sixHourMarks(spec->domainStart, spec->domainEnd, calendar);
    spec->xLabel = "Time";
    spec->yLabel = "%";
    return View::plot(std::move(spec)).named("HistoryChart");
}

View EmptyStateView::body() const
{
    // A command's options stay whole when the line wraps: a word joiner after each hyphen.
    std::string command;
    // Each hyphen is followed by U+2060, so a wrapped line never breaks inside an option. An empty
    // command selects the shorter prompt below.
    for (char c : startRecorder) command += c == '-' ? std::string("-\u2060") : std::string(1, c);
    const std::string words =
        startRecorder.empty() ? std::string("Open Tarvona to start") : "Nothing recorded yet.\nStart recording with:\n" + command;
    View text = View::label(words, Font::of(TextStyle::caption), secondary());
    text.centerLines = true;
    return View::column(HAlignment::center, 6,
                        {View::symbol("battery.100percent.bolt", Font::of(TextStyle::title2), {ColorName::green}),
                         std::move(text)})
        .withMaxFrame(true, true)
        .named("EmptyStateView");
}

} // namespace tarvona::widget
