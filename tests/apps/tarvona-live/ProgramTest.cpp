// `tarvona apps` and `tarvona act` as processes: against a running virtual Mac (its simulated
// process table and keyboard light), on this kernel (a child of the test asked to quit), and
// the argument checks that refuse before anything is read, sent or signalled.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/TempFolder.h"
#include "Foundation/Json.h"
#include "Platform/sim/VirtualMacProcess.h"
#include "apps/tarvona-views/Spawn.h"

using namespace tarvona;
using tarvona::testing::TempFolder;
using ::testing::HasSubstr;

// Declared here so the kernel test can pass the test's own environment to the `sleep` child it
// spawns.
extern char** environ;

namespace {

const std::string kTarvona = std::string(TARVONA_BIN_DIR) + "/tarvona";

// Runs the built program with `args`, sending what it prints to `out`; the caller's variables come
// first and the fixed locale, time zone, PATH and NO_COLOR entries are appended, so messages, time
// parsing and colour do not follow the machine running the tests.
tarvona::testing::Spawned run(const std::filesystem::path& out, const std::vector<std::string>& args,
                              std::vector<std::string> env)
{
    env.insert(env.end(), {"LANG=C.UTF-8", "TZ=UTC", "PATH=/usr/bin:/bin", "NO_COLOR=1"});
    return tarvona::testing::spawnProgram(kTarvona, args, env, out);
}

// Gives every test its own freshly started virtual Mac and temporary folder; `tarvona()` points
// the program at that machine's root and sets HOME inside the folder, so nothing the program keeps
// under HOME outlives the test.
class OnVirtualMac : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto m = VirtualMacProcess::start(std::string(TARVONA_BIN_DIR) + "/tarvona-vmac", {"--speed", "1"});
        // A fatal failure in SetUp makes gtest skip the test body, so the bodies may dereference
        // `machine_` without checking it.
        ASSERT_TRUE(m) << m.error();
        // Held in an optional because a machine exists only after a successful start.
        machine_.emplace(std::move(*m));
    }
    tarvona::testing::Spawned tarvona(const std::vector<std::string>& args)
    {
        return run(output_ / "out.txt", args, {"TARVONA_VMAC_ROOT=" + machine_->root().string(), "HOME=" + output_.path().string()});
    }
    // Reads the machine's state afresh on every call, so a check made after an action sees that
    // action's effect.
    json::Json keyboard() { return (*machine_->state())["system"]["keyboard"]; }
    // A simulated process counts as running while its entry exists under `proc` in the machine's
    // root.
    bool alive(int pid) { return std::filesystem::exists(machine_->root() / "proc" / std::to_string(pid)); }

    TempFolder output_;
    std::optional<VirtualMacProcess> machine_;
};

} // namespace

TEST_F(OnVirtualMac, AppsJsonListsTheBusyAppFirstWithMeasuredWatts)
{
    // Puts load on pid 600 so it becomes the busiest app; the two-second interval below gives its
    // energy time to add up before watts are compared with 0.5.
    ASSERT_TRUE(machine_->request({{"op", "proc-load"}, {"pid", 600}, {"percent", 150}})); // Music, idle until now
    auto r = tarvona({"apps", "--json", "--interval", "2"});
    ASSERT_EQ(r.exitStatus, 0) << r.output;
    const auto doc = json::Json::parse(r.output);
    const auto& apps = doc["apps"];
    ASSERT_FALSE(apps.empty()) << r.output;
    EXPECT_EQ(apps[0]["name"], "Music") << r.output;
    EXPECT_EQ(apps[0]["pids"], json::Json::array({600}));
    ASSERT_TRUE(apps[0]["watts"].is_number()) << "the virtual Mac charges energy to its processes";
    EXPECT_GT(apps[0]["watts"].get<double>(), 0.5);
    EXPECT_EQ(apps[0]["estimated"], false);
    EXPECT_EQ(apps[0]["bundlePath"], "/Applications/Music.app");
    for (const auto& a : apps) EXPECT_NE(a["name"], "Editor Helper (Renderer)") << "helpers fold into their app";

    // The second run prints text pages instead of JSON; its output goes to a file, not a terminal.
    auto page = tarvona({"apps", "--interval", "1", "--count", "2"});
    ASSERT_EQ(page.exitStatus, 0) << page.output;
    EXPECT_THAT(page.output, HasSubstr("Music"));
    EXPECT_EQ(page.output.find("\x1b"), std::string::npos) << "no terminal: no colour and no screen control";
    // `find` and `rfind` give different positions only when the heading appears at least twice,
    // once for each of the two pages.
    EXPECT_NE(page.output.find("Apps using power now"), page.output.rfind("Apps using power now")) << "two pages";
}

TEST_F(OnVirtualMac, KeyboardLightOffAndItsFaults)
{
    auto r = tarvona({"act", "keyboard-light-off"});
    EXPECT_EQ(r.exitStatus, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr("Switched the keyboard light off."));
    EXPECT_EQ(keyboard()["brightness"], 0.0);

    // Starts every fault case from a known level of 0.7, so each case can show that a refused
    // command left it unchanged.
    ASSERT_TRUE(machine_->request({{"op", "set-keyboard"}, {"brightness", 0.7}}));
    struct Case {
        const char* mode;
        const char* method;
        int status;
        const char* message;
    };
    // The two setter faults and the missing framework are all expected to end with status 6
    // without touching the level.
    const Case cases[] = {
        {"missing", "setBrightness:forKeyboard:", 6, "has no setBrightness:forKeyboard: method"},
        {"wrong-signature", "setBrightness:forKeyboard:", 6, "has no setBrightness:forKeyboard: method"},
        {"no-framework", "brightnessForKeyboard:", 6, "No keyboard light"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_TRUE(machine_->request({{"op", "keyboard-fault"}, {"mode", c.mode}, {"method", c.method}}));
        auto f = tarvona({"act", "keyboard-light-off"});
        EXPECT_EQ(f.exitStatus, c.status) << f.output;
        EXPECT_THAT(f.output, HasSubstr(c.message));
        EXPECT_EQ(keyboard()["brightness"], 0.7) << "nothing was changed";
    }
    // Without a level getter the setter still works; the command says it cannot check.
    ASSERT_TRUE(machine_->request({{"op", "keyboard-fault"}, {"mode", "missing"}, {"method", "brightnessForKeyboard:"}}));
    // With only the getter missing, the command still succeeds and sets the level to 0, but
    // reports that it could not check the result.
    auto g = tarvona({"act", "keyboard-light-off"});
    EXPECT_EQ(g.exitStatus, 0) << g.output;
    EXPECT_THAT(g.output, HasSubstr("cannot be read back"));
    EXPECT_EQ(keyboard()["brightness"], 0.0);
}

TEST_F(OnVirtualMac, QuitAppAsksOrNeedsYesAndNeverTouchesSystemProcesses)
{
    // Without `--yes` the command exits with 2, names both pids of Editor and signals neither.
    auto unasked = tarvona({"act", "quit-app", "Editor"});
    EXPECT_EQ(unasked.exitStatus, 2) << unasked.output;
    EXPECT_THAT(unasked.output, HasSubstr("not quitting Editor (pids 410, 412) without asking"));
    EXPECT_TRUE(alive(410) && alive(412));

    struct Refused {
        const char* target;
        const char* message;
    };
    // Every refusal here carries `--yes` and must end with status 1: pid 1 by name or by number,
    // processes of system users, an unknown name and a pid with no process.
    const Refused refused[] = {
        {"launchd", "pid 1 starts and keeps the system running"},
        {"1", "pid 1"},
        {"WindowServer", "a system process (user id 88)"},
        {"Software Update", "a system process (user id 0)"},
        {"Nonesuch", "No running app named \"Nonesuch\""},
        {"4000000", "No process with pid 4000000"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.target);
        auto r = tarvona({"act", "quit-app", c.target, "--yes"});
        EXPECT_EQ(r.exitStatus, 1) << r.output;
        EXPECT_THAT(r.output, HasSubstr(c.message));
    }
    // Pids 1, 88 and 700 must still be running after every refused attempt.
    EXPECT_TRUE(alive(1) && alive(88) && alive(700));

    auto quit = tarvona({"act", "quit-app", "Editor", "--yes"});
    EXPECT_EQ(quit.exitStatus, 0) << quit.output;
    EXPECT_THAT(quit.output, HasSubstr("Asked Editor to quit (pids 410, 412)."));
    EXPECT_FALSE(alive(410) || alive(412));
    EXPECT_TRUE(alive(520)) << "another app stays";
}

TEST(Program, QuitAppSignalsTheCallersOwnChildOnThisKernel)
{
    TempFolder folder;
    pid_t child = 0;
    char sleepArg[] = "sleep";
    char seconds[] = "300";
    char* argv[] = {sleepArg, seconds, nullptr};
    // A real `sleep` found through PATH, started as a child of the test so the test can reap it
    // and read how it ended.
    ASSERT_EQ(::posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
    // No TARVONA_VMAC_ROOT is set, so the program acts on this kernel's processes; the child is
    // named by its pid.
    auto r = run(folder / "out.txt", {"act", "quit-app", std::to_string(child), "--yes"}, {"HOME=" + folder.path().string()});
    int status = 0;
    // If the program failed, the child is killed so the waitpid below does not block for the full
    // 300 seconds.
    if (r.exitStatus != 0) ::kill(child, SIGKILL);
    // Reaps the child before the checks, so no zombie is left even when an expectation fails.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(r.exitStatus, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr("Asked sleep to quit (pid " + std::to_string(child) + ")."));
    // The child must have ended by SIGTERM itself, not by the SIGKILL sent when the program fails.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
}

TEST(Program, RefusesBadArgumentsBeforeActing)
{
    TempFolder folder;
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // Every case must end with status 2 and name its problem; the last one shows that
    // TARVONA_LINUX_ROOT appears in the refusal.
    const Case cases[] = {
        {{"apps", "--interval", "0"}, "--interval"},
        {{"apps", "--interval", "nan"}, "--interval: must be a number from 0.2 to 3600 seconds, not \"nan\""},
        {{"apps", "--count", "0"}, "--count"},
        {{"apps", "--once", "--count", "2"}, "excludes"},
        {{"act"}, "act: say which: top-up, keyboard-light-off or quit-app"},
        {{"act", "top-up", "25:00"}, "is not a time (08:30)"},
        {{"act", "top-up", "2001-01-01T00:00"}, "has already passed"},
        {{"act", "top-up", "08:30", "--target", "120"}, "boost target must be a whole number from 20 to 100% (at least the limit), not \"120\""},
        {{"act", "quit-app", ""}, "the app's name is empty"},
        {{"act", "quit-app", "0"}, "a pid is a positive number"},
        {{"act", "quit-app", "sleep", "--yes"}, "TARVONA_LINUX_ROOT"},
    };
    for (const Case& c : cases) {
        // The trace is the last argument, which is an empty string in the empty-name case.
        SCOPED_TRACE(c.args.back());
        // XDG_DATA_HOME points at a folder that is never created, and TARVONA_LINUX_ROOT at
        // another one that is never created.
        auto r = run(folder / "out.txt", c.args,
                     {"HOME=" + folder.path().string(), "XDG_DATA_HOME=" + (folder / "data").string(),
                      "TARVONA_LINUX_ROOT=" + (folder / "root").string()});
        EXPECT_EQ(r.exitStatus, 2) << r.output;
        EXPECT_THAT(r.output, HasSubstr(c.message));
        // The data folder must still be missing after each case, which shows the program refused
        // before it wrote anything.
        EXPECT_FALSE(std::filesystem::exists(folder / "data"));
    }
}
