/*
 * Exercises LegacyMigration::run against a throwaway virtual Mac folder tree and a plist-backed
 * defaults store, and checks how PlistDefaultsStore handles unreadable files and bad domain names.
 * Each migration case builds a fresh Machine, seeds some old folders and the two legacy suites
 * named by LegacyMigration::sources(), and sets one key in the current app domain. It then runs
 * the migration and inspects the product folder, the leftover folders and the merged app domain. A
 * second run after seeding new leftovers checks that the migration does not repeat.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "BatteryCore/System/LegacyMigration.h"
#include "support/TempFolder.h"
#include "Platform/PlistDefaultsStore.h"

using namespace tarvona;
using tarvona::testing::TempFolder;

namespace {

constexpr const char* kApp = "org.tarvona.app";

// Members are built in declaration order, and each one uses the one before it. folders derives its
// paths from root, store reads folders.userPreferences, and defaults wraps store. Reordering them
// would build members from values that are not set yet.
struct Machine {
    TempFolder root;
    Folders folders = Folders::virtualMac(root.path());
    PlistDefaultsStore store{folders.userPreferences};
    Defaults defaults{store, kApp};

    const std::string& suite(size_t i) const { return suites[i]; }
    std::vector<std::string> suites = {LegacyMigration::sources()[0].suite, LegacyMigration::sources()[1].suite};

    // Writes a history.sqlite whose only content is marker, so markerIn can later tell which old
    // folder became the current one.
    void folder(const std::string& name, const std::string& marker)
    {
        std::filesystem::create_directories(folders.userSupport / name);
        std::ofstream(folders.userSupport / name / "history.sqlite") << marker;
    }
    // If history.sqlite is missing, getline leaves s empty, and that empty string is what the
    // "nothing old" case expects.
    std::string markerIn(const std::filesystem::path& dir) const
    {
        std::ifstream in(dir / "history.sqlite");
        std::string s;
        std::getline(in, s);
        return s;
    }
};

} // namespace

TEST(LegacyMigration, MovesTheFirstOldFolderAndFillsInSettingsOnce)
{
    // The three flags choose which of Quenlo, Pilvora and Tarvona exist before the run; the two
    // Left flags say whether each old folder should still exist afterwards.
    struct Case {
        const char* name;
        bool quenlo, pilvora, current;
        const char* expectedCurrent;   // marker of the folder that ends up current
        bool quenloLeft, pilvoraLeft;
    };
    // Only the first old folder present, Quenlo before Pilvora, is expected to move. An existing
    // current folder blocks any move and leaves both old folders in place.
    const Case cases[] = {
        {"both old, no current", true, true, false, "quenlo", false, true},
        {"only the second", false, true, false, "pilvora", false, false},
        {"current exists", true, true, true, "current", true, true},
        {"nothing old", false, false, false, "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        if (c.quenlo) m.folder("Quenlo", "quenlo");
        if (c.pilvora) m.folder("Pilvora", "pilvora");
        if (c.current) m.folder("Tarvona", "current");
        // Both legacy suites have "limit" with different values, and suite 1 also has "alerts",
        // which the user has already set to false in the current domain.
        ASSERT_TRUE(m.store.setPersistentDomain(m.suite(0), {{"limit", 80}, {"sail", 5}}));
        ASSERT_TRUE(m.store.setPersistentDomain(m.suite(1), {{"limit", 90}, {"theme", "dark"}, {"alerts", true}}));
        ASSERT_TRUE(m.defaults.set("alerts", false));

        LegacyMigration::run(m.defaults, m.folders);

        EXPECT_EQ(m.markerIn(m.folders.userProduct), c.expectedCurrent);
        EXPECT_EQ(std::filesystem::exists(m.folders.userSupport / "Quenlo"), c.quenloLeft);
        EXPECT_EQ(std::filesystem::exists(m.folders.userSupport / "Pilvora"), c.pilvoraLeft);
        // The first edition wins a key both had; what the user set now is never overwritten.
        EXPECT_EQ(m.store.persistentDomain(kApp),
                  (PropertyDictionary{{"alerts", false}, {"limit", 80}, {"migratedLegacyV2", true}, {"sail", 5},
                                      {"theme", "dark"}}));

        // Once done, later leftovers stay where they are.
        std::filesystem::remove_all(m.folders.userProduct);
        // Seeds a new leftover folder and a new legacy key after the product folder is gone; the
        // migratedLegacyV2 flag from the first run must stop a second move or merge.
        m.folder("Quenlo", "late");
        ASSERT_TRUE(m.store.setPersistentDomain(m.suite(0), {{"newKey", 1}}));
        LegacyMigration::run(m.defaults, m.folders);
        EXPECT_FALSE(std::filesystem::exists(m.folders.userProduct));
        EXPECT_FALSE(m.defaults.value("newKey"));
    }
}

TEST(PlistDefaultsStore, KeepsAnUnreadableFileAsideAndRefusesUnsafeNames)
{
    TempFolder dir;
    PlistDefaultsStore store(dir.path());
    { std::ofstream(dir / "org.tarvona.app.plist") << "not a property list"; }
    // The domain file holds text that is not a property list. Reading it gives no values and the
    // next write succeeds. The original bytes are expected to survive in a side file with the
    // .unreadable suffix.
    Defaults defaults(store, "org.tarvona.app");
    EXPECT_FALSE(defaults.value("limit"));
    ASSERT_TRUE(defaults.set("limit", 80));
    EXPECT_EQ(store.persistentDomain("org.tarvona.app"), (PropertyDictionary{{"limit", 80}}));
    std::ifstream kept(dir / "org.tarvona.app.plist.unreadable");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "not a property list");

    // Empty names, path separators, leading dots and spaces are rejected for both writes and
    // reads; the check below confirms "../escape" created nothing outside the folder.
    for (const char* bad : {"", "../escape", ".hidden", "a/b", "with space"}) {
        EXPECT_FALSE(store.setPersistentDomain(bad, {{"k", 1}})) << bad;
        EXPECT_FALSE(store.persistentDomain(bad)) << bad;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / "escape.plist"));
}
