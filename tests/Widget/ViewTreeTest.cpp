/*
 * Builds the widget's view tree for given entries and environments and checks it through named
 * nodes (find, findAll, texts). It also covers layout, Pango's cutting of one-line text, the chart
 * series helpers and icon loading. `env` fixes a Berlin calendar, so chart labels come out in
 * local hours, and `rootView` builds the same root view the renderer draws. `pngBytes` makes a
 * real blank PNG with cairo for the icon loader to decode. Most view tests loop over `kFamilies`
 * and put the family name in each failure message.
 */
#include <gtest/gtest.h>

#include <cairo.h>
#include <pango/pangocairo.h>

#include "TarvonaWidget/Chart.h"
#include "TarvonaWidget/IconImage.h"
#include "TarvonaWidget/PangoText.h"
#include "TarvonaWidget/SnapshotText.h"
#include "TarvonaWidget/WidgetViews.h"
#include "WidgetTestSupport.h"

using namespace tarvona;
using namespace tarvona::widget;
using namespace tarvona::widget::test;
using Mode = WidgetSnapshot::Mode;

namespace {

const Family kFamilies[] = {Family::systemSmall, Family::systemMedium, Family::systemLarge};

// By default the icon loader is empty, so app rows fall back to symbols.
ViewEnvironment env(Family family, Date now = kNoon, IconLoader icons = {})
{
    return ViewEnvironment{family, now, Calendar("Europe/Berlin", "en_US"), std::move(icons)};
}

View rootView(const Entry& entry, const ViewEnvironment& e) { return TarvonaWidgetView{entry, e}.body(); }

Entry entryFor(const WidgetSnapshot& s, std::optional<int64_t> percent = std::nullopt)
{
    // A given percent stands for a projected value that differs from the stored one; without it,
    // the entry shows the stored percent.
    return Entry{kNoon, s, percent.value_or(s.percent)};
}

std::string pngBytes(int w, int h)
{
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    std::string out;
    // The lambda captures nothing, so it converts to the plain function pointer cairo expects. The
    // string travels through the closure argument `&out`.
    cairo_surface_write_to_png_stream(
        s, [](void* c, const unsigned char* d, unsigned n) {
            static_cast<std::string*>(c)->append(reinterpret_cast<const char*>(d), n);
            return CAIRO_STATUS_SUCCESS;
        },
        &out);
    cairo_surface_destroy(s);
    return out;
}

} // namespace

TEST(WidgetView, EmptyStateInEveryFamilyIsNeverDimmed)
{
    const Entry empty{kNoon, std::nullopt, 0};
    for (Family f : kFamilies) {
        // Checked a full day after kNoon: stale data would dim, but an empty state stays at
        // opacity 1.
        const View v = rootView(empty, env(f, kNoon + 86400));
        ASSERT_TRUE(v.find("EmptyStateView")) << familyName(f);
        EXPECT_EQ(v.find("Content")->opacity, 1);
        EXPECT_EQ(v.texts(), std::vector<std::string>{"Open Tarvona to start"});
        EXPECT_EQ(v.find("ContainerBackground")->paint.color, ColorName::tertiaryFill);
    }
}

TEST(WidgetView, EmptyStateSaysWhatStartsRecordingWhereTheMachineNamesIt)
{
    const Entry empty{kNoon, std::nullopt, 0};
    ViewEnvironment e = env(Family::systemSmall);
    // When the environment names a command that starts recording, the empty state shows it instead
    // of the plain prompt.
    e.startRecorder = "systemctl --user enable --now tarvona-record.service";
    const View v = rootView(empty, e);
    // Word joiners keep "--now" from breaking at its hyphens.
    EXPECT_EQ(v.texts(), std::vector<std::string>{"Nothing recorded yet.\nStart recording with:\n"
                                                  "systemctl -\u2060-\u2060user enable -\u2060-\u2060now "
                                                  "tarvona-\u2060record.service"});
}

TEST(WidgetView, DimsOnlyPastTwoHours)
{
    const Entry e = entryFor(snapshot(Mode::onBattery, 50, 80, 100));
    for (Family f : kFamilies) {
        // The boundary is strict: exactly 7200 s old stays at opacity 1, and 7201 s drops to 0.5.
        EXPECT_EQ(rootView(e, env(f, kNoon + 7200)).find("Content")->opacity, 1) << familyName(f);
        EXPECT_EQ(rootView(e, env(f, kNoon + 7201)).find("Content")->opacity, 0.5) << familyName(f);
    }
}

TEST(WidgetView, AFadedWidgetSaysWhenItWasUpdated)
{
    const Entry e = entryFor(snapshot(Mode::onBattery, 50, 80, 100));
    for (Family f : kFamilies) {
        // At exactly two hours there is no note. At 4.5 hours the note appears at full opacity,
        // though the content around it is dimmed.
        EXPECT_EQ(rootView(e, env(f, kNoon + 7200)).find("UpdatedAgo"), nullptr) << familyName(f);
        const View old = rootView(e, env(f, kNoon + 4 * 3600 + 1800));
        ASSERT_NE(old.find("UpdatedAgo"), nullptr) << familyName(f);
        EXPECT_EQ(old.find("UpdatedAgo")->opacity, 1);
    }
    struct Case { double seconds; const char* says; };
    // Hours are truncated (4.5 → 4, 47.9 → 47). From 48 hours on the note counts whole days
    // instead, also truncated.
    for (const Case& c : {Case{7201, "Updated 2 h ago"}, Case{4.5 * 3600, "Updated 4 h ago"}, Case{47.9 * 3600, "Updated 47 h ago"},
                          Case{48 * 3600, "Updated 2 days ago"}, Case{10 * 86400 + 5, "Updated 10 days ago"}})
        EXPECT_EQ(TarvonaWidgetView::updatedAgo(c.seconds), c.says) << c.seconds;
}

TEST(WidgetView, AppRowCountsPerFamilyAndInsight)
{
    WidgetSnapshot s = snapshot(Mode::onBattery, 50);
    // Six apps are more than any family shows, so the row count is the family's own cap.
    for (int i = 0; i < 6; ++i) s.topApps.push_back({"App " + std::to_string(i), 0.1 * i, std::nullopt});
    struct Case {
        Family family;
        bool insight;
        size_t rows;
    };
    // Large shows five rows, or four when an insight strip takes space. Medium shows three either
    // way, small none, and only large shows the insight strip.
    for (const Case& c : {Case{Family::systemLarge, true, 4}, Case{Family::systemLarge, false, 5},
                          Case{Family::systemMedium, true, 3}, Case{Family::systemMedium, false, 3},
                          Case{Family::systemSmall, true, 0}}) {
        s.insight = c.insight ? std::optional<std::string>("tip") : std::nullopt;
        const View v = rootView(entryFor(s), env(c.family));
        EXPECT_EQ(v.findAll("AppRows.row").size(), c.rows) << familyName(c.family) << c.insight;
        EXPECT_EQ(v.find("InsightStrip") != nullptr, c.insight && c.family == Family::systemLarge);
    }
}

TEST(WidgetView, ChargerLineOnlyOnPowerWithAnAdapterReading)
{
    struct Case {
        Mode mode;
        std::optional<double> adapter;
        bool shown;
    };
    // The line needs the machine on power (held counts) and an adapter reading; on battery, a
    // reading alone is not enough.
    for (const Case& c : {Case{Mode::onBattery, 96, false}, Case{Mode::charging, std::nullopt, false},
                          Case{Mode::charging, 96, true}, Case{Mode::held, 67, true}}) {
        WidgetSnapshot s = snapshot(c.mode, 50);
        s.adapterWatts = c.adapter;
        const View v = rootView(entryFor(s), env(Family::systemLarge));
        const View* line = v.find("ChargerLine");
        ASSERT_EQ(line != nullptr, c.shown) << WidgetSnapshot::modeName(c.mode);
        if (line) {
            EXPECT_EQ(line->text, "Charger " + watts(c.adapter));
        }
    }
}

TEST(WidgetView, FigureAndBarFollowTheProjectionColoursTheStoredPercent)
{
    // Stored 22 % (above the orange threshold), projected to 19 %.
    const Entry e = entryFor(snapshot(Mode::onBattery, 22), 19);
    for (Family f : kFamilies) {
        const View v = rootView(e, env(f));
        // The figure and the bar use the projected 19. The colours come from the stored 22, which
        // is above the orange band, hence primary at 0.75 and a secondary label.
        EXPECT_EQ(v.find("BigPercent.number")->text, "19");
        EXPECT_DOUBLE_EQ(*v.find("LevelBar.fill")->widthFraction, 0.19);
        EXPECT_EQ(v.find("LevelBar.fill")->paint, (Paint{ColorName::primary, 0.75}));
        EXPECT_EQ(v.find("ModeLabel")->paint.color, ColorName::secondary);
    }
    // Small, charging at 50 %: green gradient bar, the figure, the time line and the power line.
    const View small = rootView(entryFor(snapshot(Mode::charging, 50, 80, 65)), env(Family::systemSmall));
    EXPECT_EQ(small.find("LevelBar.fill")->paint, (Paint{ColorName::green, 1, true}));
    // "Using 6.4 W" is the sample's power reading, kept because `snapshot` starts from the sample.
    EXPECT_EQ(small.texts(), (std::vector<std::string>{"Charging", "50", "%", "80% in 1h 5m", "Using 6.4 W"}));
}

TEST(WidgetView, LevelBarLayout)
{
    PangoText text;
    struct Case {
        int64_t percent, limit;
        double fillWidth;
        std::optional<double> markerX;
    };
    // In a 100×6 bar the fill is the percent clamped to 0–100, with a minimum of 5 (0 and −20 both
    // give 5). The 2-wide limit marker sits at x = limit − 1, reaches 2 above and below the bar,
    // and is absent at a limit of 100.
    for (const Case& c : {Case{0, 80, 5, 79}, Case{50, 100, 50, std::nullopt}, Case{100, 99, 100, 98},
                          Case{150, 80, 100, 79}, Case{-20, 80, 5, 79}}) {
        const View bar = LevelBar{c.percent, c.limit, ColorName::green}.body();
        const LaidOut l = layout(bar, {100, 6}, text);
        EXPECT_EQ(l.find("LevelBar.fill")->frame, (Rect{0, 0, c.fillWidth, 6})) << c.percent;
        const LaidOut* marker = l.find("LevelBar.limit");
        ASSERT_EQ(marker != nullptr, c.markerX.has_value()) << c.limit;
        if (marker) {
            EXPECT_EQ(marker->frame, (Rect{*c.markerX, -2, 2, 10})) << c.limit;
        }
    }
}

TEST(PangoText, OneLineTextIsCutToWhatCanShowBeforeMeasuring)
{
    PangoText text;
    auto repeat = [](std::string_view unit, size_t n) {
        std::string s;
        for (size_t i = 0; i < n; ++i) s += unit;
        return s;
    };
    struct Case {
        const char* what;
        std::string text, shown;
    };
    // A megabyte of W is cut to 512 characters plus an ellipsis. Accented letters are cut after
    // 512 whole letter+accent pairs. A single endless cluster is cut at a code point, leaving 8192
    // code points before the ellipsis.
    const Case cases[] = {
        {"ordinary", "Safari is using a lot of power", "Safari is using a lot of power"},
        {"a megabyte", std::string(1 << 20, 'W'), std::string(512, 'W') + "\u2026"},
        {"accents stay on their letters", repeat("e\u0301", 300000), repeat("e\u0301", 512) + "\u2026"},
        {"one endless cluster, cut at a code point", "a" + repeat("\u0301", 500000), "a" + repeat("\u0301", 8191) + "\u2026"},
    };
    for (const auto& c : cases) {
        const View label = View::label(c.text, Font::of(TextStyle::caption)).withLineLimit(1);
        const auto laidOut = text.makeLayout(label, 200, 1);
        const std::string shown = pango_layout_get_text(laidOut.get());
        ASSERT_LE(shown.size(), c.shown.size()) << c.what; // before comparing, or a failure prints megabytes
        EXPECT_EQ(shown, c.shown) << c.what;
        // Within its strip: no integer overflow pushes it to the left.
        PangoRectangle logical;
        pango_layout_get_extents(laidOut.get(), nullptr, &logical);
        EXPECT_GE(logical.x, 0) << c.what;
        // Pango extents are in Pango units, so the 200-point strip is 200 · PANGO_SCALE, with 2
        // units of tolerance.
        EXPECT_LE(logical.x + logical.width, 200 * PANGO_SCALE + 2) << c.what;
        const TextMetrics m = text.measure(label, 200);
        EXPECT_GT(m.width, 0) << c.what;
        EXPECT_LE(m.width, 200) << c.what;
    }
}

TEST(WidgetView, AppRowsBarsAreRelativeToTheHeaviestShownApp)
{
    PangoText text;
    const IconLoader none;
    const std::vector<WidgetSnapshot::App> apps = {{"Heavy", 4, std::nullopt}, {"Half", 2, std::nullopt},
                                                   {"Idle", 0, std::nullopt}, {"Hidden", 40, std::nullopt}};
    // With a cap of 3, the first three apps in list order are shown. "Hidden", though heaviest, is
    // fourth, so it is dropped and does not set the scale.
    const View rows = AppRows{apps, 3, none}.body();
    const LaidOut l = layout(rows, {200, 200}, text);
    std::vector<double> widths;
    std::function<void(const LaidOut&)> collect = [&](const LaidOut& n) {
        if (n.view->name == "AppRows.bar") widths.push_back(n.frame.width);
        for (const auto& c : n.children) collect(c);
    };
    collect(l);
    ASSERT_EQ(widths.size(), 3u);
    const double full = 200 - 16 - 7; // the icon and the row spacing
    // Heavy (4) takes the full bar and Half (2) half of it. Idle (0) still gets a 3-point bar.
    EXPECT_NEAR(widths[0], full, 1e-9);
    EXPECT_NEAR(widths[1], full / 2, 1e-9);
    EXPECT_EQ(widths[2], 3);

    const std::vector<WidgetSnapshot::App> noApps;
    EXPECT_EQ((AppRows{noApps, 5, none}.body().texts()), (std::vector<std::string>{"Nothing using much power"}));
}

TEST(WidgetView, StatsChartAndIcons)
{
    WidgetSnapshot s = snapshot(Mode::onBattery, 50);
    s.health.reset();
    s.cycles.reset();
    s.temperature.reset();
    s.watts.reset();
    // With every stat empty the row shows a single dash. With health 0.945 and temperature 30.5,
    // both are rounded (95 %, 31°), the missing power shows a dash, and the missing cycle count
    // shows nothing.
    EXPECT_EQ((StatsRow{s}.body().texts()), (std::vector<std::string>{"\u2014"}));
    s.health = 0.945;
    s.temperature = 30.5;
    EXPECT_EQ((StatsRow{s}.body().texts()), (std::vector<std::string>{"95%", "31\u00b0", "\u2014"}));

    const Calendar calendar("Europe/Berlin", "en_US");
    s.history = std::vector<WidgetSnapshot::Point>{{kNoon, 50}};
    // One history point is too few for a chart, so a note takes its place; a second point a day
    // later gives a chart.
    EXPECT_EQ((HistoryChart{s, calendar}.body().texts()), (std::vector<std::string>{"History fills in over the day"}));
    s.history->push_back({kNoon + 86400, 60});
    s.limit = 100;
    View chart = HistoryChart{s, calendar}.body();
    ASSERT_EQ(chart.kind, View::Kind::chart);
    // A limit of 100 draws no limit rule; 99 draws one at 99.
    EXPECT_FALSE(chart.chart->limitRule);
    // Every six local hours (Berlin is UTC+1): 18:00, 00:00, 06:00, 12:00.
    std::vector<std::string> labels;
    for (const auto& m : chart.chart->xMarks) labels.push_back(m.label);
    // The hour and AM/PM are joined by a narrow no-break space.
    EXPECT_EQ(labels, (std::vector<std::string>{"6\u202fPM", "12\u202fAM", "6\u202fAM", "12\u202fPM"}));
    s.limit = 99;
    EXPECT_EQ((HistoryChart{s, calendar}.body().chart->limitRule), 99);

    TempFolder dir;
    const Folders folders = Folders::linux(dir.path(), "", "");
    const auto widgetDir = WidgetSnapshot::folder(folders);
    writeFile(widgetDir / "icons/good.png", pngBytes(32, 32));
    writeFile(widgetDir / "icons/bad.png", "not an image");
    // secret.png lies outside icons/, reachable only by a name with "../".
    writeFile(widgetDir / "secret.png", pngBytes(8, 8));
    // iconURL gives nothing for names it will not resolve inside the icon folder. loadIcon returns
    // null for bytes that do not decode.
    const IconLoader loader = [&](std::string_view file) -> std::shared_ptr<const Bitmap> {
        const auto url = WidgetSnapshot::iconURL(folders, file);
        return url ? loadIcon(*url) : nullptr;
    };
    struct Case {
        std::optional<std::string> file;
        View::Kind kind;
    };
    // Only the decodable icon becomes an image. An undecodable, missing, escaping or absent name
    // falls back to the "app.dashed" symbol, and every icon is 16 wide.
    for (const Case& c : {Case{"good.png", View::Kind::image}, Case{"bad.png", View::Kind::symbol},
                          Case{"missing.png", View::Kind::symbol}, Case{"../secret.png", View::Kind::symbol},
                          Case{std::nullopt, View::Kind::symbol}}) {
        const View icon = AppIconImage{c.file, loader}.body();
        EXPECT_EQ(icon.kind, c.kind) << c.file.value_or("(none)");
        EXPECT_EQ(icon.frameWidth, 16);
        if (icon.kind == View::Kind::symbol) {
            EXPECT_EQ(icon.text, "app.dashed");
        }
    }
    // A header that claims a giant picture is refused before decoding.
    std::string giant = pngBytes(1, 1);
    // Byte 16 is the high byte of the IHDR width, so 0x7f makes the claimed width over two billion
    // pixels.
    giant[16] = 0x7f;
    EXPECT_FALSE(decodePng(giant));
}

TEST(WidgetView, MonotoneCurveNeverOvershootsTheData)
{
    const std::vector<ChartSpec::Point> series = chartSeries(
        {{0, 80}, {1800, 80}, {3600, 100}, {5400, 5}, {7200, 6}, {7300, 100}, {9000, 100}, {8000, 0}, {8000, 40}});
    ASSERT_EQ(series.size(), 8u); // sorted, the later of two points at one time kept
    // Sorted, the times are 0, 1800, 3600, 5400, 7200, 7300, 8000, 9000. Index 6 is 8000, holding
    // the later reading, 40, not 0.
    EXPECT_EQ(series[6].p, 40);
    const auto segments = monotoneCurve(series);
    ASSERT_EQ(segments.size(), series.size() - 1);
    // For each segment, both control points' y stay within its endpoints' range, so the curve
    // cannot rise above or dip below the data. The x values strictly increase.
    for (const auto& s : segments) {
        const double lo = std::min(s.y0, s.y1), hi = std::max(s.y0, s.y1);
        EXPECT_GE(std::min(s.c1y, s.c2y), lo - 1e-9) << s.x0;
        EXPECT_LE(std::max(s.c1y, s.c2y), hi + 1e-9) << s.x0;
        EXPECT_LT(s.x0, s.x1);
    }
}
