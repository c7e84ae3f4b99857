/*
 * Renders the widget's view for every family through Renderer, to PNG at scale 2 and to SVG at
 * scale 1. It checks that the image header carries the family's size even for a snapshot with
 * out-of-range values. It then checks thinnedSeries, which cuts a long chart series to a few
 * points per drawing column, and how that bounds the number of curve commands in a drawn chart's
 * SVG.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "TarvonaWidget/Chart.h"
#include "TarvonaWidget/Renderer.h"
#include "TarvonaWidget/WidgetViews.h"
#include "WidgetTestSupport.h"

using namespace tarvona;
using namespace tarvona::widget;
using namespace tarvona::widget::test;

namespace {

uint32_t bigEndian32(const std::string& b, size_t at)
{
    // Going through unsigned char stops bytes above 0x7f from sign-extending before the shifts.
    const auto* u = reinterpret_cast<const unsigned char*>(b.data() + at);
    return (uint32_t(u[0]) << 24) | (uint32_t(u[1]) << 16) | (uint32_t(u[2]) << 8) | u[3];
}

} // namespace

TEST(Renderer, EveryFamilyRendersToPngAndSvgOfItsSize)
{
    const Renderer renderer;
    // A snapshot with extreme values: a negative percent, the largest minutes left, 300-character
    // names, an enormous power figure, a path-like icon name and 10000 history points at 150 %.
    // Rendering must still give a correctly sized image.
    WidgetSnapshot odd = WidgetSnapshot::sample(kNoon);
    odd.percent = -40;
    odd.minutesLeft = std::numeric_limits<int64_t>::max();
    odd.topApps.assign(3, {std::string(300, 'W'), 1e300, "../../etc/passwd"});
    odd.history->assign(10000, {kNoon, 150});
    const Entry entries[] = {Entry{kNoon, WidgetSnapshot::sample(kNoon), 72}, Entry{kNoon, std::nullopt, 0},
                             Entry{kNoon, odd, odd.percent}};
    for (Family f : {Family::systemSmall, Family::systemMedium, Family::systemLarge}) {
        const Size size = familySize(f);
        for (const Entry& e : entries) {
            const ViewEnvironment env{f, kNoon, Calendar("UTC", "en_US"), {}};
            const View view = TarvonaWidgetView{e, env}.body();

            const auto png = renderer.render(view, size, ImageFormat::png, {Appearance::light, 2});
            ASSERT_TRUE(png) << familyName(f);
            ASSERT_GT(png->size(), 24u);
            EXPECT_EQ(png->substr(1, 3), "PNG");
            // In a PNG the IHDR chunk's width sits at byte 16 and its height at byte 20, both
            // big-endian. At scale 2 they are twice the family's size in points.
            EXPECT_EQ(bigEndian32(*png, 16), size.width * 2);
            EXPECT_EQ(bigEndian32(*png, 20), size.height * 2);

            const auto svg = renderer.render(view, size, ImageFormat::svg, {Appearance::dark, 1});
            ASSERT_TRUE(svg);
            const std::string dims = "width=\"" + std::to_string(static_cast<int>(size.width)) + "pt\" height=\""
                                     + std::to_string(static_cast<int>(size.height)) + "pt\"";
            // SVG output is sized in points, written as whole numbers with a "pt" unit.
            EXPECT_NE(svg->find(dims), std::string::npos) << svg->substr(0, 300);
        }
    }
    EXPECT_EQ(renderer.render(View::spacer(), {0, 10}, ImageFormat::png).error(), RenderError::invalidSize);
    // The format comes from the extension, matched without regard to case and with directories
    // ignored. An unknown extension gives no format.
    EXPECT_EQ(imageFormatFor("a/b.SVG"), ImageFormat::svg);
    EXPECT_FALSE(imageFormatFor("b.jpg"));
}

TEST(Renderer, HistoryChartDrawsAtMostFourPointsPerColumn)
{
    // A day at one reading a second flickering between 72 and 73 %, and a day at one a minute.
    std::vector<ChartSpec::Point> flicker, minutes;
    // One reading a second alternating 72/73 over 86400 s. The minutes series falls 1 % every 20
    // readings (i / 20 is integer division).
    for (int i = 0; i < 86400; ++i) flicker.push_back({static_cast<double>(i), 72.0 + i % 2});
    for (int i = 0; i < 1440; ++i) minutes.push_back({i * 60.0, 90.0 - i / 20});

    constexpr size_t kColumns = 600;
    // A domain of 0..86399 split into 600 columns gives each column about 144 s, or 144 readings,
    // of the flicker series.
    const auto thin = thinnedSeries(flicker, 0, 86399, kColumns);
    EXPECT_LE(thin.size(), 4 * kColumns);
    EXPECT_EQ(thin.front(), flicker.front());
    EXPECT_EQ(thin.back(), flicker.back());
    std::vector<int> seen(kColumns, 0); // per column: bit 0 for 72 %, bit 1 for 73 %
    for (size_t i = 0; i < thin.size(); ++i) {
        if (i > 0) {
            EXPECT_LT(thin[i - 1].t, thin[i].t);
        }
        // Column = t · 600 / 86399, clamped to 599. The last point (t = 86399) would otherwise
        // land in column 600.
        seen[std::min(static_cast<size_t>(thin[i].t * kColumns / 86399), kColumns - 1)] |= thin[i].p == 72 ? 1 : 2;
    }
    // Every column must keep both 72 and 73 (bits 1|2 = 3), so thinning never flattens the range
    // within a column.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 3), static_cast<long>(kColumns)); // both extremes everywhere
    // 1440 readings over 600 columns is 2.4 per column, at most three, so under the four-point cap
    // nothing is dropped.
    EXPECT_EQ(thinnedSeries(minutes, 0, 86340, kColumns), minutes); // three a column at most: all kept

    // Drawn: an SVG chart 300 points wide has 600 columns; its area and its line each take one
    // curve command per kept point.
    auto spec = std::make_shared<ChartSpec>();
    spec->points = flicker;
    spec->domainEnd = 86399;
    const auto svg = Renderer().render(View::plot(spec).withFrame(300, 80), {300, 80}, ImageFormat::svg);
    ASSERT_TRUE(svg);
    const auto curves = std::count(svg->begin(), svg->end(), 'C');
    // Each column keeps more than one point, so the area and the line together give more than
    // 2·600 curve commands, and at most 2·4·600.
    EXPECT_GT(curves, 2 * 600);
    EXPECT_LE(curves, 2 * 4 * 600);
}
