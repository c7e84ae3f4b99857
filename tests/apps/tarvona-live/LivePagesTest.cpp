// The pure parts of the live commands: the apps page from AppUsage values, the insight action
// commands, and the top-up time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "live/ActionCommand.h"
#include "live/AppsPage.h"
#include "live/TopUpTime.h"
#include "views/Pages.h"

using namespace tarvona;
using namespace tarvona::live;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Tests the live commands' pure builders with hand-made values: the apps page rendered for a plain
// terminal of a given width together with its JSON, the shell command line for each insight
// action, and the parsing of a top-up time. The app helper fills every AppUsage field with fixed
// figures (1.5 MB/s of disk, 12 wake-ups per second, 0.25 W of GPU), so each test varies only the
// name, the watts, the estimate flag and the CPU share. lineOf finds one app's row in the rendered
// text, so an assertion applies to that row alone. Text checks look for substrings; JSON checks
// compare exact values.
AppUsage app(std::string name, std::optional<double> watts, bool estimated, double cpu = 10)
{
    AppUsage a;
    a.name = std::move(name);
    a.pids = {100};
    a.watts = watts;
    a.energyEstimated = estimated;
    a.cpuPercent = cpu;
    a.gpuWatts = 0.25;
    a.wakeupsPerSecond = 12;
    a.diskBytesPerSecond = 1'500'000;
    return a;
}

// The page's line for one app.
std::string lineOf(const std::string& text, const std::string& name)
{
    // Matches the name with two spaces before and one after, so "App1" does not match inside
    // "App10". For the last line, which has no newline, find returns npos and substr takes the
    // rest of the text.
    const size_t at = text.find("  " + name + " ");
    if (at == std::string::npos) return {};
    return text.substr(at, text.find('\n', at) - at);
}

} // namespace

TEST(AppsPage, MarksEstimatesAndAbsentWattsInTextAndJson)
{
    // The second member is the sampling interval in seconds, which the JSON reports back as
    // "interval".
    const AppsSample sample{{app("Editor", 12.6, false), app("Browser", 3.46, true), app("Daemon", std::nullopt, false)}, 2};
    const auto page = appsPage(sample, views::Terminal::plain(100));

    // 12.6 W is printed rounded as 13 W, while 3.46 W is printed as 3.5 W with the estimate mark.
    EXPECT_THAT(lineOf(page.text, "Editor"), HasSubstr(" 13 W "));
    EXPECT_THAT(lineOf(page.text, "Editor"), Not(HasSubstr("(est.)")));
    EXPECT_THAT(lineOf(page.text, "Browser"), HasSubstr("3.5 W (est.)"));
    // With no watts the row shows a dash, but the disk rate (1,500,000 B/s → 1.5 MB/s) is still
    // printed.
    EXPECT_THAT(lineOf(page.text, "Daemon"), HasSubstr(" — "));
    EXPECT_THAT(lineOf(page.text, "Daemon"), HasSubstr("1.5 MB/s"));
    EXPECT_THAT(page.text, HasSubstr("(est.): estimated"));
    EXPECT_THAT(page.text, HasSubstr("—: the system reports no energy figure"));
    EXPECT_THAT(page.text, Not(HasSubstr("\x1b["))) << "no colour for a plain terminal";

    // The JSON keeps the unrounded 12.6 and uses null, not zero, for absent watts.
    const auto& apps = page.json["apps"];
    ASSERT_EQ(apps.size(), 3u);
    EXPECT_EQ(apps[0]["watts"], 12.6);
    EXPECT_EQ(apps[0]["estimated"], false);
    EXPECT_EQ(apps[1]["estimated"], true);
    EXPECT_TRUE(apps[2]["watts"].is_null());
    EXPECT_EQ(apps[2]["estimated"], false);
    EXPECT_EQ(page.json["interval"], 2.0);
}

TEST(AppsPage, WakeupsAndDiskNotYetCounted)
{
    auto fresh = app("Fresh", 1.0, false);
    // An app whose activity has not been measured yet shows a dash that ends its row instead of 0
    // B/s, and in JSON its rates are null instead of 0.
    fresh.activityMeasured = false;
    fresh.wakeupsPerSecond = 0;
    fresh.diskBytesPerSecond = 0;
    const AppsSample sample{{app("Known", 2.0, false), fresh}, 2};
    const auto page = appsPage(sample, views::Terminal::plain(100));

    EXPECT_THAT(lineOf(page.text, "Known"), HasSubstr("1.5 MB/s"));
    EXPECT_THAT(lineOf(page.text, "Fresh"), Not(HasSubstr("0 B/s")));
    EXPECT_EQ(lineOf(page.text, "Fresh").rfind("—"), lineOf(page.text, "Fresh").size() - std::string("—").size());
    EXPECT_THAT(page.text, HasSubstr("— under wake-ups and disk: counted from the second sample"));
    const auto& apps = page.json["apps"];
    EXPECT_EQ(apps[0]["wakeupsPerSecond"], 12.0);
    EXPECT_TRUE(apps[1]["wakeupsPerSecond"].is_null());
    EXPECT_TRUE(apps[1]["diskBytesPerSecond"].is_null());

    // The footnote about counting from the second sample appears only when some row was not
    // measured.
    const auto counted = appsPage({{app("Known", 2.0, false)}, 2}, views::Terminal::plain(100));
    EXPECT_THAT(counted.text, Not(HasSubstr("under wake-ups and disk")));
}

TEST(AppsPage, FitsTheTerminalAndKeepsNamesFromDrivingIt)
{
    // One name carries control bytes and the other invalid UTF-8; neither may reach the page as
    // raw bytes.
    AppsSample sample{{app("Evil\x1b]0;owned\x07Name", 1.0, false), app(std::string("Bad\xff\xc0UTF"), 0.5, false)}, 1};
    for (const int width : {40, 80, 160}) {
        SCOPED_TRACE(width);
        const auto page = appsPage(sample, views::Terminal::plain(width));
        size_t start = 0;
        // Every line's display width, measured by views::columns, must fit the terminal width, at
        // 40, 80 and 160 columns alike.
        while (start < page.text.size()) {
            const size_t end = page.text.find('\n', start);
            EXPECT_LE(views::columns(page.text.substr(start, end - start)), width) << page.text.substr(start, end - start);
            start = end + 1;
        }
        EXPECT_THAT(page.text, Not(HasSubstr("\x1b"))) << "an escape from a process name reached the page";
        EXPECT_THAT(page.text, Not(HasSubstr("\x07")));
        EXPECT_THAT(page.text, HasSubstr("Watts"));
        EXPECT_THAT(page.text, HasSubstr("CPU %"));
        // The Disk column is shown only from 80 columns up.
        EXPECT_EQ(page.text.find("Disk") != std::string::npos, width >= 80) << "the narrow page drops the disk column";
    }
    // Each invalid byte becomes its own ?, while well-formed accented letters are kept.
    EXPECT_EQ(printable("Bad\xff\xc0UTF"), "Bad??UTF");
    EXPECT_EQ(printable("Caf\xc3\xa9 \xc2\x9b"), "Café ?");

    // An empty sample still gives a page with a message, and an empty apps array in the JSON.
    const auto empty = appsPage({{}, 2}, views::Terminal::plain());
    EXPECT_THAT(empty.text, HasSubstr("No app used the processor"));
    EXPECT_TRUE(empty.json["apps"].empty());
}

TEST(AppsPage, LiveViewShowsAsManyRowsAsFitAndSaysHowManyMore)
{
    AppsSample sample;
    for (int i = 0; i < 10; ++i) sample.apps.push_back(app("App" + std::to_string(i), 1.0, false));
    // A limit of 3 rows shows App0 to App2 and counts the other 7; the hint text is added to the
    // page.
    const auto page = appsPage(sample, views::Terminal::plain(), {3, "q to quit"});
    EXPECT_THAT(page.text, HasSubstr("App2 "));
    EXPECT_THAT(page.text, Not(HasSubstr("App3 ")));
    EXPECT_THAT(page.text, HasSubstr("and 7 more"));
    EXPECT_THAT(page.text, HasSubstr("q to quit"));
    EXPECT_EQ(page.json["apps"].size(), 10u) << "JSON is never cut";
}

TEST(AppsPage, RatesInDecimalUnits)
{
    // Decimal units, 1000 per step: 12,300 B/s is printed as 12 kB/s with no decimal, 1,500,000
    // B/s as 1.5 MB/s, and a negative rate as 0 B/s.
    const std::pair<double, const char*> cases[] = {{0, "0 B/s"},      {850, "850 B/s"},   {12'300, "12 kB/s"},
                                                    {1'500'000, "1.5 MB/s"}, {2.1e9, "2.1 GB/s"}, {-5, "0 B/s"}};
    for (const auto& [bytes, text] : cases) EXPECT_EQ(rateText(bytes), text) << bytes;
}

TEST(ActionCommand, EachActionAsACommandTheActVerbAccepts)
{
    const Date until = Date::fromUnix(1'740'817'800); // 2025-03-01T08:30:00Z
    struct Case {
        Insight::Action action;
        const char* line;
    };
    // Names with spaces or shell characters are single-quoted, with an embedded quote written as
    // '\''. A name starting with '-' follows --, so the act verb does not read it as an option. A
    // top-up to 100 % leaves out --target; any other level adds it.
    const Case cases[] = {
        {Insight::Action::quitApp("Editor"), "tarvona act quit-app Editor"},
        {Insight::Action::quitApp("Google Chrome"), "tarvona act quit-app 'Google Chrome'"},
        {Insight::Action::quitApp("it's $(here)"), "tarvona act quit-app 'it'\\''s $(here)'"},
        {Insight::Action::quitApp("-rf"), "tarvona act quit-app -- '-rf'"},
        {Insight::Action::topUp(100, until), "tarvona act top-up 2025-03-01T08:30:00Z"},
        {Insight::Action::topUp(90, until), "tarvona act top-up 2025-03-01T08:30:00Z --target 90"},
        {Insight::Action::keyboardLightOff(), "tarvona act keyboard-light-off"},
    };
    for (const Case& c : cases) EXPECT_EQ(actionCommandLine(c.action), c.line);

    // The UTC time the insights page writes is read back as the same moment.
    auto back = parseTopUpUntil("2025-03-01T08:30:00Z", until - 3600, Calendar("Europe/Berlin", "en_US"));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, until);

    // The insights page shows the command under each card with an action, and in its JSON.
    const std::vector<Insight> cards = {{"keyboard-light", Insight::Severity::tip, "light.max", "Keyboard light is at 80%",
                                         "It uses about 0.4 W.", Insight::Action::keyboardLightOff()},
                                        {"lpm", Insight::Severity::tip, "battery.25percent", "Turn on Low Power Mode", "", std::nullopt}};
    // A card with an action shows its command after an arrow, and its JSON holds the command. A
    // card without an action has no action key at all.
    const auto page = views::insightsPage(cards, true, views::Terminal::plain());
    EXPECT_THAT(page.text, HasSubstr("→ tarvona act keyboard-light-off"));
    EXPECT_EQ(page.json["insights"][0]["action"]["command"], "tarvona act keyboard-light-off");
    EXPECT_FALSE(page.json["insights"][1].contains("action"));
}

TEST(TopUpTime, NextTimeOfDayOrADateAndTimeAheadWithinTwoDays)
{
    const Calendar cal = Calendar("Europe/Berlin", "en_US");
    const Date now = cal.date(2025, 3, 1, 10, 0, 0);
    struct Case {
        const char* text;
        std::optional<Date> until; // absent: refused
        const char* message = "";
    };
    // now is 10:00 on the calendar's local clock. A bare time at or before now rolls over to the
    // next day, a trailing Z means UTC, and dates already past or more than 48 hours ahead are
    // refused, as are impossible days, hours and free words.
    const Case cases[] = {
        {"18:30", cal.date(2025, 3, 1, 18, 30)},
        {"08:30", cal.date(2025, 3, 2, 8, 30)},           // passed today: tomorrow's
        {"10:00", cal.date(2025, 3, 2, 10, 0)},           // now is not ahead
        {"2025-03-02T07:15", cal.date(2025, 3, 2, 7, 15)},
        {"2025-03-02 07:15:30", cal.date(2025, 3, 2, 7, 15, 30)},
        {"2025-03-01T12:00:00Z", Calendar::utc().date(2025, 3, 1, 12, 0)},
        {"2025-03-01T09:00", std::nullopt, "has already passed"},
        {"2025-03-04T09:00", std::nullopt, "more than 48 hours away"},
        {"2025-02-30T09:00", std::nullopt, "is not a time"},
        {"25:00", std::nullopt, "is not a time"},
        {"tomorrow", std::nullopt, "is not a time"},
        {"", std::nullopt, "is not a time"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = parseTopUpUntil(c.text, now, cal);
        if (c.until) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(*r, *c.until);
        } else {
            ASSERT_FALSE(r);
            EXPECT_THAT(r.error(), HasSubstr(c.message));
        }
    }
}
