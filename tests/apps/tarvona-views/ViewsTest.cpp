// The views' pages over a small fixture history (JSON by field, pages by a few key lines), the
// pages before any history, the HTML report's escaping and the export's argument parsing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/Battery.h"
#include "support/TempFolder.h"
#include "apps/tarvona-views/HistoryFixture.h"
#include "views/Export.h"
#include "views/Gather.h"
#include "views/HtmlReport.h"
#include "views/OutputFile.h"
#include "views/Pages.h"

using namespace tarvona;
using namespace tarvona::views;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const Date kNow = Date::fromUnix(1741953600);   // Friday 2025-03-14T12:00:00Z

// Plugged and charging pass straight to the shared notebook battery at kNow; the tests use (false,
// false) for running on battery and (true, true) for charging.
BatterySnapshot battery(bool plugged, bool charging) { return tarvona::testing::notebookBattery(kNow, plugged, charging); }

// One fixture for the whole program: ten days, the last three raw, every third minute (20
// minutes an hour, enough for a heat-map cell).
struct Fixture {
    // The temporary folder, and with it the SQLite file, lives as long as the fixture, which as a
    // function-local static lasts until the program ends.
    tarvona::testing::TempFolder folder;
    std::filesystem::path file = folder / "history.sqlite";
    Fixture()
    {
        auto store = HistoryStore::open(file);
        if (!store) throw std::runtime_error(store.error().description());
        // The history ends at kNow, so every window the tests count back from kNow falls on the
        // written days.
        tarvona::testing::writeHistory(*store, {kNow, 10, 3, 6, 3});
    }
};
// Built on first use and only once, so the history is written a single time and every test reads
// the same file; no test writes to it.
Fixture& fixture()
{
    static Fixture f;
    return f;
}

// Each caller gets its own HistoryAccess over the shared file. An open error becomes an exception
// carrying its text, so a test stops there instead of going on with an empty result.
HistoryAccess opened()
{
    auto h = openHistory(fixture().file, kNow);
    if (!h) throw std::runtime_error(h.error());
    return std::move(*h);
}

// One UTC calendar for all tests, so weekday rows and hours are counted in UTC, the zone kNow is
// given in.
const Calendar& utc()
{
    static const Calendar c = Calendar::utc();
    return c;
}

} // namespace

TEST(Views, ReportOverTheFixture)
{
    const auto h = opened();
    ASSERT_TRUE(h.get());
    // A 28-day window over a history of ten days, with a live battery that is neither plugged in
    // nor charging.
    auto input = gatherReport(h.get(), 28, LiveState{battery(false, false)}, kNow, utc());
    ASSERT_TRUE(input) << input.error();
    const Page page = reportPage(*input, utc(), Terminal::plain());
    const Json& j = page.json;
    EXPECT_EQ(j["history"], true);
    // The 168 cells are 7 days times 24 hours, indexed as row × 24 + hour: Friday is row 4, so
    // Friday 15:00 is cell 4 × 24 + 15 = 111.
    ASSERT_EQ(j["heatmap"].size(), 168u);
    // Friday (row 4) 15:00 carries the extra load; 20:00 is never on battery.
    ASSERT_TRUE(j["heatmap"][4 * 24 + 15].is_number());
    EXPECT_GT(j["heatmap"][4 * 24 + 15].get<double>(), j["heatmap"][4 * 24 + 10].get<double>());
    // An hour with no time on battery holds null rather than a number.
    EXPECT_TRUE(j["heatmap"][4 * 24 + 20].is_null());
    EXPECT_EQ(j["topApps"][0]["name"], "Safari");
    // Helper is found by name, not position, since the test fixes only Safari's place at the top;
    // the dump shows the whole list if the check fails.
    bool helperEstimated = false;
    for (const auto& a : j["topApps"])
        if (a["name"] == "Helper") helperEstimated = a["estimated"].get<bool>();
    EXPECT_TRUE(helperEstimated) << j["topApps"].dump();
    EXPECT_FALSE(j["dailyBatteryWh"].empty());
    EXPECT_FALSE(j["chargeSessions"].empty());
    EXPECT_THAT(page.text, HasSubstr("Battery report, last 28 days\n"));
    EXPECT_THAT(page.text, HasSubstr("\n  Fri "));
    EXPECT_THAT(page.text, HasSubstr(" (estimated)\n"));
    // \x1b[ opens an ANSI escape sequence, so plain text must carry no colour or cursor codes.
    EXPECT_THAT(page.text, Not(HasSubstr("\x1b[")));
}

TEST(Views, HeatMapFollowsTheTerminal)
{
    const auto h = opened();
    auto input = gatherReport(h.get(), 28, {}, kNow, utc());
    ASSERT_TRUE(input);
    // Cuts the Monday row out of the text, from its "  Mon " label to the end of that line.
    const auto mondayRow = [](const std::string& text) {
        const auto at = text.find("  Mon ");
        return text.substr(at, text.find('\n', at) - at);
    };
    // Two cells an hour on a wide terminal, one on a narrow one; colour only when asked for.
    EXPECT_EQ(columns(mondayRow(reportPage(*input, utc(), Terminal::plain(80)).text)), 6 + 48);
    EXPECT_EQ(columns(mondayRow(reportPage(*input, utc(), Terminal::plain(40)).text)), 6 + 24);
    // Terminal{true, 80} turns colour on; \x1b[48;5; starts a 256-colour background escape, so the
    // cells are painted.
    EXPECT_THAT(reportPage(*input, utc(), Terminal{true, 80}).text, HasSubstr("\x1b[48;5;"));
}

TEST(Views, TodayPredictAdviseHealthAppChargerOverTheFixture)
{
    const auto h = opened();
    // The 80 in both live states comes back as the charging target checked below.
    const LiveState onBattery{battery(false, false), 80, false};
    const LiveState charging{battery(true, true), 80, false};

    // Unlike the other gathers, gatherToday takes the history by reference, not as a pointer that
    // may be null.
    auto diff = gatherToday(*h.get(), kNow, utc());
    ASSERT_TRUE(diff);
    const Json today = todayPage(*diff, true, Terminal::plain()).json;
    ASSERT_TRUE(today["diff"].is_object());
    EXPECT_FALSE(today["diff"]["headline"].get<std::string>().empty());

    auto left = gatherPredict(h.get(), onBattery, kNow, utc());
    ASSERT_TRUE(left);
    const Page predict = predictPage(*left, Terminal::plain());
    ASSERT_TRUE(predict.json["timeLeft"].is_object());
    EXPECT_LE(predict.json["timeLeft"]["low"], predict.json["timeLeft"]["minutes"]);
    EXPECT_LE(predict.json["timeLeft"]["minutes"], predict.json["timeLeft"]["high"]);
    EXPECT_FALSE(predict.json["timeLeft"]["basis"].get<std::string>().empty());
    EXPECT_THAT(predict.text, HasSubstr("  Time left         "));

    // The same gather, fed a charging battery, yields a time to the limit.
    auto toLimit = gatherPredict(h.get(), charging, kNow, utc());
    ASSERT_TRUE(toLimit);
    const Json limitJson = predictPage(*toLimit, Terminal::plain()).json;
    EXPECT_EQ(limitJson["timeToLimit"]["target"], 80);
    EXPECT_GT(limitJson["timeToLimit"]["minutes"].get<int64_t>(), 0);

    auto advice = gatherAdvice(h.get(), onBattery, kNow, utc());
    ASSERT_TRUE(advice);
    EXPECT_FALSE(advicePage(*advice, 80, true, Terminal::plain()).json["title"].get<std::string>().empty());

    auto forecast = gatherHealth(h.get(), onBattery, kNow);
    ASSERT_TRUE(forecast);
    const Json health = healthPage(*forecast, onBattery.battery, utc(), Terminal::plain()).json;
    EXPECT_NEAR(health["forecast"]["health"].get<double>(), 4300.0 / 4500.0, 0.001);
    // Ten days of points are too few for a trend: the forecast rests on the cycle count.
    EXPECT_EQ(health["forecast"]["basis"], "310 cycles so far");

    // Names are found ignoring case, and shown as the report lists them.
    struct AppCase { const char* name; bool found; bool estimated; const char* listedAs = nullptr; };
    // Each case gives the name looked up, whether it is found, and whether its figures are
    // estimated. When the query's case differs, it also gives the name the page should show;
    // nullptr means the name as typed.
    for (const AppCase& c : {AppCase{"Xcode", true, false}, AppCase{"Helper", true, true}, AppCase{"Nope", false, false},
                             AppCase{"xcode", true, false, "Xcode"}, AppCase{"HELPER", true, true, "Helper"}}) {
        SCOPED_TRACE(c.name);
        auto app = gatherApp(h.get(), c.name, kNow, utc());
        // An unknown app is still a successful gather; not finding it shows only as detail not
        // being an object.
        ASSERT_TRUE(app);
        const Page page = appPage(*app, utc(), Terminal::plain());
        EXPECT_EQ(page.json["detail"].is_object(), c.found);
        if (c.found) {
            EXPECT_EQ(page.json["detail"]["days"].size(), 7u);
            EXPECT_GT(page.json["detail"]["totalWh"].get<double>(), 0);
            EXPECT_EQ(page.json["estimated"], c.estimated);
            EXPECT_EQ(page.text.find("(estimated)") != std::string::npos, c.estimated);
            EXPECT_EQ(page.json["app"], c.listedAs ? c.listedAs : c.name);
            // The busy-hours average is told apart from the whole window's, which the report shows.
            EXPECT_THAT(page.text, HasSubstr(" while active ("));
            // The whole window's hours must print as a three-digit number from 100 to 199.
            EXPECT_THAT(page.text, ::testing::ContainsRegex(" over all 1[0-9][0-9] h\\)"));
            EXPECT_THAT(page.text, ::testing::ContainsRegex("Wake-ups +[0-9]+\\.[0-9] a second"));
            // No energy may be printed with two decimals before Wh.
            EXPECT_THAT(page.text, Not(::testing::ContainsRegex("[0-9]\\.[0-9][0-9] Wh")));
        } else {
            EXPECT_THAT(page.text, HasSubstr("Nothing recorded for this app"));
        }
    }

    auto check = gatherCharger(h.get(), charging, kNow);
    ASSERT_TRUE(check);
    EXPECT_EQ(chargerPage(charging.battery, *check, Terminal::plain()).json["charger"]["verdict"], "good");
    // Without a check, the charger page falls back to saying nothing is connected.
    EXPECT_THAT(chargerPage(onBattery.battery, std::nullopt, Terminal::plain()).text, HasSubstr("No charger is connected."));

    auto cards = gatherInsights(h.get(), onBattery, kNow, utc());
    ASSERT_TRUE(cards);
    const Json insights = insightsPage(*cards, true, Terminal::plain()).json;
    // Each card needs a string id and one of three severities. An empty list passes, so this
    // checks form, not that cards exist.
    for (const auto& card : insights["insights"]) {
        EXPECT_TRUE(card["id"].is_string());
        EXPECT_THAT(card["severity"].get<std::string>(), ::testing::AnyOf("info", "tip", "warning"));
    }
}

TEST(Views, EveryHistoryViewSaysSoWithoutHistory)
{
    const Terminal t = Terminal::plain();
    // A null history must still give a successful gather, not an error, so each page can say there
    // is none.
    auto report = gatherReport(nullptr, 28, {}, kNow, utc());
    ASSERT_TRUE(report);
    auto app = gatherApp(nullptr, "Safari", kNow, utc());
    ASSERT_TRUE(app);
    auto cards = gatherInsights(nullptr, {}, kNow, utc());
    ASSERT_TRUE(cards);
    auto left = gatherPredict(nullptr, LiveState{battery(false, false)}, kNow, utc());
    ASSERT_TRUE(left);
    auto advice = gatherAdvice(nullptr, {}, kNow, utc());
    ASSERT_TRUE(advice);
    // The order matters: pages[4] below is the predict page.
    const std::pair<const char*, Page> pages[] = {
        {"report", reportPage(*report, utc(), t)},
        {"today", todayPage(std::nullopt, false, t)},
        {"app", appPage(*app, utc(), t)},
        {"insights", insightsPage(*cards, false, t)},
        {"predict", predictPage(*left, t)},
        {"advise", advicePage(*advice, 100, false, t)},
    };
    for (const auto& [name, page] : pages) {
        SCOPED_TRACE(name);
        EXPECT_THAT(page.text, HasSubstr("No history yet"));
        EXPECT_EQ(page.json["history"], false);
    }
    // Without history the time left still comes from the present draw.
    EXPECT_TRUE(pages[4].second.json["timeLeft"].is_object());
    // A report input with no report makes the HTML page show the kNoHistory text.
    EXPECT_THAT(htmlReport({std::nullopt, {}, {}, 28, kNow}, utc()), HasSubstr(kNoHistory));
}

TEST(Views, HtmlReportEscapesHistoryTextsAndFetchesNothing)
{
    const auto h = opened();
    auto input = gatherReport(h.get(), 28, {}, kNow, utc());
    ASSERT_TRUE(input);
    // Hour details from 28 days back, the same window as the report, go into the HTML page
    // alongside it.
    auto hours = h.get()->hourDetails(kNow - 28 * 86400.0);
    ASSERT_TRUE(hours);
    const std::string html = htmlReport({input->report, *hours, input->estimatedApps, 28, kNow}, utc());
    // The fixture holds an app name with <, >, & and double quotes; it must appear only in escaped
    // form.
    EXPECT_THAT(html, HasSubstr("Zoom &lt;Meetings&gt; &amp; &quot;Co&quot;"));
    EXPECT_THAT(html, Not(HasSubstr("<Meetings>")));
    // default-src 'none' is a Content-Security-Policy that blocks loading anything. The loop below
    // also checks that no tag or style asks to fetch.
    EXPECT_THAT(html, HasSubstr("default-src 'none'"));
    for (const char* fetch : {"<script", "src=", "href=", "@import", "url("}) EXPECT_THAT(html, Not(HasSubstr(fetch))) << fetch;
    // The string is built with an explicit length of 9 so the trailing NUL stays in. The NUL
    // becomes U+FFFD in UTF-8 (EF BF BD), and the single quote becomes &#39;.
    EXPECT_EQ(htmlEscape(std::string("a<b>&\"c'\0", 9)), "a&lt;b&gt;&amp;&quot;c&#39;\xEF\xBF\xBD");
}

TEST(Views, SinceAcceptsDatesTimesAndAgesOnly)
{
    // Dates and times without a zone are read in Berlin time, so their expected values come from
    // the same calendar; the form ending in Z is UTC.
    const Calendar berlin("Europe/Berlin", "de_DE");
    struct Case { const char* text; std::optional<Date> expected; };
    // Ages count back from kNow: 90m is 90 × 60 = 5400 s and 2w is 14 × 86400 s. Words, impossible
    // dates and times, negative ages, future dates and empty text are all refused.
    const Case cases[] = {
        {"2025-03-01", berlin.date(2025, 3, 1)},
        {"2025-03-01T08:30", berlin.date(2025, 3, 1, 8, 30)},
        {"2025-03-01T08:30:15Z", Date::fromUnix(1740817815)},
        {"90m", kNow - 5400},
        {"7d", kNow - 7 * 86400.0},
        {"2w", kNow - 14 * 86400.0},
        {"yesterday", std::nullopt},
        {"2025-02-30", std::nullopt},
        {"2025-13-01", std::nullopt},
        {"2025-03-01T25:00", std::nullopt},
        {"2030-01-01", std::nullopt},   // in the future
        {"-3d", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto d = parseSince(c.text, kNow, berlin);
        EXPECT_EQ(d.has_value(), c.expected.has_value());
        if (d && c.expected) {
            EXPECT_EQ(*d, *c.expected);
        }
        // Every refusal must name --since, so the user sees which option was wrong.
        if (!d) {
            EXPECT_THAT(d.error(), HasSubstr("--since"));
        }
    }
    EXPECT_EQ(exportKind("apps"), ExportKind::apps);
    EXPECT_EQ(exportKind("Apps"), std::nullopt);
}

TEST(Views, ExportWritesEveryRowOnceWithOneHeader)
{
    const auto h = opened();
    std::vector<double> progress;
    // The callback records each progress fraction; the last one must be exactly 1.0.
    auto samples = exportCSV(h.get(), ExportKind::samples, kNow - 10 * 86400.0, [&](double f) { progress.push_back(f); });
    ASSERT_TRUE(samples);
    // One newline per row plus one for the header means every row, the last included, ends with a
    // newline.
    EXPECT_EQ(static_cast<int64_t>(std::count(samples->csv.begin(), samples->csv.end(), '\n')), samples->rows + 1);
    // rfind from position 0 is a starts-with test; find from 1 then shows the header appears only
    // once.
    EXPECT_EQ(samples->csv.rfind("time,percent", 0), 0u);
    EXPECT_EQ(samples->csv.find("time,percent", 1), std::string::npos);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 1.0);

    auto apps = exportCSV(h.get(), ExportKind::apps, kNow - 10 * 86400.0);
    ASSERT_TRUE(apps);
    // CSV quoting: a field holding quotes is wrapped in quotes, and each quote inside it is
    // doubled.
    EXPECT_THAT(apps->csv, HasSubstr("\"Zoom <Meetings> & \"\"Co\"\"\","));
    EXPECT_THAT(apps->csv, ::testing::ContainsRegex("\nHelper,[0-9.]+,[0-9]+,[0-9]+\n"));
    auto empty = exportCSV(nullptr, ExportKind::hours, kNow);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->rows, 0);
    EXPECT_EQ(std::count(empty->csv.begin(), empty->csv.end(), '\n'), 1);
}

TEST(Views, OutputGoesOnlyToARegularFileOrANewOne)
{
    // existing is the mode of what already sits at the name, or nullopt when nothing does; refused
    // is part of the expected reason, or nullptr when writing is allowed.
    struct Case { const char* name; std::optional<mode_t> existing; const char* refused; };
    for (const Case& c : {
             Case{"out.csv", std::nullopt, nullptr},
             Case{"out.csv", S_IFREG | 0644, nullptr},
             Case{"", std::nullopt, "the output file name is empty"},
             Case{"link.csv", S_IFLNK | 0777, "is a symbolic link"},
             Case{"dir", S_IFDIR | 0755, "is a folder"},
             Case{"/dev/full", S_IFCHR | 0666, "is a device"},
             Case{"disk", S_IFBLK | 0660, "is a device"},
             Case{"fifo", S_IFIFO | 0644, "is a FIFO"},
             Case{"sock", S_IFSOCK | 0755, "is a socket"},
         }) {
        SCOPED_TRACE(c.name);
        // refusal answers with a reason only when it refuses; an allowed name gives an empty
        // optional.
        const auto r = refusal(c.name, c.existing);
        if (!c.refused) {
            EXPECT_FALSE(r) << r.value_or("");
            continue;
        }
        ASSERT_TRUE(r);
        EXPECT_THAT(*r, HasSubstr(c.refused));
    }
}

TEST(Views, ProbeShowsWhatThisMachineOffers)
{
    const Terminal t = Terminal::plain();
    // Linux: the kernel's attributes, each battery with its folder; what the driver lacks is null.
    const std::vector<Machine::ChargeAttributes> batteries = {
        {"BAT0", "/sys/class/power_supply/BAT0",
         {{"charge_behaviour", "auto [inhibit-charge] force-discharge"}, {"charge_control_end_threshold", "80"},
          {"charge_control_start_threshold", std::nullopt}}},
    };
    // An attribute the driver lacks is null in the input, and must read absent in the text and
    // null in the JSON.
    const Page sysfs = sysfsProbePage(batteries, "/sys/class/power_supply", t);
    EXPECT_THAT(sysfs.text, HasSubstr("Charge controls in sysfs"));
    EXPECT_THAT(sysfs.text, HasSubstr("BAT0 (/sys/class/power_supply/BAT0)"));
    EXPECT_THAT(sysfs.text, HasSubstr("charge_control_end_threshold    80\n"));
    EXPECT_THAT(sysfs.text, HasSubstr("charge_control_start_threshold  absent\n"));
    EXPECT_THAT(sysfs.text, Not(HasSubstr("SMC")));
    EXPECT_EQ(sysfs.json["batteries"][0]["attributes"]["charge_control_end_threshold"], "80");
    EXPECT_TRUE(sysfs.json["batteries"][0]["attributes"]["charge_control_start_threshold"].is_null());
    // With no batteries, the page names the folder it searched.
    const Page none = sysfsProbePage({}, "/sys/class/power_supply", t);
    EXPECT_THAT(none.text, HasSubstr("No battery under /sys/class/power_supply"));
    EXPECT_TRUE(none.json["batteries"].empty());

    // The virtual Mac: its keys, with the type code as a word, not padded to four characters.
    const ProbeResult chie{ChargeControlKeys::charging().front(), SMCValue{ChargeControlKeys::charging().front().key, "ui8 ", {0x08}}, {}};
    const Page mac = probePage(std::vector<ProbeResult>{chie}, t);
    EXPECT_EQ(mac.json["keys"][0]["type"], "ui8");
    EXPECT_THAT(mac.text, HasSubstr("ui8 08"));
}
