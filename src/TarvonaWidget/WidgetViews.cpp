/*
 * Builds the widget's view trees from a timeline entry and its snapshot. TarvonaWidgetView::body
 * picks the empty state or the small, medium or large layout by family. It wraps that content in a
 * dimmable layer, adds an age note when stale, and puts the whole under padding and a container
 * background. MediumView reuses SmallView at a fixed width beside the app list. LargeView stacks
 * header, level bar, chart, optional insight strip, app rows and stats.
 */
#include "TarvonaWidget/WidgetViews.h"

#include <algorithm>

#include "TarvonaWidget/SnapshotText.h"

namespace tarvona::widget {

namespace {

Paint secondary() { return {ColorName::secondary}; }

View usingLine(const WidgetSnapshot& s)
{
    return View::label("Using " + watts(s.watts), Font::of(TextStyle::caption), secondary()).named("UsingLine");
}

} // namespace

// Out-of-range values fall back to "small".
std::string_view familyName(Family f)
{
    switch (f) {
    case Family::systemSmall: return "small";
    case Family::systemMedium: return "medium";
    case Family::systemLarge: return "large";
    }
    return "small";
}

// Inverse of familyName by exact, case-sensitive match; any other name gives nullopt.
std::optional<Family> familyNamed(std::string_view name)
{
    for (Family f : {Family::systemSmall, Family::systemMedium, Family::systemLarge})
        if (familyName(f) == name) return f;
    return std::nullopt;
}

// Canvas sizes per family; out-of-range values get the small size.
Size familySize(Family f)
{
    switch (f) {
    case Family::systemSmall: return {170, 170};
    case Family::systemMedium: return {364, 170};
    case Family::systemLarge: return {364, 382};
    }
    return {170, 170};
}

View SmallView::body() const
{
    // The time line asks for a single line with a minimum scale factor of 0.8.
    return View::column(HAlignment::leading, 4,
                        {ModeLabel{s}.body(), View::spacer(0), BigPercent{entry.percent, 40}.body(),
                         LevelBar{entry.percent, s.limit, levelTint(s)}.body().withPadding(Insets::vertical(6)),
                         View::label(timeLine(s), Font::of(TextStyle::callout, Weight::medium))
                             .withLineLimit(1, 0.8)
                             .named("TimeLine"),
                         usingLine(s)})
        .withMaxFrame(true, true, HAlignment::leading, VAlignment::center)
        .named("SmallView");
}

View MediumView::body() const
{
    View right = View::column(HAlignment::leading, 7,
                              {View::label("Using power", Font::of(TextStyle::caption, Weight::semibold), secondary()),
                               AppRows{s.topApps, 3, env.icons}.body(), View::spacer(0), StatsRow{s}.body()});
    // The small layout is reused at a fixed width of 128 with no fixed height, so the right column
    // takes what remains.
    return View::row(VAlignment::center, 16, {SmallView{entry, s, env}.body().withFrame(128, std::nullopt), std::move(right)})
        .named("MediumView");
}

View LargeView::body() const
{
    std::vector<View> trailing;
    trailing.push_back(View::label(timeLine(s), Font::of(TextStyle::callout, Weight::semibold)).named("TimeLine"));
    trailing.push_back(usingLine(s));
    // Shown only while not on battery and when adapterWatts tests true.
    if (s.mode != WidgetSnapshot::Mode::onBattery && s.adapterWatts)
        trailing.push_back(View::label("Charger " + watts(s.adapterWatts), Font::of(TextStyle::caption), secondary())
                               .named("ChargerLine"));
    View header = View::row(
        VAlignment::top, 8,
        {View::column(HAlignment::leading, 2, {ModeLabel{s}.body(), BigPercent{entry.percent, 44}.body()}), View::spacer(),
         View::column(HAlignment::trailing, 3, std::move(trailing)).withPadding({4, 0, 0, 0})});

    std::vector<View> parts;
    parts.push_back(std::move(header).named("Header"));
    parts.push_back(LevelBar{entry.percent, s.limit, levelTint(s)}.body());
    parts.push_back(HistoryChart{s, env.calendar}.body().withFrame(std::nullopt, 78));
    if (s.insight) {
        parts.push_back(View::row(VAlignment::center, 6,
                                  {View::symbol("lightbulb.fill", Font::of(TextStyle::caption), {ColorName::orange}),
                                   View::label(*s.insight, Font::of(TextStyle::caption)).withLineLimit(1)})
                            .withPadding({5, 8, 5, 8})
                            .withMaxFrame(true, false, HAlignment::leading)
                            .withBackground(View::roundedRectangle(7, {ColorName::orange, 0.10}))
                            .named("InsightStrip"));
    }
    parts.push_back(View::label("Using power", Font::of(TextStyle::caption, Weight::semibold), secondary()));
    // With an insight strip there is one app row fewer, 4 instead of 5.
    parts.push_back(AppRows{s.topApps, s.insight ? size_t{4} : size_t{5}, env.icons}.body());
    parts.push_back(View::spacer(0));
    parts.push_back(StatsRow{s}.body());
    return View::column(HAlignment::leading, 10, std::move(parts)).named("LargeView");
}

// Stale only when a snapshot exists and its age is strictly more than kStaleAfter; an entry
// without a snapshot is never dimmed.
bool TarvonaWidgetView::isDimmed(const Entry& entry, Date now)
{
    return entry.snapshot && (now - entry.snapshot->updated) > kStaleAfter;
}

// Whole hours, truncated, with negative ages clamped to 0. E.g. 7200 s gives "Updated 2 h ago";
// 180000 s is 50 hours, at or past 48, so it gives "Updated 2 days ago".
std::string TarvonaWidgetView::updatedAgo(double seconds)
{
    const auto hours = static_cast<long long>(std::max(seconds, 0.0) / 3600);
    if (hours < 48) return "Updated " + std::to_string(hours) + " h ago";
    return "Updated " + std::to_string(hours / 24) + " days ago";
}

View TarvonaWidgetView::body() const
{
    View content;
    // Without a snapshot the empty state is shown for every family.
    if (!entry.snapshot) {
        content = EmptyStateView{env.startRecorder}.body();
    } else {
        const WidgetSnapshot& s = *entry.snapshot;
        switch (env.family) {
        case Family::systemMedium: content = MediumView{entry, s, env}.body(); break;
        case Family::systemLarge: content = LargeView{entry, s, env}.body(); break;
        // Covers systemSmall and any unlisted family value.
        default: content = SmallView{entry, s, env}.body(); break;
        }
    }
    const bool stale = isDimmed(entry, env.now);
    // The content gets its own overlay node so that the 0.5 opacity applies to this layer only,
    // not to the note layered beside it.
    View dimmed = View::overlay(HAlignment::leading, {std::move(content)})
                      .withMaxFrame(true, true, HAlignment::leading, VAlignment::top)
                      .withOpacity(stale ? 0.5 : 1)
                      .named("Content");
    std::vector<View> layers;
    layers.push_back(std::move(dimmed));
    // Faded alone, an old widget looks merely pale: say how old it is, at full strength.
    if (stale)
    {
        // entry.snapshot is non-null here because stale implies a snapshot.
        View note = View::label(updatedAgo(env.now - entry.snapshot->updated), Font::of(TextStyle::caption2, Weight::semibold))
                        .withPadding({3, 8, 3, 8})
                        .withBackground(View::capsule({ColorName::tertiaryFill})) // hides what lies beneath
                        .named("UpdatedAgo");
        // Spacers push it into the bottom corner at its own size.
        layers.push_back(View::column(HAlignment::trailing, 0,
                                      {View::spacer(), View::row(VAlignment::center, 0, {View::spacer(), std::move(note)})}));
    }
    // Padding comes before the max frame and background, so the container background also spans
    // the margin; "ContainerBackground" is named for lookup with find.
    return View::overlay(HAlignment::leading, std::move(layers))
        .withPadding(Insets::all(kContentMargin))
        .withMaxFrame(true, true)
        .withBackground(View::roundedRectangle(0, {ColorName::tertiaryFill}).named("ContainerBackground"))
        .named("TarvonaWidgetView");
}

} // namespace tarvona::widget
