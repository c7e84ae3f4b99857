/*
 * Checks how Folders maps mac-style absolute paths onto a machine. Under a virtual-mac root every
 * path gains that root as a prefix. On Linux some paths move to fixed Linux locations and others
 * pass through unchanged. It also checks how the home folder is chosen from the environment value
 * and the user-database value, and how XDG base directories decide the per-user product,
 * preferences and cache folders.
 */
#include <gtest/gtest.h>

#include "Platform/Folders.h"

using namespace tarvona;

TEST(Folders, ResolvesMacPathsPerMachine)
{
    // A virtual mac prefixes its root to everything, so even the user product folder lands under
    // its own Users/user tree, as the last expectation of this test shows.
    const auto vmac = Folders::virtualMac("/tmp/m");
    // The empty second argument makes userProduct fall back to .local/share under the home folder,
    // while the absolute third argument is used as given for preferences.
    const auto lin = Folders::linux("/home/ann", "", "/home/ann/cfg");
    struct Case { const char* mac; const char* onVmac; const char* onLinux; };
    for (const Case& c : {
             Case{"/Library/Application Support/Tarvona/helper-config.json",
                  "/tmp/m/Library/Application Support/Tarvona/helper-config.json", "/var/lib/tarvona/helper-config.json"},
             Case{"/Library/Application Support/Quenlo/helper-config.json",
                  "/tmp/m/Library/Application Support/Quenlo/helper-config.json", "/var/lib/quenlo/helper-config.json"},
             Case{"/usr/bin/pmset", "/tmp/m/usr/bin/pmset", "/usr/bin/pmset"},
             Case{"/Library/Preferences/com.apple.powerd.charging.plist",
                  "/tmp/m/Library/Preferences/com.apple.powerd.charging.plist",
                  "/Library/Preferences/com.apple.powerd.charging.plist"},
         }) {
        EXPECT_EQ(vmac.resolve(c.mac), c.onVmac);
        EXPECT_EQ(lin.resolve(c.mac), c.onLinux);
    }
    EXPECT_EQ(lin.userProduct, "/home/ann/.local/share/tarvona");
    EXPECT_EQ(lin.userPreferences, "/home/ann/cfg/tarvona/preferences");
    EXPECT_EQ(vmac.userProduct, "/tmp/m/Users/user/Library/Application Support/Tarvona");
}

TEST(Folders, HomeIsTheEnvironmentsBeforeTheUserDatabase)
{
    struct Case { const char* home; const char* database; const char* expected; };
    for (const Case& c : {
             // Only an absolute HOME wins. An unset, empty or relative one falls to the database
             // entry, and with neither usable the result is the root folder.
             Case{"/srv/ann", "/home/ann", "/srv/ann"},   // HOME says where, as for every tool
             Case{nullptr, "/home/ann", "/home/ann"},      // unset: the user database
             Case{"", "/home/ann", "/home/ann"},
             Case{"relative/ann", "/home/ann", "/home/ann"}, // not a path to trust
             Case{nullptr, nullptr, "/"},
             Case{nullptr, "", "/"},
         }) {
        EXPECT_EQ(Folders::homeFolder(c.home, c.database), c.expected)
            << (c.home ? c.home : "(unset)") << " / " << (c.database ? c.database : "(none)");
    }
}

TEST(Folders, XdgBaseDirectoriesWhenAbsoluteElseUnderHome)
{
    // Absolute XDG values get the product folder name appended. Relative ones are ignored in
    // favour of the standard defaults under the home folder, as the second object shows.
    const auto given = Folders::linux("/home/ann", "/data", "/cfg", "/cache");
    EXPECT_EQ(given.userProduct, "/data/tarvona");
    EXPECT_EQ(given.userPreferences, "/cfg/tarvona/preferences");
    EXPECT_EQ(given.userCache, "/cache/tarvona");
    const auto relative = Folders::linux("/home/ann", "data", "cfg", "cache");
    EXPECT_EQ(relative.userProduct, "/home/ann/.local/share/tarvona");
    EXPECT_EQ(relative.userPreferences, "/home/ann/.config/tarvona/preferences");
    EXPECT_EQ(relative.userCache, "/home/ann/.cache/tarvona");
}
