/*
 * These tests check how ConfigStore loads and saves the helper configuration. A load tries the
 * current file and then two earlier locations, and sanitizes what it reads. A save is atomic and
 * goes only to the current path with fixed permissions. A file that cannot be used is set aside
 * once before the first save over it, and problem() reports what went wrong. The ExecutableWatch
 * tests feed raw inotify buffers to readWatchEvents and compare executable stamps.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <cstring>
#include <fstream>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ConfigStore.h"
#include "ExecutableWatch.h"
#include "support/TempFolder.h"

using namespace tarvona;
namespace fs = std::filesystem;

namespace {

// Each test gets its own temporary folder as the root of a virtual Mac folder layout, plus a fixed
// now_ to hand to load.
class ConfigStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        store_ = ConfigStore::forFolders(Folders::virtualMac(root_));
    }
    static void write(const fs::path& p, const std::string& text)
    {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
    static std::string read(const fs::path& p)
    {
        std::ifstream in(p);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    const tarvona::testing::TempFolder folder_;
    const fs::path root_ = folder_.path();
    ConfigStore store_;
    const Date now_ = Date::fromReference(800'000'000);
};

} // namespace

TEST_F(ConfigStoreTest, ReadsTheFirstReadableFileAndFallsBackToDefaults)
{
    // The current path is tried first, then legacy[0], then legacy[1]. A current file that exists
    // but does not decode, or is empty, stops the search and gives the defaults, and a limit of
    // 150 is clamped to 100.
    const fs::path quenlo = store_.legacy[0], pilvora = store_.legacy[1];
    EXPECT_EQ(store_.current, root_ / "Library/Application Support/Tarvona/helper-config.json");
    struct Case {
        const char* what;
        std::optional<std::string> current, first, second;
        int64_t limit;
    } cases[] = {
        {"nothing anywhere", {}, {}, {}, 100},
        {"current file", R"({"limit":70})", R"({"limit":60})", {}, 70},
        {"first earlier name", {}, R"({"limit":60,"sailRange":3})", R"({"limit":50})", 60},
        {"second earlier name", {}, {}, R"({"limit":50})", 50},
        {"sanitized on the way in", R"({"limit":150})", {}, {}, 100},
        {"garbage: defaults, later files not tried", "{\"limit\":", R"({"limit":60})", {}, 100},
        {"truncated to nothing", "", R"({"limit":60})", {}, 100},
        {"no limit", R"({"sailRange":4})", {}, {}, 100},
    };
    for (const auto& c : cases) {
        // Clears the previous case's files so none of them leaks into the next case.
        fs::remove_all(root_ / "Library");
        if (c.current) write(store_.current, *c.current);
        if (c.first) write(quenlo, *c.first);
        if (c.second) write(pilvora, *c.second);
        EXPECT_EQ(store_.load(now_).limit, c.limit) << c.what;
    }
}

TEST_F(ConfigStoreTest, SavesAtomicallyToTheCurrentPlaceOnly)
{
    write(store_.legacy[0], R"({"limit":60,"led":"off"})");
    ChargeConfig c = store_.load(now_);
    ASSERT_TRUE(store_.save(c));
    // The save fills in the default sailRange of 5, and the earlier file it was read from is left
    // as it was.
    EXPECT_EQ(read(store_.current), R"({"limit":60,"sailRange":5,"led":"off"})");
    EXPECT_EQ(read(store_.legacy[0]), R"({"limit":60,"led":"off"})");
    c.limit = 80;
    ASSERT_TRUE(store_.save(c));
    EXPECT_EQ(store_.load(now_), c);
    // Only the file itself is left in the folder: no temporary files.
    int entries = 0;
    // A single entry means the save's temporary file did not stay behind in the folder.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(store_.current.parent_path())) ++entries;
    EXPECT_EQ(entries, 1);
    EXPECT_EQ(fs::status(store_.current).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

    // A folder that cannot be created: the save fails, nothing breaks.
    write(root_ / "blocker", "");
    // "blocker" is a regular file, so the folder blocker/sub cannot be created.
    ConfigStore blocked{root_ / "blocker/sub/helper-config.json"};
    const auto failed = blocked.save(c);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("Configuration not saved: ")) << failed.error();
    EXPECT_EQ(blocked.problem(), failed.error());
}

TEST_F(ConfigStoreTest, KeepsAnUnusableFileAsideBeforeTheFirstSaveOverIt)
{
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        const char* problem;
    } cases[] = {
        {"does not decode", [](const fs::path& p) { write(p, R"({"limit": 85, "led": "blinking", "heatLimit": 40})"); },
         "does not decode"},
        {"a FIFO (read without blocking)", [](const fs::path& p) {
             fs::create_directories(p.parent_path());
             ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0) << std::strerror(errno);
         }, "is not a readable regular file"},
        {"too large", [](const fs::path& p) { write(p, R"({"limit":80})" + std::string(70 * 1024, ' ')); },
         "is not a readable regular file"},
    };
    for (const auto& c : cases) {
        fs::remove_all(root_ / "Library");
        ConfigStore store = ConfigStore::forFolders(Folders::virtualMac(root_));
        std::vector<std::string> logged;
        store.log = [&](const std::string& line) { logged.push_back(line); };
        store.clock = [] { return Date::fromReference(800'000'000); }; // 2026-05-09T06:13:20Z
        c.make(store.current);
        // Taken before the save, so the test can check that the set-aside entry keeps the same
        // file type, which means a FIFO stays a FIFO.
        const auto original = fs::symlink_status(store.current);

        EXPECT_EQ(store.load(now_), ChargeConfig::defaultConfig()) << c.what;
        ASSERT_EQ(logged.size(), 1u) << c.what;
        EXPECT_NE(logged[0].find(c.problem), std::string::npos) << logged[0];
        ASSERT_TRUE(store.problem()) << c.what;
        EXPECT_NE(store.problem()->find(c.problem), std::string::npos) << *store.problem();

        ChargeConfig next;
        next.led = ChargeConfig::LEDMode::off;
        ASSERT_TRUE(store.save(next)) << c.what;
        // The set-aside name is the current path plus ".unusable-" and a UTC stamp taken from
        // store.clock.
        const fs::path aside = store.current.string() + ".unusable-20260509T061320Z";
        ASSERT_TRUE(fs::exists(fs::symlink_status(aside))) << c.what;
        EXPECT_EQ(fs::symlink_status(aside).type(), original.type()) << c.what;
        EXPECT_EQ(read(store.current), next.encode()) << c.what;
        EXPECT_NE(store.problem()->find("kept as helper-config.json.unusable-20260509T061320Z"), std::string::npos)
            << *store.problem();
        ASSERT_TRUE(store.save(next));
        // The second save neither moves anything aside again nor logs again.
        EXPECT_EQ(logged.size(), 2u) << c.what; // the unusable file and where it was kept, once each
    }
    // A decodable file, or none, is nothing to report.
    fs::remove_all(root_ / "Library");
    ConfigStore fresh = ConfigStore::forFolders(Folders::virtualMac(root_));
    (void)fresh.load(now_);
    ASSERT_TRUE(fresh.save(ChargeConfig::defaultConfig()));
    (void)fresh.load(now_);
    EXPECT_FALSE(fresh.problem());
}

TEST(ExecutableWatch, ReadsWhetherTheKernelsEventsNameTheFile)
{
    auto event = [](uint32_t mask, std::string name) {
        std::string bytes(sizeof(inotify_event), '\0');
        inotify_event e{};
        e.wd = 1;
        e.mask = mask;
        // Names are padded with NULs to the next multiple of 16, always leaving at least one NUL,
        // and len counts the padding. A match has to end at the NUL, so "cellward" and
        // "cellwarden.new" do not count.
        if (!name.empty()) name.resize((name.size() / 16 + 1) * 16, '\0'); // the kernel pads names
        e.len = static_cast<uint32_t>(name.size());
        std::memcpy(bytes.data(), &e, sizeof e);
        return bytes + name;
    };
    // The first flag says the file was written or replaced; the second says the watch itself was
    // lost, through the folder moving, IN_IGNORED or a queue overflow. A record cut off at the end
    // of the buffer is ignored.
    struct Case { const char* what; std::string buffer; WatchEvents expected; } cases[] = {
        {"nothing", "", {}},
        {"renamed onto it", event(IN_MOVED_TO, "cellwarden"), {true, false}},
        {"another file", event(IN_CLOSE_WRITE, "cellwarden.new"), {}},
        {"a prefix of its name", event(IN_ATTRIB, "cellward"), {}},
        {"among others", event(IN_CREATE, "x") + event(IN_CLOSE_WRITE, "cellwarden") + event(IN_DELETE, "y"), {true, false}},
        {"the folder moved away", event(IN_MOVE_SELF, "") + event(IN_IGNORED, ""), {false, true}},
        {"queue overflow", event(IN_Q_OVERFLOW, ""), {false, true}},
        {"torn at the end", event(IN_MODIFY, "cellwarden").substr(0, sizeof(inotify_event) + 4), {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(readWatchEvents(std::as_bytes(std::span(c.buffer.data(), c.buffer.size())), "cellwarden"), c.expected)
            << c.what;
}

TEST(ExecutableWatch, OnlyAReadableDifferentStampCountsAsReplaced)
{
    // The two stamps differ only in their first field. An unreadable new stamp never counts as
    // replaced, while a readable one after an unreadable old one does.
    const ExecutableStamp a{1, 100, 5}, b{2, 100, 5};
    EXPECT_FALSE(executableReplaced(a, a));
    EXPECT_TRUE(executableReplaced(a, b));
    EXPECT_TRUE(executableReplaced(std::nullopt, a));
    EXPECT_FALSE(executableReplaced(a, std::nullopt));
    EXPECT_FALSE(executableReplaced(std::nullopt, std::nullopt));
}
