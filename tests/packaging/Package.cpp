/*
 * Runs outside programs for the packaging tests, and finds and unpacks the Debian packages the
 * build left. runTool starts a program in a process group of its own, with standard input from a
 * file or /dev/null and its output sent to files in a temporary folder. It then polls until the
 * program ends or its time-out passes, and reads both files back. Package::built scans the package
 * folder for .deb files. Unpacked uses runTool to run dpkg-deb, and field reads lines of the
 * unpacked control file.
 */
#include "Package.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tarvona::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string readText(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Ran runTool(const std::string& program, const std::vector<std::string>& args, const RunOptions& options)
{
    const TempFolder io;
    // The map merges this process's environment with options.environment, so a given key replaces
    // one of the same name and each name appears once.
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry(*e);
        const size_t eq = entry.find('=');
        // Entries without '=' are dropped.
        if (eq != std::string_view::npos) env[std::string(entry.substr(0, eq))] = std::string(entry.substr(eq + 1));
    }
    for (const auto& [k, v] : options.environment) env[k] = v;
    std::vector<std::string> envText;
    for (const auto& [k, v] : env) envText.push_back(k + "=" + v);

    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);

    // Output goes to files that are read only after the child ends, so nothing has to drain them
    // while the loop polls.
    const fs::path in = options.input ? io.write("in", *options.input) : fs::path("/dev/null");
    const fs::path out = io / "out", err = io / "err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (options.directory) posix_spawn_file_actions_addchdir_np(&actions, options.directory->c_str());
    // A group of its own, so a program that outlives its time-out is ended with its children.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group id 0 makes the child's pid its group id, so killing the negated pid below reaches the
    // child and everything it started.
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));

    Ran r;
    const auto end = std::chrono::steady_clock::now() + options.timeout;
    int status = 0;
    // WNOHANG returns 0 while the child runs. EINTR is retried on the next turn, and the loop
    // sleeps 10 ms between checks.
    for (;;) {
        const pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid) break;
        if (w < 0 && errno != EINTR) throw std::runtime_error("waitpid: " + std::string(std::strerror(errno)));
        if (std::chrono::steady_clock::now() > end) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            // The status after SIGKILL would read as 137, so 124 is set by hand and kept past the
            // decoding below.
            r.status = 124;
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    // Exit code 3 stays 3. Death by SIGTERM (15) gives 128 + 15 = 143.
    if (r.status != 124) r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = readText(out);
    r.err = readText(err);
    return r;
}

fs::path builtProgram(const std::string& name) { return fs::path(TARVONA_BIN_DIR) / name; }
fs::path sourceFile(const fs::path& relative) { return fs::path(TARVONA_SOURCE_DIR) / relative; }

Package Package::built()
{
    Package p;
    std::error_code ec;
    // With an error code, a missing folder yields no entries instead of throwing, so the clearer
    // message below is what fails the test.
    for (const auto& e : fs::directory_iterator(TARVONA_PACKAGE_DIR, ec)) {
        const std::string name = e.path().filename().string();
        if (!name.ends_with(".deb")) continue;
        // Any other .deb becomes deb. With several, the last one the directory lists wins.
        if (name.starts_with("tarvona-dbgsym_")) p.dbgsym = e.path();
        else p.deb = e.path();
    }
    if (p.deb.empty())
        throw std::runtime_error("no packages in " TARVONA_PACKAGE_DIR ": the packaging.build test builds them");
    return p;
}

Unpacked::Unpacked(const fs::path& deb)
{
    for (const char* how : {"-x", "-e"}) {
        // -x unpacks the files into root_, and -e unpacks the control files into control_.
        const auto r = runTool("dpkg-deb", {how, deb.string(), (std::string(how) == "-x" ? root_ : control_).string()});
        if (r.status != 0) throw std::runtime_error("dpkg-deb " + std::string(how) + " " + deb.string() + ": " + r.err);
    }
}

std::string Unpacked::field(const std::string& name) const
{
    const std::string text = readText(control_ / "control");
    const std::string key = name + ": ";
    // Only the first line that starts with exactly "Name: " counts, and continuation lines are not
    // joined. For example, "Depends: libc6 (>= 2.34)" gives "libc6 (>= 2.34)".
    for (size_t at = 0; at < text.size();) {
        const size_t nl = text.find('\n', at);
        const std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        if (line.starts_with(key)) return line.substr(key.size());
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    return "";
}

} // namespace tarvona::testing
