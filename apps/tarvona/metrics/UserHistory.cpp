/*
 * Runs a piece of work with the rights of a history's owner and returns its text output. The
 * active user of seat0 is found through systemd-logind and looked up in the password database;
 * their default history path is then derived. runAsUser forks: the child closes everything but the
 * standard streams and the pipe's write end, drops to that user irreversibly, runs the work and
 * writes its result or error to the pipe. The parent reads the pipe under a time and byte limit,
 * kills the child when a limit is hit, always reaps it, and turns the exit status and bytes into a
 * result.
 */
#include "metrics/UserHistory.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <cstring>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <systemd/sd-login.h>

#include "Foundation/FileDescriptor.h"

namespace tarvona::metrics {

namespace {

// After dup2, the write end always sits at descriptor 3, so closing everything from 4 upward
// leaves only stdin, stdout, stderr and the pipe.
constexpr int kChildOut = 3;   // the child's end of the pipe, once everything else is closed
constexpr int kChildFailed = 1;
// Exit 2 means the work never ran; exit 1 means it ran but failed or its output could not be fully
// written.
constexpr int kChildCannotSwitch = 2;

// Everything the child writes must reach the parent, or the child gives up.
bool writeAll(int fd, std::string_view bytes)
{
    // Partial writes are continued and EINTR is retried; a write of zero bytes counts as failure
    // so the loop cannot spin.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Becomes `owner` for good: groups, group, user, and no gaining of rights through exec.
bool becomeUser(const HistoryOwner& owner)
{
    // Dropping supplementary groups may fail without root, and that is accepted. Under root, a
    // failure is fatal, since root's groups would otherwise stay.
    if (::setgroups(0, nullptr) != 0 && getuid() == 0) return false;
    // The group is set before the user, because once the uid is no longer root, setgid to another
    // group would be refused.
    if (::setgid(owner.gid) != 0 || ::setuid(owner.uid) != 0) return false;
    if (getuid() != owner.uid || geteuid() != owner.uid || getgid() != owner.gid || getegid() != owner.gid) return false;
    // If getting root back still succeeds after dropping to a non-root user, the switch is treated
    // as failed.
    if (owner.uid != 0 && ::setuid(0) == 0) return false;   // no way back
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
}

[[noreturn]] void child(int out, const HistoryOwner& owner,
                        const std::function<std::expected<std::string, std::string>()>& work)
{
    if (out != kChildOut) {
        if (::dup2(out, kChildOut) < 0) ::_exit(kChildCannotSwitch);
    }
    ::close_range(kChildOut + 1, ~0U, 0);   // nothing of root's (sockets, files) stays open
    if (!becomeUser(owner) || ::chdir("/") != 0) {
        (void)writeAll(kChildOut, "could not switch to the user " + owner.name);
        ::_exit(kChildCannotSwitch);
    }
    // The work runs only after the switch, so any file it opens is opened with the user's rights.
    auto result = work();
    const bool written = writeAll(kChildOut, result ? *result : result.error());
    ::_exit(written && result ? 0 : kChildFailed);
}

} // namespace

std::optional<uid_t> consoleUser()
{
    uid_t uid = 0;
    // Fails when seat0 has no active session, for example on a headless machine. The result is
    // then absent, never uid 0.
    if (sd_seat_get_active("seat0", nullptr, &uid) < 0) return std::nullopt;
    return uid;
}

std::optional<HistoryOwner> lookUpUser(uid_t uid)
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // Starts from the size sysconf suggests, or 16 KiB when it gives none. The loop below doubles
    // the buffer on ERANGE, up to about 1 MiB.
    std::vector<char> buffer(static_cast<size_t>(size > 0 ? size : 16384));
    passwd entry{};
    passwd* found = nullptr;
    while (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    // An entry without a name or home directory is unusable for both messages and the history
    // path, so it counts as not found.
    if (!found || !found->pw_dir || !found->pw_name) return std::nullopt;
    return HistoryOwner{found->pw_uid, found->pw_gid, found->pw_name, found->pw_dir};
}

std::filesystem::path defaultHistoryOf(const HistoryOwner& owner)
{
    return owner.home / ".local/share/tarvona/history.sqlite";
}

std::expected<std::string, std::string> runAsUser(const HistoryOwner& owner,
                                                  const std::function<std::expected<std::string, std::string>()>& work,
                                                  RunLimits limits)
{
    int ends[2];
    // O_CLOEXEC keeps the pipe out of anything else this process might start; the child clears the
    // flag on its own write end.
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
    UniqueFd in(ends[0]), out(ends[1]);
    const pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        in.reset();
        ::fcntl(out.get(), F_SETFD, 0);
        child(out.get(), owner, work);
    }
    // The parent must drop its copy of the write end, or read would never see end-of-file and
    // every call would run until the deadline.
    out.reset();

    std::string bytes;
    bool tooMuch = false, tooLong = false;
    const auto deadline = std::chrono::steady_clock::now() + limits.time;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            tooLong = true;
            break;
        }
        pollfd p{in.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        // A poll timeout loops back to the deadline check, which then ends the wait as too long.
        if (ready <= 0) continue;
        char chunk[4096];
        const ssize_t n = ::read(in.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        // End-of-file means the child closed its end, normally by exiting; a read error also ends
        // the wait.
        if (n <= 0) break;
        bytes.append(chunk, static_cast<size_t>(n));
        if (bytes.size() > limits.bytes) {
            tooMuch = true;
            break;
        }
    }
    // The child is killed only when a limit was hit; in every case it is reaped below so no zombie
    // remains.
    if (tooLong || tooMuch) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (tooLong) return std::unexpected("reading the history of " + owner.name + " took too long");
    if (tooMuch) return std::unexpected("reading the history of " + owner.name + " gave more than expected");
    // Exit 0 is the only case where the bytes are the work's result.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return bytes;
    // A nonzero exit with output carries the child's error text: at most 512 bytes, with control
    // characters replaced by '?'.
    if (WIFEXITED(status) && !bytes.empty()) {
        // The user's process wrote it: shown as plain text of bounded length, nothing more.
        std::string message = bytes.substr(0, 512);
        for (char& c : message)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
        return std::unexpected(message);
    }
    return std::unexpected("reading the history of " + owner.name + " failed (" +
                           (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                                : "status " + std::to_string(WEXITSTATUS(status))) + ")");
}

} // namespace tarvona::metrics
