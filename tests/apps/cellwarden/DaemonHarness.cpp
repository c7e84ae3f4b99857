/*
 * Starts the built programs as child processes for the integration tests and reads back what they
 * leave behind. spawn sends each child's output and errors into one file and points the root
 * environment variable at the machine's root. Daemon builds on it: it runs the daemon, through
 * unshare when the tests are not root, and polls until the log shows the start line and the socket
 * accepts a connection. log() rereads the log file on every call. waitExit reaps the child and
 * clears the pid, so the destructor only kills a daemon that is still running. run starts a
 * one-shot program, blocks until it ends and returns its status and output.
 */
#include "DaemonHarness.h"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "ChargeControl/HelperClient.h"
#include "IPC/CodeSignature.h"
#include "Platform/Folders.h"
#include "IPC/IpcConnection.h"

extern char** environ;

namespace tarvona::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// TARVONA_BIN_DIR is a build-time macro. All programs are looked up there, never through PATH.
fs::path binary(const std::string& name) { return fs::path(TARVONA_BIN_DIR) / name; }

void signThisProgram()
{
    // The key file sits in a signing folder beside the build's bin folder.
    auto key = codesign::readSecretKey(fs::path(TARVONA_BIN_DIR) / "../signing/team.key");
    ASSERT_TRUE(key) << "the build's development key is missing";
    // /proc/self/exe resolves to the file of the running test program, which is the file that gets
    // the signature.
    auto self = fs::read_symlink("/proc/self/exe");
    ASSERT_TRUE(codesign::sign(self, TARVONA_BUNDLE_PREFIX ".mac", TARVONA_TEAM_ID, *key));
}

namespace {

std::vector<std::string> environmentFor(const fs::path& root)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).substr(0, 18) != "TARVONA_VMAC_ROOT=") env.emplace_back(*e);
    env.push_back("TARVONA_VMAC_ROOT=" + root.string());
    return env;
}

pid_t spawn(const std::vector<std::string>& argv, const fs::path& root, const fs::path& output)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdin comes from /dev/null, and stderr is a duplicate of stdout, so both streams interleave
    // in the output file in the order they were written.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // O_APPEND keeps earlier contents. A second daemon on the same root adds to the first one's
    // log unless the test removes the file.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto env = environmentFor(root);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp searches PATH, which is how "unshare" and "timeout" are found. Any failure to
    // spawn returns -1.
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

std::string readAll(const fs::path& p)
{
    // A file that cannot be opened yields an empty string, so log() before the first write is
    // simply empty.
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), {}};
}

} // namespace

Daemon::Daemon(const fs::path& root, fs::path program)
{
    if (program.empty()) program = binary("cellwarden");
    logPath_ = root / "cellwarden.log";
    std::vector<std::string> argv{program.string()};
    // The daemon insists on root; a user namespace gives it that without real privileges.
    if (::geteuid() != 0) argv.insert(argv.begin(), {"unshare", "--map-root-user"});
    pid_ = spawn(argv, root, logPath_);
    // A failed spawn is reported, but the constructor goes on, and the wait loop below then runs
    // out its 10 s.
    EXPECT_GT(pid_, 0) << "cellwarden did not start";
    // Ready once its socket takes connections (a previous daemon's socket file may still be there).
    const fs::path socket = HelperClient::socketPath(Folders::virtualMac(root));
    const auto end = std::chrono::steady_clock::now() + 10s;
    bool ready = false;
    // The loop polls every 10 ms for up to 10 s. Each successful connection is dropped at once,
    // since it is only a probe.
    while (!ready && std::chrono::steady_clock::now() < end) {
        ready = log().find(" starting\n") != std::string::npos && IpcConnection::connect(socket, [] {}).has_value();
        if (!ready) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(ready) << log();
}

Daemon::~Daemon()
{
    // WNOHANG returns 0 only while the child still runs. An exited child is reaped by that same
    // call, and only a live one is killed and then waited for.
    if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::string Daemon::log() const { return readAll(logPath_); }

bool Daemon::waitForLog(const std::string& text, std::chrono::milliseconds timeout) const
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    do {
        if (log().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

void Daemon::signal(int signo) const { ::kill(pid_, signo); }

// The loop polls every 20 ms. A normal exit gives its status, and death by a signal gives 128 plus
// the signal number, e.g. SIGKILL (9) gives 137.
std::optional<int> Daemon::waitExit(std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    do {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // Clearing the pid stops the destructor from waiting on or killing a process that is
            // already reaped.
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < end);
    return std::nullopt;
}

json::Json state(const VirtualMacProcess& vmac)
{
    auto s = vmac.state();
    // A failed query gives an empty object, so callers see missing keys instead of an error.
    return s ? *s : json::Json::object();
}

std::string key(const VirtualMacProcess& vmac, const std::string& name)
{
    const auto s = state(vmac);
    // A missing smc object or key gives "", which no expected hex value equals.
    if (!s.contains("smc") || !s["smc"].contains(name)) return "";
    return s["smc"][name].get<std::string>();
}

RunResult run(const fs::path& program, const std::vector<std::string>& args, const fs::path& root)
{
    // The test process's pid in the name keeps the output separate from other test processes using
    // the same root. Removing the file first leaves only this run's output in it.
    const fs::path out = root / ("run-" + std::to_string(::getpid()) + ".out");
    fs::remove(out);
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r;
    const pid_t pid = spawn(argv, root, out);
    if (pid <= 0) return r;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A program killed by a signal reports -1, as does a failed spawn through the default
    // RunResult.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.output = readAll(out);
    return r;
}

} // namespace tarvona::testing
