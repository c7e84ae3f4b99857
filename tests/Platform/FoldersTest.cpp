#include <gtest/gtest.h>

#include "Platform/Folders.h"

using namespace tarvona;

TEST(Folders, ResolvesMacPathsPerMachine)
{
    const auto vmac = Folders::virtualMac("/tmp/m");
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
