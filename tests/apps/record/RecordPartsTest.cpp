// The recorder program's pure parts: the widget snapshot it builds, when it rewrites it,
// durations on its command line, icon lookup and naming, and the one-recorder lock.
#include <gtest/gtest.h>

#include <fstream>

#include "support/TempFolder.h"
#include "record/AppIcons.h"
#include "record/Duration.h"
#include "record/SnapshotBuilder.h"

namespace tarvona::record {
namespace {

using tarvona::testing::TempFolder;

// A fixed clock makes the snapshots and history times repeatable.
const Date kNow = Date::fromUnix(1741610040);

BatterySnapshot battery(bool plugged, bool charging, int64_t percent)
{
    BatterySnapshot b;
    b.percent = percent;
    b.externalConnected = plugged;
    b.isCharging = charging;
    // 4500 of 5000 gives the health of 0.9 checked in every case, and a timeToEmpty of 320 minutes
    // shows as "5 h 20 m".
    b.designCapacity = 5000;
    b.fullChargeCapacity = 4500;
    b.cycleCount = 120;
    b.timeToEmpty = 320;
    b.timeToFull = 45;
    b.adapter = AdapterInfo{.watts = 96};
    return b;
}

AppUsage app(std::string name, std::optional<double> watts)
{
    AppUsage a;
    a.name = std::move(name);
    a.watts = watts;
    return a;
}

TEST(SnapshotBuilder, ModeStatusAndFields)
{
    struct Case {
        const char* name;
        BatterySnapshot battery;
        int64_t limit;
        bool adapterCut;
        WidgetSnapshot::Mode mode;
        const char* status;
        std::optional<int64_t> minutesLeft;
        std::optional<double> adapterWatts;
    };
    using Mode = WidgetSnapshot::Mode;
    const Case cases[] = {
        {"on battery", battery(false, false, 72), 80, false, Mode::onBattery, "On battery · 5 h 20 m left", 320, {}},
        {"charging to the limit", battery(true, true, 60), 80, false, Mode::charging, "Charging · 45 m to 80%", 45, 96},
        {"held at the limit", battery(true, false, 80), 80, false, Mode::held, "Held at 80%", {}, 96},
        {"sailing: the daemon cut the adapter", battery(false, false, 78), 80, true, Mode::sailing,
         "Sailing at 78%, charging resumes lower", {}, {}},
        {"full without a limit", battery(true, false, 100), 100, false, Mode::full, "Fully charged", {}, 96},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SnapshotInput in;
        in.now = kNow;
        in.battery = c.battery;
        in.limit = c.limit;
        in.adapterCut = c.adapterCut;
        const auto s = buildSnapshot(in);
        EXPECT_EQ(s.mode, c.mode);
        EXPECT_EQ(s.status, c.status);
        EXPECT_EQ(s.minutesLeft, c.minutesLeft);
        EXPECT_EQ(s.adapterWatts, c.adapterWatts);
        EXPECT_EQ(s.limit, c.limit);
        EXPECT_EQ(s.health, 0.9);
        EXPECT_EQ(s.cycles, 120);
    }
}

TEST(SnapshotBuilder, TopAppsWithIconsAndAThinnedHistory)
{
    SnapshotInput in;
    in.now = kNow;
    in.battery = battery(false, false, 50);
    // The expected list leaves out Shell (no reading) and Idle (0 W). Mail, fifth by watts after
    // Music, is dropped as well, so at most three apps are kept.
    in.apps = {app("Browser", 3.5), app("Shell", std::nullopt), app("Editor", 1.2), app("Idle", 0), app("Music", 0.4),
               app("Mail", 0.3)};
    in.icons = {{"Editor", "Editor.png"}};
    // Samples run one minute apart and end at kNow. The newest one, i = 999, has percent 99.
    for (int i = 0; i < 1000; ++i) in.history.push_back(PowerSample{.time = kNow - (999 - i) * 60.0, .percent = i % 100});
    const auto s = buildSnapshot(in);
    EXPECT_EQ(s.topApps, (std::vector<WidgetSnapshot::App>{{"Browser", 3.5, {}}, {"Editor", 1.2, "Editor.png"}, {"Music", 0.4, {}}}));
    ASSERT_TRUE(s.history);
    EXPECT_LE(s.history->size(), kSnapshotPoints);
    // Thinning may return up to 10 points fewer than kSnapshotPoints.
    EXPECT_GE(s.history->size(), kSnapshotPoints - 10);
    EXPECT_EQ(s.history->back(), (WidgetSnapshot::Point{kNow, 99})); // the newest is always kept
    // The encoded snapshot must parse back through WidgetSnapshot's own reader.
    EXPECT_TRUE(WidgetSnapshot::parse(json::dump(s.encode())));
}

TEST(SnapshotBuilder, RewrittenWhenTheContentChangesOrItGrowsOld)
{
    SnapshotInput in;
    in.now = kNow;
    in.battery = battery(false, false, 50);
    const auto first = buildSnapshot(in);
    // With no previous snapshot, the first one is always written.
    EXPECT_TRUE(shouldWrite(std::nullopt, first));
    in.now = kNow + 60;
    // Sixty seconds later with the same content, nothing is written.
    EXPECT_FALSE(shouldWrite(first, buildSnapshot(in)));
    in.battery.percent = 49;
    EXPECT_TRUE(shouldWrite(first, buildSnapshot(in)));
    in.battery.percent = 50;
    in.now = kNow + kSnapshotMaxAge;
    // Reaching kSnapshotMaxAge forces a rewrite even with the same content.
    EXPECT_TRUE(shouldWrite(first, buildSnapshot(in)));
    in.now = kNow - 3600; // the clock went back
    EXPECT_TRUE(shouldWrite(first, buildSnapshot(in)));
}

TEST(Duration, Parsing)
{
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"90m", 5400}, {"3h", 10800}, {"2d", 172800}, {"45s", 45}, {"366d", 366 * 86400.0},
        {"367d", {}},  {"0h", {}},    {"-1h", {}},    {"h", {}},   {"3", {}}, {"1.5h", {}}, {"3w", {}}, {"", {}}, {"+3h", {}},
    };
    for (const auto& [text, seconds] : cases) EXPECT_EQ(parseDuration(text), seconds) << text;
}

TEST(AppIcons, FileNamesStayInsideTheIconsFolder)
{
    EXPECT_EQ(iconFileName("Text Editor"), "Text-Editor.png");
    // Slashes become dashes and the leading dots are stripped, so the result cannot name a parent
    // folder.
    EXPECT_EQ(iconFileName("../../etc/passwd"), "-..-etc-passwd.png");
    EXPECT_EQ(iconFileName(".hidden"), "hidden.png");
    EXPECT_EQ(iconFileName("..."), std::nullopt);
    EXPECT_EQ(iconFileName("/"), std::nullopt);
    EXPECT_EQ(iconFileName(""), std::nullopt);
}

void writeFile(const std::filesystem::path& file, const std::string& bytes)
{
    std::filesystem::create_directories(file.parent_path());
    // Creates any missing folders first, so each fixture file can sit deep in a fake tree under
    // the root.
    std::ofstream(file, std::ios::binary) << bytes;
}

// The eight signature bytes every PNG file begins with, followed by filler. The length is given
// explicitly so exactly those eight bytes are taken.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";

TEST(AppIcons, FoundInTheThemeOrTheBundleAndCopiedOnce)
{
    TempFolder root, icons;
    // The 48 px file under the system theme loses to the user's 256 px file under the home folder.
    writeFile(root / "usr/share/icons/hicolor/48x48/apps/org.example.Editor.png", kPng + "48");
    writeFile(root / "home/me/.local/share/icons/hicolor/256x256/apps/org.example.Editor.png", kPng + "user");
    // A file with the right name but no PNG signature. Lookup must skip it and fall through to the
    // pixmaps folder.
    writeFile(root / "usr/share/icons/hicolor/64x64/apps/fake.png", "not a png");
    writeFile(root / "usr/share/pixmaps/fake.png", kPng + "pixmap");
    writeFile(root / "Applications/Music.app/Contents/Resources/AppIcon.png", kPng + "bundle");
    writeFile(root / "etc/secret.png", kPng + "secret");

    AppUsage editor = app("Editor", 1);
    editor.icon = "org.example.Editor";
    AppUsage fake = app("Fake", 1);
    fake.icon = "fake";
    AppUsage music = app("Music", 1);
    music.bundlePath = "/Applications/Music.app";
    AppUsage sneaky = app("Sneaky", 1);
    // A name with "../" must not reach a file outside the icon folders.
    sneaky.icon = "../../../etc/secret";
    AppUsage none = app("None", 1);

    // Lookups are made under the fake root, with /home/me as the home folder, and copies go to the
    // icons folder.
    IconWriter writer(root.path(), "/home/me", icons.path());
    const auto found = writer.update({editor, fake, music, sneaky, none});
    // Sneaky and None are absent from the map, which lists only apps whose icon was found and
    // copied.
    EXPECT_EQ(found, (std::map<std::string, std::string>{{"Editor", "Editor.png"}, {"Fake", "Fake.png"}, {"Music", "Music.png"}}));
    auto read = [&](const char* name) {
        std::ifstream in(icons / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(read("Editor.png"), kPng + "user");   // the user's theme folder comes first
    EXPECT_EQ(read("Fake.png"), kPng + "pixmap");   // a file that is no PNG is passed over
    EXPECT_EQ(read("Music.png"), kPng + "bundle");
    EXPECT_FALSE(std::filesystem::exists(icons / "Sneaky.png"));

    // Looked up once: a later change of the theme is not read again in this process.
    std::filesystem::remove(icons / "Editor.png");
    // The second update still reports Editor, yet the removed file is not copied again.
    EXPECT_EQ(writer.update({editor}).count("Editor"), 1u);
    EXPECT_FALSE(std::filesystem::exists(icons / "Editor.png"));
}

} // namespace
} // namespace tarvona::record
