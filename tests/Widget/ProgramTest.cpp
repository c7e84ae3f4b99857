/*
 * Runs the widget program as a child process on a throwaway virtual Mac and checks each command's
 * output and exit status. `run` puts an `env` call in front of the arguments, so the root and the
 * time zone reach only the child and the test's own environment stays as it is. The order of steps
 * matters: control-state is read before and after a snapshot file exists, the control commands
 * append to the simulated URL opener's log, and the SystemVersion.plist is written last because it
 * withdraws the controls for every command after it.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "Platform/ProcessRunner.h"
#include "Platform/sim/SimUrlOpener.h"
#include "WidgetTestSupport.h"

using namespace tarvona;
using namespace tarvona::widget::test;
using namespace std::chrono_literals;

namespace {

// Runs tarvona-widget on a virtual Mac rooted at `root`.
ProcessResult run(const std::filesystem::path& root, std::vector<std::string> args)
{
    // The arguments become `env ROOT=… TZ=UTC <binary> <args…>`. TZ=UTC keeps any time the program
    // prints independent of the machine running the tests.
    args.insert(args.begin(), {"TARVONA_VMAC_ROOT=" + root.string(), "TZ=UTC", TARVONA_BIN_DIR "/tarvona-widget"});
    return ProcessRunner::run("/usr/bin/env", args, 30s);
}

} // namespace

TEST(Program, CommandsAndExitStatuses)
{
    TempFolder root;
    const auto folders = Folders::virtualMac(root.path());
    // With no snapshot file the limit control reads "off". Once a charging snapshot exists (60 %,
    // limit 80, 40 minutes to go), it reads "on".
    EXPECT_EQ(run(root.path(), {"control-state", "limit"}).output, "off\n");
    ASSERT_TRUE(snapshot(WidgetSnapshot::Mode::charging, 60, 80, 40).save(WidgetSnapshot::fileURL(folders)));
    EXPECT_EQ(run(root.path(), {"control-state", "limit"}).output, "on\n");

    // Control commands act by opening a URL. Each call should add exactly one line to the
    // simulated opener's log, in call order.
    const auto control = run(root.path(), {"control", "limit", "off"});
    EXPECT_EQ(control.exitStatus, 0);
    EXPECT_TRUE(run(root.path(), {"control", "full"}).succeeded());
    std::ifstream log(SimUrlOpener::logFile(root.path()));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(log), {}), "tarvona://limit/off\ntarvona://full\n");

    // --at starts the timeline at kNoon + 600 s, which is the first entry's date, 1735733400. The
    // saved snapshot is 10 minutes old by then, so 60 % plus 10 minutes at 0.5 %/min gives 65.
    const auto timeline = run(root.path(), {"timeline", "--at", "2025-01-01T12:10:00Z"});
    ASSERT_TRUE(timeline.succeeded());
    EXPECT_NE(timeline.output.find(R"({"entries":[{"date":1735733400.0,"percent":65})"), std::string::npos)
        << timeline.output;
    EXPECT_NE(timeline.output.find(R"("reload":{"policy":"atEnd")"), std::string::npos);

    const auto out = root.path() / "w.png";
    EXPECT_TRUE(run(root.path(), {"render", "--family", "medium", "--out", out.string()}).succeeded());
    // A rendered medium widget is far larger than an empty or header-only PNG, so more than 1000
    // bytes shows that drawing happened.
    EXPECT_GT(std::filesystem::file_size(out), 1000u);

    // Exit status 2 is for bad usage: an unknown family, an unsupported extension, an unparseable
    // --at, or no arguments at all. Status 1 is a write that fails.
    EXPECT_EQ(run(root.path(), {"render", "--family", "huge", "--out", out.string()}).exitStatus, 2);
    EXPECT_EQ(run(root.path(), {"render", "--family", "small", "--out", (root.path() / "w.gif").string()}).exitStatus, 2);
    EXPECT_EQ(run(root.path(), {"render", "--family", "small", "--at", "noon", "--out", out.string()}).exitStatus, 2);
    EXPECT_EQ(run(root.path(), {"render", "--family", "small", "--out", (root.path() / "no/such/dir/w.png").string()}).exitStatus, 1);
    EXPECT_EQ(run(root.path(), {}).exitStatus, 2);
    const auto version = run(root.path(), {"--version"});
    EXPECT_EQ(version.exitStatus, 0);
    // rfind from position 0 returns 0 only if the output starts with the program name.
    EXPECT_EQ(version.output.rfind("tarvona-widget ", 0), 0u) << version.output;
    // The refusal goes to standard error.
    const auto bogus = ProcessRunner::run(
        "/bin/sh", {"-c", "TARVONA_VMAC_ROOT='" + root.path().string() + "' " TARVONA_BIN_DIR "/tarvona-widget control bogus 2>&1"}, 30s);
    // The command runs through sh so that 2>&1 folds standard error into the captured output.
    EXPECT_EQ(bogus.exitStatus, 2);
    EXPECT_NE(bogus.output.find("control: unknown command \"bogus\": choose limit, full or open"), std::string::npos) << bogus.output;

    // A virtual Mac on an older system offers no controls.
    writeFile(root.path() / "System/Library/CoreServices/SystemVersion.plist",
              R"(<?xml version="1.0"?><plist version="1.0"><dict><key>ProductVersion</key><string>15.5</string></dict></plist>)");
    // Status 3 is kept apart from usage errors (2) and failures (1): the command is valid, but
    // this system offers no controls.
    EXPECT_EQ(run(root.path(), {"control", "open"}).exitStatus, 3);
}
