// Runs a test body in a forked child. The ior_* layer loads one energy library per process and
// never again, so every case that loads one gets a process of its own; the parent never loads
// any. The body returns its findings ("" when all is well); Checks collects them.
#pragma once

#include <cerrno>
#include <csignal>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace tarvona::testing {

struct Checks {
    std::string failures;
    // Records `what` when `ok` is false; returns ok, so a body can stop early.
    bool expect(bool ok, const std::string& what)
    {
        if (!ok) failures += what + "\n";
        return ok;
    }
};

// The child's findings, or how it ended when it did not finish normally.
inline std::string inChild(const std::function<std::string()>& body)
{
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        ::close(fds[0]);
        std::string report;
        try {
            report = body();
        } catch (const std::exception& e) {
            report = std::string("threw: ") + e.what();
        }
        for (size_t done = 0; done < report.size();) {
            const ssize_t n = ::write(fds[1], report.data() + done, report.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ::_exit(0); // no destructors or atexit handlers of the parent's objects
    }
    ::close(fds[1]);
    std::string report;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        report.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) return report + "child killed by signal " + std::to_string(WTERMSIG(status));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return report + "child failed";
    return report;
}

} // namespace tarvona::testing
