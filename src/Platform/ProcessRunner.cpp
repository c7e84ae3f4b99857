/*
 * Starts programs with posix_spawn, or runs one to completion under a deadline. spawn sets up the
 * child's standard streams and a clean signal state and returns its pid. run builds on spawn: it
 * captures standard output through a pipe up to a byte cap, reaps the child and reports its exit
 * status or signal. A child that outlives the deadline is killed with SIGKILL.
 */
#include "Platform/ProcessRunner.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Foundation/FileDescriptor.h"

extern char** environ;

namespace tarvona {

std::expected<pid_t, std::string> ProcessRunner::spawn(const std::string& path, const std::vector<std::string>& args,
                                                       const SpawnOptions& options)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on descriptor 1, so options.output may itself be close-on-exec and
    // still reach the child.
    if (options.inputFromNull) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (options.output >= 0) posix_spawn_file_actions_adddup2(&actions, options.output, 1);
    if (options.errorToNull) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    std::vector<char*> argv;
    // argv[0] is the path as given; argv only borrows the strings, which live past the spawn call.
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // The daemon blocks its termination signals (a signal thread takes them) and ignores
    // SIGPIPE, and the run loop's programs block theirs for signalfd; a child must inherit
    // neither, or it could not be stopped or would not die on a closed pipe.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    // searchPath picks posix_spawnp, which looks a bare name up in PATH; the child gets this
    // process's environment, and failure comes back as an errno value in rc.
    const int rc = options.searchPath ? ::posix_spawnp(&pid, path.c_str(), &actions, &attr, argv.data(), environ)
                          : ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
    return pid;
}

ProcessResult ProcessRunner::run(const std::string& path, const std::vector<std::string>& args,
                                 std::chrono::milliseconds timeout, size_t maxOutputBytes,
                                 bool keepStandardError)
{
    ProcessResult result;
    int fds[2];
    // O_CLOEXEC keeps both ends out of other children; this child gets the write end only through
    // the dup2 onto 1.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        result.error = std::strerror(errno);
        return result;
    }
    UniqueFd readEnd(fds[0]), writeEnd(fds[1]);

    auto pid = spawn(path, args, {.inputFromNull = true, .output = writeEnd.get(), .errorToNull = !keepStandardError});
    // Dropping our write end is what lets read return 0 once the child's side closes; kept open,
    // the loop would only end at the deadline.
    writeEnd.reset();
    if (!pid) {
        result.error = pid.error();
        return result;
    }
    result.launched = true;

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buf[8192];
    for (;;) {
        // Each poll waits only for what is left of one deadline: a 2000 ms timeout with 1500 ms
        // already spent gives 500 ms.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            break;
        }
        pollfd p{readEnd.get(), POLLIN, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) result.timedOut = true;
            break;
        }
        const ssize_t got = ::read(readEnd.get(), buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break; // end of output: the child closed its side
        // Output past the cap is still read and thrown away, so the child never stalls on a full
        // pipe; with a cap of 10000, 9000 held and 8192 read, 1000 are kept.
        const size_t room = maxOutputBytes - std::min(maxOutputBytes, result.output.size());
        result.output.append(buf, std::min(room, static_cast<size_t>(got)));
    }

    if (result.timedOut) ::kill(*pid, SIGKILL);
    int status = 0;
    // The child may still be running after closing its output; wait for it within the time left,
    // then kill it.
    for (;;) {
        // After a timeout the child has been sent SIGKILL, so the wait blocks; otherwise it is
        // polled every millisecond until the deadline, then killed and waited for.
        const pid_t w = ::waitpid(*pid, &status, result.timedOut ? 0 : WNOHANG);
        if (w == *pid) break;
        // On such an error neither exitStatus nor signal is set.
        if (w < 0 && errno != EINTR) return result;
        if (w == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                result.timedOut = true;
                ::kill(*pid, SIGKILL);
            } else {
                ::usleep(1000);
            }
        }
    }
    // exitStatus is set only for a normal exit, signal only for death by a signal.
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

} // namespace tarvona
