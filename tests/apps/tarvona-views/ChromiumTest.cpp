// The HTML report in a real browser: headless Chromium (installed by scripts/setup) opens the
// page from a file, offline, and must log nothing to its console (a blocked fetch or a script
// error would show there), draw every chart into the DOM, and paint a screenshot with the
// charts' colours in it. TARVONA_REPORT_SCREENSHOT=FILE keeps the screenshot (for the docs).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "support/TempFolder.h"
#include "Foundation/AtomicFile.h"
#include "apps/tarvona-views/HistoryFixture.h"
#include "apps/tarvona-views/Spawn.h"
#include "views/Gather.h"
#include "views/HtmlReport.h"

using namespace tarvona;
using namespace tarvona::views;
using ::testing::HasSubstr;

namespace {

// A fixed instant, so the fixture history, the gathered report and the hour details all cover the
// same 21 days on every run.
const Date kNow = Date::fromUnix(1741953600);   // 2025-03-14T12:00:00Z

// Counts the matches of `what` in `text`, searching again one character after each match, so
// overlapping matches count: count("aaa", "aa") gives 2.
size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

} // namespace

TEST(Chromium, DrawsTheReportOfflineWithoutConsoleErrors)
{
    tarvona::testing::TempFolder dir;
    const auto file = dir / "history.sqlite";
    {
        // The fixture covers 21 days ending at kNow, with 3 days left as raw minutes and older
        // ones rolled up into hours, 6 apps per minute, and only every third minute written.
        auto store = HistoryStore::open(file);
        ASSERT_TRUE(store);
        tarvona::testing::writeHistory(*store, {kNow, 21, 3, 6, 3});
    }
    // The store's scope has ended, so openHistory opens the file the block above finished writing.
    auto h = openHistory(file, kNow);
    ASSERT_TRUE(h);
    const Calendar calendar("Europe/Berlin", "en_GB");
    auto input = gatherReport(h->get(), 21, {}, kNow, calendar);
    ASSERT_TRUE(input);
    // Hour details from 21 days before kNow, the same window passed to gatherReport and to
    // htmlReport.
    auto hours = h->get()->hourDetails(kNow - 21 * 86400.0);
    ASSERT_TRUE(hours);
    const auto page = dir / "report.html";
    ASSERT_TRUE(writeFileAtomically(page, htmlReport({input->report, *hours, input->estimatedApps, 21, kNow}, calendar)));

    // Both Chromium runs share these flags and a profile folder inside the temp folder; logging
    // goes to stderr, where ":CONSOLE" lines from page scripts would show up in the captured
    // output.
    const std::vector<std::string> common = {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                             "--user-data-dir=" + (dir / "profile").string(), "--enable-logging=stderr",
                                             "--v=0", "--hide-scrollbars", "--window-size=1000,1900"};
    const std::vector<std::string> environment = {"HOME=" + dir.path().string(), "LANG=C.UTF-8", "PATH=/usr/bin:/bin"};
    const std::string url = "file://" + page.string();

    auto shot = common;
    shot.push_back("--screenshot=" + (dir / "report.png").string());
    shot.push_back(url);
    // The first run paints report.png at the window size set above, which is why the PNG must be
    // exactly 1000 pixels wide below.
    const auto screenshot = tarvona::testing::spawnProgram("chromium", shot, environment, dir / "screenshot.log");
    ASSERT_EQ(screenshot.exitStatus, 0) << screenshot.output;
    EXPECT_EQ(screenshot.output.find(":CONSOLE"), std::string::npos) << screenshot.output;

    auto dump = common;
    // A second run prints the page's DOM after its scripts have run, so charts drawn by script
    // appear as elements to count.
    dump.push_back("--dump-dom");
    dump.push_back(url);
    const auto dom = tarvona::testing::spawnProgram("chromium", dump, environment, dir / "dom.log");
    ASSERT_EQ(dom.exitStatus, 0);
    EXPECT_EQ(dom.output.find(":CONSOLE"), std::string::npos) << dom.output;
    EXPECT_EQ(count(dom.output, "<rect class=\"cell\""), 168u);
    EXPECT_EQ(count(dom.output, "<svg class=\"chart\""), 5u);
    EXPECT_GE(count(dom.output, "<polyline class=\"level\""), 1u);
    EXPECT_GE(count(dom.output, "<rect class=\"bar\""), 20u);
    EXPECT_GE(count(dom.output, "<rect class=\"session\""), 5u);
    // Exactly six app rows, the six apps per minute that writeHistory was given.
    EXPECT_EQ(count(dom.output, "<rect class=\"app\""), 6u);
    // The fixture app name with <, > and & must reach the DOM HTML-escaped, while its quotes stay
    // as they are.
    EXPECT_THAT(dom.output, HasSubstr("Zoom &lt;Meetings&gt; &amp; \"Co\""));

    // The screenshot holds the charts' own colours: the charge line, the hottest heat-map
    // cells, the daily bars.
    cairo_surface_t* png = cairo_image_surface_create_from_png((dir / "report.png").c_str());
    ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(png), 1000);
    std::set<uint32_t> colours;
    const int w = cairo_image_surface_get_width(png), hgt = cairo_image_surface_get_height(png);
    const int stride = cairo_image_surface_get_stride(png);
    const unsigned char* data = cairo_image_surface_get_data(png);
    for (int y = 0; y < hgt; ++y)
        for (int x = 0; x < w; ++x) colours.insert(*reinterpret_cast<const uint32_t*>(data + y * stride + x * 4) & 0xFFFFFF);
    cairo_surface_destroy(png);
    // Each listed colour must appear exactly in at least one pixel; a pixel that is merely close
    // does not count.
    for (uint32_t colour : {0x2e90fau, 0xc21d1du, 0x7a5af8u, 0x12b76au, 0xf79009u})
        EXPECT_TRUE(colours.contains(colour)) << std::hex << colour;
    EXPECT_GT(colours.size(), 50u);

    // The screenshot is copied out only when the variable is set and non-empty.
    if (const char* keep = std::getenv("TARVONA_REPORT_SCREENSHOT"); keep && *keep)
        std::filesystem::copy_file(dir / "report.png", keep, std::filesystem::copy_options::overwrite_existing);
}
