/*
 * Tests conflict detection on both platforms. On the Mac side, `detect` takes a probe callback
 * that answers whether a path exists. The tests record every path it is asked about, then check
 * which tools are found, in what order, and that probing for a tool stops at its first trace. On
 * Linux, `detectLinux` is fed `LinuxFacts` directly: config texts, unit files, an upower flag and
 * an existence callback. The last test instead builds a folder tree and lets `linuxFacts` read it
 * relative to that root.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "BatteryCore/System/Conflicts.h"
#include "support/TempFolder.h"

using namespace tarvona;

namespace {

// One known trace per tool: the first tool's app, the second tool's app, then both binary paths of
// the third. Probes must reach these in this order, though other trace paths may come between
// them.
const std::vector<std::string> fixedPaths = {"/Applications/AlDente.app", "/Applications/Battery Toolkit.app",
                                             "/usr/local/bin/batt", "/opt/homebrew/bin/batt"};

// True when every element of `part` occurs in `whole` in the same relative order, with gaps
// allowed. For example, {a,c} in {a,b,c} is true, but {c,a} is false because the search for a
// starts after c. An empty `part` is true.
bool isSubsequence(const std::vector<std::string>& part, const std::vector<std::string>& whole)
{
    auto it = whole.begin();
    for (const auto& p : part) {
        it = std::find(it, whole.end(), p);
        if (it == whole.end()) return false;
        // Step past the match so the next search starts after it and one element of `whole` is
        // never matched twice.
        ++it;
    }
    return true;
}

} // namespace

TEST(ConflictDetector, FindsToolsInOrderAndStopsAtTheFirstTrace)
{
    // `installed` is what the probe reports as present, `found` is the expected tool names in
    // order, and `notAsked` lists paths that must never be probed. In the third case the first
    // binary path already finds the third tool, so the second binary path is skipped.
    struct Case {
        std::set<std::string> installed;
        std::vector<std::string> found;
        std::vector<std::string> notAsked;
    } cases[] = {
        {{}, {}, {}},
        {{"/opt/homebrew/bin/batt"}, {"batt"}, {}},
        {{"/usr/local/bin/batt", "/Applications/AlDente.app"}, {"AlDente", "batt"}, {"/opt/homebrew/bin/batt"}},
        {{"/Applications/Battery Toolkit.app"}, {"Battery Toolkit"}, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> asked;
        // The probe logs each path before answering, so the count, order and repeats can be
        // checked afterwards.
        const auto tools = ConflictDetector::detect([&](const std::string& path) {
            asked.push_back(path);
            return c.installed.contains(path);
        });
        std::vector<std::string> names;
        for (const auto& t : tools) names.push_back(t.name);
        EXPECT_EQ(names, c.found);

        // With nothing installed every trace of every tool is asked for: two for AlDente,
        // three for Battery Toolkit, three for batt.
        if (c.installed.empty()) {
            EXPECT_EQ(asked.size(), 8u);
        }
        // Every path is asked at most once, the known ones in table order.
        EXPECT_EQ(std::set<std::string>(asked.begin(), asked.end()).size(), asked.size());
        std::vector<std::string> expectedAsked;
        for (const auto& p : fixedPaths)
            if (std::find(c.notAsked.begin(), c.notAsked.end(), p) == c.notAsked.end()) expectedAsked.push_back(p);
        // Builds `fixedPaths` minus `notAsked` and requires it to appear within `asked` in table
        // order.
        EXPECT_TRUE(isSubsequence(expectedAsked, asked));
        for (const auto& p : c.notAsked) EXPECT_EQ(std::find(asked.begin(), asked.end(), p), asked.end()) << p;
        // Once AlDente's application is found, nothing else of AlDente is looked for.
        const auto alDente = std::find(asked.begin(), asked.end(), "/Applications/AlDente.app");
        // When the first tool's app exists, the very next probe must be the second tool's app,
        // which shows that the first tool's remaining trace was skipped.
        if (c.installed.contains(*alDente)) {
            EXPECT_EQ(*std::next(alDente), "/Applications/Battery Toolkit.app");
        }
    }
}

TEST(ConflictDetector, Advice)
{
    // A probe that always answers yes makes every tool present. Each tool is expected once, in
    // table order, with its own advice text.
    const auto tools = ConflictDetector::detect([](const std::string&) { return true; });
    ASSERT_EQ(tools.size(), 3u);
    EXPECT_EQ(tools[0], (ConflictingTool{"AlDente",
                                         "Quit AlDente or turn off its charge limit. Two apps controlling charging will fight."}));
    EXPECT_EQ(tools[1], (ConflictingTool{"Battery Toolkit",
                                         "Quit Battery Toolkit (by Dravik) and remove its helper from Login Items."}));
    EXPECT_EQ(tools[2], (ConflictingTool{"batt", "Run `sudo batt uninstall` or disable its limit."}));
}

TEST(ConflictDetectorLinux, ToolsWritingTheSameAttributes)
{
    ConflictDetector::LinuxFacts facts;
    // The threshold key sits behind '#', so this config must not count.
    facts.tlpConfigs = {{"/etc/tlp.conf", "# START_CHARGE_THRESH_BAT0=75\nTLP_ENABLE=1\n"}};
    facts.units = {{"/etc/systemd/system/cellwarden.service", "ExecStart=/usr/sbin/cellwarden # charge_behaviour"},
                   {"/etc/systemd/system/nginx.service", "ExecStart=/usr/sbin/nginx"}};
    facts.fileExists = [](const std::string&) { return false; };
    EXPECT_TRUE(ConflictDetector::detectLinux(facts).empty()); // commented out, ours, unrelated

    // A drop-in file whose key is preceded only by spaces is expected to count as an active
    // threshold.
    facts.tlpConfigs.push_back({"/etc/tlp.d/01-battery.conf", "  STOP_CHARGE_THRESH_BAT0=80\n"});
    facts.upowerChargeThreshold = true;
    // The unit echoes into the sysfs charge end threshold, so it is reported with its own path as
    // the name.
    facts.units.push_back({"/etc/systemd/system/battery-limit.service",
                           "ExecStart=/bin/sh -c 'echo 60 > /sys/class/power_supply/BAT0/charge_control_end_threshold'"});
    // Only this one binary path exists, so exactly one binary-based tool is expected.
    facts.fileExists = [](const std::string& p) { return p == "/usr/bin/system76-power"; };
    std::vector<std::string> names;
    for (const auto& t : ConflictDetector::detectLinux(facts)) names.push_back(t.name);
    // Expected order: the config-based tool, then the upower flag, then the binary, then units.
    EXPECT_EQ(names, (std::vector<std::string>{"TLP", "UPower", "system76-power", "/etc/systemd/system/battery-limit.service"}));
    // The advice names the file that holds the active threshold, here the drop-in rather than the
    // main config.
    EXPECT_NE(ConflictDetector::detectLinux(facts)[0].advice.find("/etc/tlp.d/01-battery.conf"), std::string::npos);
}

TEST(ConflictDetectorLinux, FactsAreReadUnderTheRoot)
{
    const tarvona::testing::TempFolder root;
    root.write("etc/tlp.d/10-thresh.conf", "START_CHARGE_THRESH_BAT0=40\n");
    // An empty file is enough, since only the existence of the path is expected to matter.
    root.write("usr/bin/asusd", "");
    // `linuxFacts` reads configs and checks binaries relative to the given root instead of "/".
    const auto found = ConflictDetector::detectLinux(ConflictDetector::linuxFacts(root.path().string()));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].name, "TLP");
    EXPECT_EQ(found[1].name, "asusd");
}
