// The daemon as a process on Linux sysfs trees of real machine kinds: the status tells what the
// kernel holds (an LG gram that keeps 80 or 100 only, Apple silicon that rounds to 80), every
// stop restores charge_behaviour on the tree the run is on, and the thresholds from before the
// daemon's first write come back when the limit is turned off or the package is removed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "ChargeControl/HelperClient.h"
#include "IPC/CodeSignature.h"
#include "IPC/IpcConnection.h"
#include "Platform/Folders.h"
#include "Platform/linux/SysfsMachine.h"

extern char** environ;

using namespace tarvona;
using namespace tarvona::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

fs::path binary(const std::string& name) { return fs::path(TARVONA_BIN_DIR) / name; }

std::string readAll(const fs::path& p)
{
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A program run on the tree: TARVONA_LINUX_ROOT names it, and no virtual Mac is in sight.
pid_t spawn(std::vector<std::string> argv, const fs::path& root, const fs::path& output)
{
    // The daemon insists on root; a user namespace gives it that without real privileges.
    if (::geteuid() != 0) argv.insert(argv.begin(), {"unshare", "--map-root-user"});
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view v(*e);
        if (!v.starts_with("TARVONA_VMAC_ROOT=") && !v.starts_with("TARVONA_LINUX_ROOT=")) env.emplace_back(v);
    }
    env.push_back("TARVONA_LINUX_ROOT=" + root.string());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

struct Ran {
    int status = -1;
    std::string output;
};

Ran run(const std::vector<std::string>& argv, const fs::path& root)
{
    const fs::path out = root / ("run-" + std::to_string(::getpid()) + ".out");
    fs::remove(out);
    Ran r;
    const pid_t pid = spawn(argv, root, out);
    if (pid <= 0) return r;
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.output = readAll(out);
    return r;
}

// A daemon on the tree until it ends or the test does.
class Daemon {
public:
    Daemon(const fs::path& root, std::vector<std::string> argv) : log_(root / "cellwarden.log")
    {
        pid_ = spawn(std::move(argv), root, log_);
        EXPECT_GT(pid_, 0);
        const fs::path socket = HelperClient::socketPath(folders(root));
        const auto end = std::chrono::steady_clock::now() + 10s;
        bool ready = false;
        while (!ready && std::chrono::steady_clock::now() < end) {
            ready = log().find(" starting\n") != std::string::npos && IpcConnection::connect(socket, [] {}).has_value();
            if (!ready) std::this_thread::sleep_for(10ms);
        }
        EXPECT_TRUE(ready) << log();
    }
    ~Daemon()
    {
        if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    [[nodiscard]] std::string log() const { return readAll(log_); }
    // The exit status after `signo`, once the daemon is gone (within 10 s).
    std::optional<int> stop(int signo)
    {
        ::kill(pid_, signo);
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }
    static Folders folders(const fs::path& root)
    {
        Folders f = Folders::linux("/nonexistent", "", "");
        f.linuxRoot = root;
        return f;
    }

private:
    fs::path log_;
    pid_t pid_ = -1;
};

class LinuxDaemon : public ::testing::Test {
protected:
    void SetUp() override
    {
        // This program talks to the daemon as the main application does: signed by the team.
        auto key = codesign::readSecretKey(fs::path(TARVONA_BIN_DIR) / "../signing/team.key");
        ASSERT_TRUE(key) << "the build's development key is missing";
        ASSERT_TRUE(codesign::sign(fs::read_symlink("/proc/self/exe"), TARVONA_BUNDLE_PREFIX ".mac", TARVONA_TEAM_ID, *key));
    }
    static std::optional<HelperStatus> status(const fs::path& root)
    {
        HelperClient client(HelperClient::socketPath(Daemon::folders(root)));
        auto s = client.status();
        EXPECT_TRUE(s) << s.error().description();
        return s ? std::optional<HelperStatus>(*s) : std::nullopt;
    }
    static Ran tarvona(std::vector<std::string> args, const fs::path& root)
    {
        args.insert(args.begin(), binary("tarvona").string());
        return run(args, root);
    }
};

} // namespace

TEST_F(LinuxDaemon, TheStatusSaysWhatTheKernelHoldsNotWhatWasAsked)
{
    struct Case {
        const char* machine;
        const char* rule;
        const char* battery;
        const char* ask;
        std::string refusal;     // in lastError
        std::string consequence; // ends lastError
        std::optional<std::string> reason;
    };
    const Case cases[] = {
        {"LG gram: 80 or 100 only, no charge_behaviour", "lg", "CMB0", "85",
         "the driver refused charge_control_end_threshold 85% (Invalid argument); of 80, 85, 90 and 95% this machine holds 80% only",
         ". Nothing else on this machine can stop charging: the battery will charge past 85%",
         "Charging past 85%: this machine can neither pause charging nor hold 85%"},
        {"Apple silicon: rounds to its 80 %", "appleSilicon", "macsmc-battery", "90",
         "the driver keeps charge_control_end_threshold at 80% when asked for 90%; of 80, 85, 90 and 95% this machine holds 80% only",
         ". cellwarden holds 90% itself by pausing charging", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.machine);
        SysfsMachine tree;
        if (std::string(c.machine).starts_with("LG")) tree.lgGram();
        else tree.appleSilicon();
        Daemon daemon(tree.root, {binary("cellwarden-on-driver").string(), c.rule});

        const auto set = tarvona({"set", "limit", c.ask}, tree.root);
        EXPECT_EQ(set.status, 0) << set.output;
        EXPECT_EQ(set.output.find("System limit held at"), std::string::npos) << set.output;
        auto s = status(tree.root);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->config.nativeHold, std::nullopt);
        EXPECT_EQ(s->systemLimit, std::nullopt);
        ASSERT_TRUE(s->lastError);
        EXPECT_EQ(*s->lastError, "Kernel charge threshold not set: " + c.refusal + c.consequence);
        if (c.reason) {
            EXPECT_EQ(s->reason, *c.reason);
        }
        EXPECT_EQ(tree.read(c.battery, "charge_control_end_threshold"), "100");

        // A limit the machine holds: said so, and the refusal before it is gone.
        const auto held = tarvona({"set", "limit", "80"}, tree.root);
        EXPECT_EQ(held.status, 0) << held.output;
        EXPECT_NE(held.output.find("System limit held at: 80%"), std::string::npos) << held.output;
        s = status(tree.root);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->lastError, std::nullopt);
        EXPECT_EQ(s->systemLimit, 80);
        EXPECT_EQ(tree.read(c.battery, "charge_control_end_threshold"), "80");
        EXPECT_EQ(daemon.stop(SIGTERM), 0) << daemon.log();
    }
}

TEST_F(LinuxDaemon, RestoreWorksOnTheTreeItRunsOnInLinuxWordsAndFailsWhenItCannot)
{
    SysfsMachine tree;
    tree.thinkpad();
    tree.attr("BAT0", "charge_behaviour", "auto inhibit-charge [force-discharge]"); // left cut by a daemon killed
    const auto restored = run({binary("cellwarden").string(), "--restore"}, tree.root);
    EXPECT_EQ(restored.status, 0) << restored.output;
    EXPECT_NE(restored.output.find("restored charge_behaviour=auto"), std::string::npos) << restored.output;
    EXPECT_EQ(restored.output.find("CHIE"), std::string::npos) << restored.output;
    EXPECT_EQ(tree.read("BAT0", "charge_behaviour"), "auto"); // a plain file keeps the word written
    EXPECT_EQ(tree.read("BAT0", "charge_control_end_threshold"), "80"); // --restore alone leaves it

    tree.attr("BAT0", "charge_behaviour", "auto inhibit-charge [force-discharge]");
    const auto failed = run({binary("cellwarden-on-driver").string(), "any:fail", "--restore"}, tree.root);
    EXPECT_EQ(failed.status, 1) << failed.output;
    EXPECT_NE(failed.output.find("restore: charge_behaviour write failed: /sys/class/power_supply/BAT0/charge_behaviour: "
                                 "Input/output error"),
              std::string::npos)
        << failed.output;
}

TEST_F(LinuxDaemon, ThresholdsFromBeforeTheFirstWriteComeBackWhenTheLimitGoesOffOrThePackageGoes)
{
    SysfsMachine tree;
    tree.thinkpad(); // the user's own 75/80
    {
        Daemon daemon(tree.root, {binary("cellwarden").string()});
        ASSERT_EQ(tarvona({"set", "limit", "85"}, tree.root).status, 0);
        EXPECT_EQ(tree.read("BAT0", "charge_control_end_threshold"), "85");
        // A stop gives charging back to the firmware and keeps the threshold: a machine shut
        // down on the charger must not charge to 100 % while the daemon is away.
        EXPECT_EQ(daemon.stop(SIGTERM), 0);
        EXPECT_TRUE(daemon.log().ends_with("restored charge_behaviour=auto\n")) << daemon.log();
        EXPECT_EQ(tree.read("BAT0", "charge_control_end_threshold"), "85");
    }
    // The package's removal.
    const auto removed = run({binary("cellwarden").string(), "--restore", "--thresholds"}, tree.root);
    EXPECT_EQ(removed.status, 0) << removed.output;
    EXPECT_NE(removed.output.find("charge thresholds put back as they were before cellwarden set them"), std::string::npos)
        << removed.output;
    EXPECT_EQ(tree.read("BAT0", "charge_control_end_threshold"), "80");
    EXPECT_EQ(tree.read("BAT0", "charge_control_start_threshold"), "75");

    // Turning the limit off gives them back too.
    Daemon daemon(tree.root, {binary("cellwarden").string()});
    ASSERT_EQ(tarvona({"set", "limit", "90"}, tree.root).status, 0);
    EXPECT_EQ(tree.read("BAT0", "charge_control_end_threshold"), "90");
    const auto off = tarvona({"set", "limit", "100"}, tree.root);
    EXPECT_EQ(off.status, 0) << off.output;
    EXPECT_EQ(tree.read("BAT0", "charge_control_end_threshold"), "80");
    EXPECT_EQ(tree.read("BAT0", "charge_control_start_threshold"), "75");
    EXPECT_NE(off.output.find("System limit held at: 80%"), std::string::npos) << off.output; // the user's own, as it is
}

TEST_F(LinuxDaemon, ACalibrationHeldBackByTheKernelThresholdSaysSoInLinuxWords)
{
    SysfsMachine tree;
    tree.thinkpad(); // the user's own end threshold of 80, which the daemon never changed
    tree.attr("BAT0", "capacity", "12");
    tree.attr("BAT0", "energy_now", "6220800");
    Daemon daemon(tree.root, {binary("cellwarden").string()});
    // At 12 % the calibration's discharge is done at once; the next look finds the kernel
    // stopping the charge to 100 % at 80 %.
    ASSERT_EQ(tarvona({"set", "calibration", "start"}, tree.root).status, 0);
    const auto next = tarvona({"set", "sail", "6"}, tree.root);
    EXPECT_EQ(next.status, 0) << next.output;
    const auto s = status(tree.root);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->reason, "Calibration waiting. The kernel stops charging at 80%: set the battery's "
                         "charge_control_end_threshold to 100");
    EXPECT_EQ(next.output.find("macOS"), std::string::npos) << next.output;
    EXPECT_EQ(tree.read("BAT0", "charge_control_end_threshold"), "80");
}
