/*
 * Checks ProcessRunner::run and ProcessRunner::spawn. Arguments must reach the program verbatim
 * with no shell in between. A child that outlives its time limit is killed with SIGKILL and
 * reaped, while its earlier output is kept. A missing program and a nonzero exit are each
 * reported, and a child starts with no ordinary signal blocked or ignored even when the caller
 * blocks or ignores some.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <pthread.h>
#include <sys/wait.h>

#include "Platform/ProcessRunner.h"

using namespace tarvona;
using namespace std::chrono_literals;

TEST(ProcessRunner, PassesArgumentsWithoutAShell)
{
    // A shell would have split the first argument and expanded or acted on the other two; echo
    // prints all three unchanged, separated by single spaces.
    const auto r = ProcessRunner::run("/bin/echo", {"a b", "$(id)", ";ls"}, 5s);
    ASSERT_TRUE(r.succeeded());
    EXPECT_EQ(r.output, "a b $(id) ;ls\n");
}

TEST(ProcessRunner, KillsAndReapsAHangingChild)
{
    // exec makes sleep take over the shell's own process, so the 200 ms limit kills the very
    // process that holds the output open, and output stops after partial.
    const auto r = ProcessRunner::run("/bin/sh", {"-c", "echo partial; exec sleep 30"}, 200ms);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_EQ(r.output, "partial\n");
    // With WNOHANG, waitpid(-1) returns -1 only when this process has no children at all. A
    // running or unreaped child would make it return 0 or a pid instead.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1); // nothing left to reap
}

TEST(ProcessRunner, ReportsMissingProgramsAndExitStatus)
{
    EXPECT_FALSE(ProcessRunner::run("/nonexistent/tool", {}, 1s).launched);
    const auto r = ProcessRunner::run("/bin/sh", {"-c", "exit 3"}, 5s);
    EXPECT_EQ(r.exitStatus, 3);
    EXPECT_FALSE(r.succeeded());
}

TEST(ProcessRunner, ChildStartsWithNoSignalBlockedOrIgnored)
{
    // As the daemon runs: termination signals blocked, SIGPIPE ignored.
    sigset_t term, old;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigaddset(&term, SIGHUP);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &old), 0);
    const auto oldPipe = std::signal(SIGPIPE, SIG_IGN);
    // The child prints its own /proc status, so the masks read back are the ones it started with
    // after the runner launched it.
    const auto r = ProcessRunner::run("/bin/cat", {"/proc/self/status"}, 5s);
    std::signal(SIGPIPE, oldPipe);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);

    ASSERT_TRUE(r.succeeded());
    // Signals 1-31 only: the C library keeps its own real-time signals ignored in a child.
    for (const char* field : {"SigBlk:\t", "SigIgn:\t"}) {
        const size_t at = r.output.find(field);
        ASSERT_NE(at, std::string::npos) << field;
        // Each field name is 8 characters long and is followed by 16 hex digits. Bit n-1 stands
        // for signal n, so the mask 0x7fffffff covers signals 1 to 31.
        const uint64_t bits = std::stoull(r.output.substr(at + 8, 16), nullptr, 16);
        EXPECT_EQ(bits & 0x7fffffffu, 0u) << field << std::hex << bits;
    }
}

TEST(ProcessRunner, SpawnSaysWhyAChildCouldNotStart)
{
    struct Case {
        const char* program;
        bool searchPath;
        bool starts;
    } cases[] = {
        {"/nonexistent/tool", false, false},
        {"sh", true, true},                    // found on PATH
        {"sh", false, false},                  // a name is not a path unless asked to search
        {"tarvona-no-such-tool", true, false}, // on no folder of PATH
    };
    for (const auto& c : cases) {
        // searchPath decides whether a bare name is looked up on PATH. A failure comes back as the
        // system's error text instead of a pid.
        const auto pid = ProcessRunner::spawn(c.program, {"-c", "exit 7"}, {.searchPath = c.searchPath});
        ASSERT_EQ(pid.has_value(), c.starts) << c.program << " searchPath=" << c.searchPath;
        if (!pid) {
            EXPECT_EQ(pid.error(), "No such file or directory") << c.program;
            continue;
        }
        int status = 0;
        ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << "the arguments reach the child";
    }
}
