#include <gtest/gtest.h>

#include "TarvonaWidget/Renderer.h"
#include "TarvonaWidget/WidgetViews.h"
#include "WidgetTestSupport.h"

using namespace tarvona;
using namespace tarvona::widget;
using namespace tarvona::widget::test;

namespace {

uint32_t bigEndian32(const std::string& b, size_t at)
{
    const auto* u = reinterpret_cast<const unsigned char*>(b.data() + at);
    return (uint32_t(u[0]) << 24) | (uint32_t(u[1]) << 16) | (uint32_t(u[2]) << 8) | u[3];
}

} // namespace

TEST(Renderer, EveryFamilyRendersToPngAndSvgOfItsSize)
{
    const Renderer renderer;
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
            EXPECT_EQ(bigEndian32(*png, 16), size.width * 2);
            EXPECT_EQ(bigEndian32(*png, 20), size.height * 2);

            const auto svg = renderer.render(view, size, ImageFormat::svg, {Appearance::dark, 1});
            ASSERT_TRUE(svg);
            const std::string dims = "width=\"" + std::to_string(static_cast<int>(size.width)) + "pt\" height=\""
                                     + std::to_string(static_cast<int>(size.height)) + "pt\"";
            EXPECT_NE(svg->find(dims), std::string::npos) << svg->substr(0, 300);
        }
    }
    EXPECT_EQ(renderer.render(View::spacer(), {0, 10}, ImageFormat::png).error(), RenderError::invalidSize);
    EXPECT_EQ(imageFormatFor("a/b.SVG"), ImageFormat::svg);
    EXPECT_FALSE(imageFormatFor("b.jpg"));
}
