/*
 * Checks the widget snapshot from end to end: encoding field order and round trip, strict parsing,
 * loading and atomic saving, the folder and icon paths, sameContent, and projectedPercent. The
 * helper doc builds the smallest document that parse accepts, with extra keys spliced in before
 * the closing brace, and writeFile plants raw bytes. Each test builds its own snapshot from sample
 * or doc. File tests work inside a TempFolder so nothing outside it is touched.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <limits>
#include <sys/stat.h>

#include "Foundation/Json.h"
#include "TarvonaShared/WidgetSnapshot.h"
#include "support/TempFolder.h"

using namespace tarvona;
using Mode = WidgetSnapshot::Mode;

namespace {

// The fixed time that samples and projections are measured from; sample(kNoon) puts its last
// history point on it.
const Date kNoon = Date::fromUnix(1735732800); // 2025-01-01T12:00:00Z

using tarvona::testing::TempFolder;

void writeFile(const std::filesystem::path& p, const std::string& bytes)
{
    // Writes the bytes exactly as given, truncating any existing file, so tests can plant empty or
    // broken content.
    std::ofstream(p, std::ios::binary) << bytes;
}

// A minimal valid document with `extra` spliced in before the closing brace.
std::string doc(const std::string& extra = "", const std::string& percent = "72", const std::string& mode = "\"onBattery\"")
{
    // percent and mode are spliced in raw, so a caller can pass a real number, a quoted string or
    // a non-string to exercise the type checks.
    return R"({"updated":1735732800.25,"percent":)" + percent + R"(,"mode":)" + mode
           + R"(,"status":"s","limit":80,"topApps":[{"name":"Safari","watts":1.8,"icon":"safari.png"}])" + extra + "}";
}

} // namespace

TEST(WidgetSnapshot, SampleEncodesInFieldOrderWithoutAbsentKeysAndRoundTrips)
{
    const WidgetSnapshot s = WidgetSnapshot::sample(kNoon);
    const std::string text = json::dump(s.encode());
    // Checks a prefix of the encoding using rfind at position 0. Keys must appear in field order,
    // and top apps in the sample carry no icon key. The two finds below confirm that absent fields
    // are left out rather than written as null.
    EXPECT_EQ(text.rfind(R"({"updated":1735732800,"percent":72,"mode":"onBattery","status":"On battery )" "\u00b7" R"( 5 h 20 m left","minutesLeft":320,"watts":6.4,"limit":80,"topApps":[{"name":"Safari","watts":1.8},{"name":"Xcode","watts":1.1},{"name":"Mail","watts":0.3}],"health":0.94,"cycles":212,"temperature":31,"insight":"Safari is using a lot of power","history":[{"t":1735648200,"p":80},)", 0), 0u)
        << text;
    EXPECT_EQ(text.find("adapterWatts"), std::string::npos);
    EXPECT_EQ(text.find("null"), std::string::npos);
    // Parsing the encoded text must give back an equal snapshot.
    EXPECT_EQ(WidgetSnapshot::parse(text), s);

    // The sample curve: 80 %, down to 65 % nine hours ago, up to 79 % seven hours ago, 72 % now.
    ASSERT_EQ(s.history->size(), 48u);
    // The helper assumes 48 points spaced half an hour apart with the newest last, so index 47 -
    // 2h maps hours ago to a point. For example, 23.5 h is index 0 and 9 h is index 29.
    const auto at = [&](double hoursAgo) { return (*s.history)[static_cast<size_t>(47 - hoursAgo * 2)].p; };
    EXPECT_EQ(at(23.5), 80);
    EXPECT_EQ(at(14), 80);
    EXPECT_EQ(at(9), 65);
    EXPECT_EQ(at(7), 79);
    EXPECT_EQ(at(0), 72);
    EXPECT_EQ(s.history->back().t, kNoon);
    // Built once: a later call with another time returns the first value.
    const WidgetSnapshot& first = WidgetSnapshot::placeholder(kNoon);
    EXPECT_EQ(&WidgetSnapshot::placeholder(kNoon + 999), &first);
}

TEST(WidgetSnapshot, DecodingIsStrict)
{
    struct Case {
        const char* what;
        std::string text;
        bool readable;
    };
    // Whole-valued reals pass as integers. Fractions, numbers written as strings, unknown modes,
    // wrong container types and missing required keys all reject the whole document, while unknown
    // keys are ignored and null counts as absent.
    const Case cases[] = {
        {"minimal", doc(), true},
        {"whole-valued real as integer", doc("", "72.0"), true},
        {"unknown keys ignored", doc(R"(,"future":{"x":[1]})"), true},
        {"nulls mean absent", doc(R"(,"insight":null,"minutesLeft":null,"history":null)"), true},
        {"fractional percent", doc("", "72.5"), false},
        {"percent as text", doc("", "\"72\""), false},
        {"unknown mode", doc("", "72", "\"draining\""), false},
        {"mode not a string", doc("", "72", "1"), false},
        {"fractional minutesLeft", doc(R"(,"minutesLeft":3.5)"), false},
        {"minutesLeft beyond 64 bits", doc(R"(,"minutesLeft":1e30)"), false},
        {"point without p", doc(R"(,"history":[{"t":1}])"), false},
        {"history not an array", doc(R"(,"history":{})"), false},
        {"app without watts", R"({"updated":0,"percent":1,"mode":"full","status":"","limit":80,"topApps":[{"name":"a"}]})", false},
        {"missing topApps", R"({"updated":0,"percent":1,"mode":"full","status":"","limit":80})", false},
        {"missing updated", R"({"percent":1,"mode":"full","status":"","limit":80,"topApps":[]})", false},
        {"array at the top", "[]", false},
        {"truncated", doc().substr(0, 40), false},
        {"empty", "", false},
        {"not JSON", "snapshot", false},
    };
    for (const auto& c : cases) EXPECT_EQ(WidgetSnapshot::parse(c.text).has_value(), c.readable) << c.what;

    // The largest int64 is accepted for minutesLeft, whereas 1e30 was rejected above.
    const auto s = WidgetSnapshot::parse(doc(R"(,"insight":null,"history":[],"minutesLeft":9223372036854775807)"));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->updated.sinceUnix(), 1735732800.25); // the fraction is kept
    EXPECT_FALSE(s->insight);
    EXPECT_EQ(s->history, std::vector<WidgetSnapshot::Point>{}); // present and empty, not absent
    EXPECT_EQ(s->topApps.at(0).icon, "safari.png");
    EXPECT_FALSE(WidgetSnapshot::parse(doc())->history); // absent
    // An absent insight is left out of the encoding rather than written as null.
    EXPECT_EQ(json::dump(s->encode()).find("insight"), std::string::npos);
}

TEST(WidgetSnapshot, LoadNeverFailsAndSaveIsAtomic)
{
    TempFolder dir;
    // The file sits two folders deep, and neither folder exists yet, so save must create them.
    const auto file = dir.path() / "deep/er/snapshot.json";
    EXPECT_FALSE(WidgetSnapshot::load(file)); // missing

    WidgetSnapshot big = WidgetSnapshot::sample(kNoon);
    // A 10000-point history gives a large file to round-trip through save and load.
    big.history->assign(10000, {kNoon, 50});
    ASSERT_TRUE(big.save(file));
    EXPECT_EQ(WidgetSnapshot::load(file), big);
    for (const auto& e : std::filesystem::directory_iterator(file.parent_path()))
        EXPECT_EQ(e.path().filename(), "snapshot.json"); // no temporary file left

    writeFile(file, "");
    EXPECT_FALSE(WidgetSnapshot::load(file));
    // Empty content and a folder path both load as absent instead of failing.
    EXPECT_FALSE(WidgetSnapshot::load(dir.path())); // a folder

    // A FIFO in its place must not block the reader.
    const auto fifo = dir.path() / "fifo.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The load runs on another thread with a five-second limit, so a load that blocked on opening
    // the FIFO fails the test instead of hanging it.
    auto pending = std::async(std::launch::async, [&] { return WidgetSnapshot::load(fifo).has_value(); });
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_FALSE(pending.get());

    // A folder that cannot be created: reported, and nothing else touched.
    writeFile(dir.path() / "blocker", "x");
    // A regular file sits where a folder is needed, so folder creation fails. The test then checks
    // that the file still holds "x".
    EXPECT_EQ(big.save(dir.path() / "blocker/snapshot.json").error(), WidgetSnapshot::SaveError::folderCreationFailed);
    std::ifstream blocker(dir.path() / "blocker");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(blocker), {}), "x");
}

TEST(WidgetSnapshot, SaveRefusesNumbersJsonCannotHold)
{
    TempFolder dir;
    const auto file = dir.path() / "snapshot.json";
    const WidgetSnapshot good = WidgetSnapshot::sample(kNoon);
    ASSERT_TRUE(good.save(file));
    // Each case puts a NaN or an infinity into one field, and neither can be written as a JSON
    // number.
    static constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    static constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        void (*spoil)(WidgetSnapshot&);
    };
    const Case cases[] = {
        {"point time", [](WidgetSnapshot& s) { s.history->at(3).t = Date::fromUnix(nan); }},
        {"updated", [](WidgetSnapshot& s) { s.updated = Date::fromUnix(inf); }},
        {"watts", [](WidgetSnapshot& s) { s.watts = -inf; }},
        {"app watts", [](WidgetSnapshot& s) { s.topApps.at(1).watts = nan; }},
        {"health", [](WidgetSnapshot& s) { s.health = nan; }},
        {"temperature", [](WidgetSnapshot& s) { s.temperature = inf; }},
        {"adapterWatts", [](WidgetSnapshot& s) { s.adapterWatts = nan; }},
    };
    for (const auto& c : cases) {
        WidgetSnapshot bad = good;
        c.spoil(bad);
        const auto saved = bad.save(file);
        ASSERT_FALSE(saved) << c.what;
        EXPECT_EQ(saved.error(), WidgetSnapshot::SaveError::encodingFailed) << c.what;
        EXPECT_EQ(WidgetSnapshot::load(file), good) << c.what; // the previous file stays
        // The same save into a folder that does not exist must also fail without creating the
        // folder, which the check after the loop confirms.
        EXPECT_FALSE(bad.save(dir.path() / "fresh/snapshot.json")) << c.what;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "fresh")); // nothing written, not even a folder
}

TEST(WidgetSnapshot, FolderComesFromTheUserDatabaseHomeAndIconsStayInside)
{
    const Folders linux = Folders::linux("/home/ada", "", "");
    EXPECT_EQ(WidgetSnapshot::folder(linux), "/home/ada/.local/share/tarvona/Widget");
    EXPECT_EQ(WidgetSnapshot::fileURL(Folders::virtualMac("/m")), "/m/Users/user/Library/Application Support/Tarvona/Widget/snapshot.json");
    EXPECT_EQ(WidgetSnapshot::iconURL(linux, "Safari.png"), "/home/ada/.local/share/tarvona/Widget/icons/Safari.png");
    // Icon names must be a single plain path component. Parent and dot names, empty names, nested
    // names and absolute paths are all refused.
    for (const char* bad : {"../secret", "..", ".", "", "a/b", "/etc/passwd"})
        EXPECT_FALSE(WidgetSnapshot::iconURL(linux, bad)) << bad;
    // An embedded NUL is refused too; the string_view keeps all three bytes.
    EXPECT_FALSE(WidgetSnapshot::iconURL(linux, std::string_view("a\0b", 3)));
}

TEST(WidgetSnapshot, SameContentIgnoresNoiseButNotChanges)
{
    const WidgetSnapshot base = WidgetSnapshot::sample(kNoon);
    struct Case {
        const char* what;
        void (*change)(WidgetSnapshot& a, WidgetSnapshot& b);
        bool same;
    };
    // The cases mark the tolerance the test expects. A watts gap of 0.9 is noise but 1.0 is not,
    // an app gap of 0.1 is noise but 0.2 is not, and temperatures 30.5 and 31.4 count as the same.
    // Updated time, history and adapter watts are ignored, while app order, percent and whether an
    // insight is present all count.
    const Case cases[] = {
        {"watts 6.4 vs 7.3", [](auto& a, auto& b) { a.watts = 6.4; b.watts = 7.3; }, true},
        {"watts 6.4 vs 7.4", [](auto& a, auto& b) { a.watts = 6.4; b.watts = 7.4; }, false},
        {"watts vs absent", [](auto&, auto& b) { b.watts.reset(); }, false},
        {"app 1.3 vs 1.4", [](auto& a, auto& b) { a.topApps[0].watts = 1.3; b.topApps[0].watts = 1.4; }, true},
        {"app 1.2 vs 1.4", [](auto& a, auto& b) { a.topApps[0].watts = 1.2; b.topApps[0].watts = 1.4; }, false},
        {"temperature 30.5 vs 31.4", [](auto& a, auto& b) { a.temperature = 30.5; b.temperature = 31.4; }, true},
        {"updated, history, adapter", [](auto&, auto& b) { b.updated = b.updated + 60; b.history.reset(); b.adapterWatts = 96; }, true},
        {"apps reordered", [](auto&, auto& b) { std::swap(b.topApps[0], b.topApps[1]); }, false},
        {"percent", [](auto&, auto& b) { b.percent = 71; }, false},
        {"insight removed", [](auto&, auto& b) { b.insight.reset(); }, false},
    };
    for (const auto& c : cases) {
        WidgetSnapshot a = base, b = base;
        c.change(a, b);
        EXPECT_EQ(a.sameContent(b), c.same) << c.what;
    }
}

TEST(WidgetSnapshot, ProjectedPercent)
{
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
    struct Case {
        Mode mode;
        int64_t percent, limit;
        std::optional<int64_t> minutesLeft;
        double minutesLater;
        int64_t expected;
    };
    // Charging moves percent toward the limit and never past it: 60 to 80 over 40 minutes gives 65
    // after 10 minutes, and 85 above a limit of 80 drops to 80. On battery, percent falls by
    // percent / minutesLeft per minute, so 72 over 320 minutes gives 36 after 160. A missing or
    // zero estimate keeps percent, and so do held, sailing and full.
    const Case cases[] = {
        {Mode::charging, 60, 80, 40, 10, 65},
        {Mode::charging, 60, 80, 40, 40, 80},
        {Mode::charging, 60, 80, 40, 400, 80},
        {Mode::charging, 85, 80, 40, 10, 80},
        {Mode::onBattery, 72, 80, 320, 160, 36},
        {Mode::onBattery, 72, 80, 320, 400, 0},
        {Mode::onBattery, 72, 80, 320, -160, 108}, // before `updated`: applied as it stands
        {Mode::onBattery, 72, 80, 0, 100, 72},
        {Mode::onBattery, 72, 80, std::nullopt, 100, 72},
        {Mode::held, 72, 80, 30, 10, 72},
        {Mode::sailing, 72, 80, 30, 10, 72},
        {Mode::full, 100, 100, 30, 10, 100},
        // Extremes saturate instead of overflowing.
        {Mode::charging, kMin, kMax, 1, 10, kMax},
        {Mode::charging, kMax, kMax, 1, 10, kMax},
        {Mode::onBattery, kMax, 80, 1, 0.5, kMax / 2 + 1},
        {Mode::onBattery, kMin, 80, 1, 10, kMax},
        {Mode::onBattery, 50, 80, kMax, 1e12, 50},
    };
    for (const auto& c : cases) {
        WidgetSnapshot s = WidgetSnapshot::sample(kNoon);
        s.mode = c.mode;
        s.percent = c.percent;
        s.limit = c.limit;
        s.minutesLeft = c.minutesLeft;
        // minutesLater is converted to seconds and added to kNoon, the sample's updated time, so a
        // negative value lands before it.
        EXPECT_EQ(s.projectedPercent(kNoon + c.minutesLater * 60), c.expected)
            << WidgetSnapshot::modeName(c.mode) << " " << c.percent << " after " << c.minutesLater << " min";
    }
}
