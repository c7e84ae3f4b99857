// The daemon under the faults a hostile local user or a failing machine brings: started with
// a careless umask, and a virtual Mac that restarts under it.
#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>

#include "ChargeControl/HelperClient.h"
#include "Platform/Folders.h"
#include "apps/cellwarden/DaemonHarness.h"

// Used to hand the test's environment unchanged to the machine that is started again.
extern char** environ;

using namespace tarvona;
using namespace tarvona::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

VirtualMacProcess machine(const std::vector<std::string>& args)
{
    auto v = VirtualMacProcess::start(binary("tarvona-vmac"), args);
    if (!v) throw std::runtime_error("cannot start the virtual Mac: " + v.error());
    return std::move(*v);
}

unsigned modeOf(const fs::path& p)
{
    struct stat st{};
    // Only permission bits are kept. A failed stat gives 0.
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

ChargeConfig limit(int64_t l)
{
    ChargeConfig c;
    c.limit = l;
    c.sailRange = 5;
    return c;
}

} // namespace

TEST(Hostile, FoldersGetTheirOwnModesWhateverTheUmask)
{
    ASSERT_NO_FATAL_FAILURE(signThisProgram());
    auto vmac = machine({"--percent", "60"});
    // The daemon inherits umask 0 from this process. The old umask comes back right after the
    // start, so only the daemon runs with it.
    const mode_t old = ::umask(0);
    Daemon daemon(vmac.root());
    ::umask(old);
    const Folders folders = Folders::virtualMac(vmac.root());
    HelperClient client(HelperClient::socketPath(folders));
    ASSERT_TRUE(client.apply(limit(70))) << daemon.log();
    for (const fs::path& dir : {folders.resolve("/var/run"), folders.resolve("/Library/Application Support/Tarvona")})
        EXPECT_EQ(modeOf(dir) & 022, 0u) << dir << " is writable by others: " << std::oct << modeOf(dir);
    EXPECT_EQ(modeOf(folders.resolve("/Library/Application Support/Tarvona/helper-config.json")) & 022, 0u);
}

TEST(Hostile, AVirtualMacThatRestartsIsFoundAgainAndHeldAtTheLimit)
{
    ASSERT_NO_FATAL_FAILURE(signThisProgram());
    // Sped up, so the daemon's next look at the machine comes soon after the restart.
    auto vmac = machine({"--percent", "60", "--speed", "20"});
    Daemon daemon(vmac.root());
    HelperClient client(HelperClient::socketPath(Folders::virtualMac(vmac.root())));
    ASSERT_TRUE(client.apply(limit(50)));
    ASSERT_TRUE(waitFor(vmac, [](const json::Json& s) { return s["smc"]["CHIE"] == "08"; }, 10s)) << daemon.log();

    // The machine dies and comes back fresh on the same root: charging, CHIE 00.
    ::kill(vmac.pid(), SIGKILL);
    ::waitpid(vmac.pid(), nullptr, 0);
    // The restart bypasses VirtualMacProcess::start and runs the machine on the same root, so the
    // old vmac object still serves for queries by root and pid.
    const std::string program = binary("tarvona-vmac").string(), root = vmac.root().string();
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>("run"), const_cast<char*>("--root"),
                            const_cast<char*>(root.c_str()), const_cast<char*>("--percent"), const_cast<char*>("60"),
                            const_cast<char*>("--speed"), const_cast<char*>("20"), nullptr};
    pid_t again = -1;
    ASSERT_EQ(::posix_spawn(&again, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    // The destructor terminates and reaps the new machine even when an assertion below ends the
    // test early.
    struct Reaper {
        pid_t pid;
        ~Reaper()
        {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    } reaper{again};

    // Within the back-off, the daemon reopens both connections and holds the limit again.
    EXPECT_TRUE(daemon.waitForLog("SMC connection to the virtual Mac reopened", 20s)) << daemon.log();
    EXPECT_TRUE(daemon.waitForLog("virtual Mac event stream back", 20s)) << daemon.log();
    // contains("smc") makes a failed state query, which yields an empty object, count as not yet
    // matched.
    EXPECT_TRUE(waitFor(vmac, [](const json::Json& s) { return s.contains("smc") && s["smc"]["CHIE"] == "08"; }, 20s))
        << daemon.log();
    auto status = client.status();
    ASSERT_TRUE(status);
    // The daemon reports the adapter as cut again and no error remains from the outage.
    EXPECT_TRUE(status->adapterCut);
    EXPECT_EQ(status->lastError, std::nullopt);
}

TEST(Hostile, TheMachineStillAnswersForItsStateAfterThousandsOfSleeps)
{
    auto vmac = machine({"--percent", "60"});
    // 2500 sleep and wake pairs. The machine must still answer its state, and its list of sleeps
    // must stay at 256 entries or fewer.
    for (int i = 0; i < 2500; ++i) {
        ASSERT_TRUE(vmac.request({{"op", "sleep"}})) << i;
        ASSERT_TRUE(vmac.request({{"op", "wake"}})) << i;
    }
    auto s = vmac.state();
    ASSERT_TRUE(s) << s.error();
    EXPECT_LE((*s)["sleeps"].size(), 256u);
}
