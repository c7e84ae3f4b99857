// Low Power Mode on Linux: the first of power-profiles-daemon, tuned and TLP that is there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/linux/LinuxLowPowerSwitch.h"
#include "support/TempFolder.h"

using namespace tarvona;
namespace fs = std::filesystem;

namespace {

struct Tools : ::testing::Test {
    const tarvona::testing::TempFolder folder;
    const fs::path root = folder.path();
    // No system bus here: power-profiles-daemon is never found.
    LinuxLowPowerSwitch lowPower{{root, std::string("unix:path=/nonexistent/bus")}};
    void SetUp() override { fs::create_directories(root / "usr/sbin"); }
    // A stand-in tool that records its arguments.
    void tool(const char* name)
    {
        const auto path = root / "usr/sbin" / name;
        std::ofstream(path) << "#!/bin/sh\necho \"" << name << " $*\" >> " << (root / "calls").string() << "\n";
        ::chmod(path.c_str(), 0755);
    }
    std::string calls()
    {
        std::ifstream in(root / "calls");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

} // namespace

TEST_F(Tools, TheFirstToolThereSwitchesElseItIsUnavailable)
{
    auto none = lowPower.set(true);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "Low Power Mode is unavailable on this machine: no power-profiles-daemon, tuned or TLP is installed");

    tool("tlp");
    ASSERT_TRUE(lowPower.set(true));
    ASSERT_TRUE(lowPower.set(false));
    EXPECT_EQ(calls(), "tlp bat\ntlp start\n");

    tool("tuned-adm"); // tuned comes before TLP
    ASSERT_TRUE(lowPower.set(true));
    EXPECT_EQ(calls(), "tlp bat\ntlp start\ntuned-adm profile powersave\n");
}
