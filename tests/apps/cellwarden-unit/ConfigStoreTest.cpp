#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "ConfigStore.h"
#include "ExecutableWatch.h"

using namespace tarvona;
namespace fs = std::filesystem;

namespace {

class ConfigStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = fs::temp_directory_path() / ("store-" + std::to_string(::getpid()));
        fs::create_directories(root_);
        store_ = ConfigStore::forFolders(Folders::virtualMac(root_));
    }
    void TearDown() override { fs::remove_all(root_); }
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
    fs::path root_;
    ConfigStore store_;
    const Date now_ = Date::fromReference(800'000'000);
};

} // namespace

TEST_F(ConfigStoreTest, ReadsTheFirstReadableFileAndFallsBackToDefaults)
{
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
    EXPECT_EQ(read(store_.current), R"({"limit":60,"sailRange":5,"led":"off"})");
    EXPECT_EQ(read(store_.legacy[0]), R"({"limit":60,"led":"off"})");
    c.limit = 80;
    ASSERT_TRUE(store_.save(c));
    EXPECT_EQ(store_.load(now_), c);
    // Only the file itself is left in the folder: no temporary files.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(store_.current.parent_path())) ++entries;
    EXPECT_EQ(entries, 1);
    EXPECT_EQ(fs::status(store_.current).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

    // A folder that cannot be created: the save fails, nothing breaks.
    write(root_ / "blocker", "");
    ConfigStore blocked{root_ / "blocker/sub/helper-config.json"};
    const auto failed = blocked.save(c);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("Configuration not saved: ")) << failed.error();
    EXPECT_EQ(blocked.problem(), failed.error());
}

TEST(ExecutableWatch, OnlyAReadableDifferentStampCountsAsReplaced)
{
    const ExecutableStamp a{1, 100, 5}, b{2, 100, 5};
    EXPECT_FALSE(executableReplaced(a, a));
    EXPECT_TRUE(executableReplaced(a, b));
    EXPECT_TRUE(executableReplaced(std::nullopt, a));
    EXPECT_FALSE(executableReplaced(a, std::nullopt));
    EXPECT_FALSE(executableReplaced(std::nullopt, std::nullopt));
}
