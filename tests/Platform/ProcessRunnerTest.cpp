#include <gtest/gtest.h>

#include <sys/wait.h>

#include "Platform/ProcessRunner.h"

using namespace tarvona;
using namespace std::chrono_literals;

TEST(ProcessRunner, PassesArgumentsWithoutAShell)
{
    const auto r = ProcessRunner::run("/bin/echo", {"a b", "$(id)", ";ls"}, 5s);
    ASSERT_TRUE(r.succeeded());
    EXPECT_EQ(r.output, "a b $(id) ;ls\n");
}

TEST(ProcessRunner, KillsAndReapsAHangingChild)
{
    const auto r = ProcessRunner::run("/bin/sh", {"-c", "echo partial; exec sleep 30"}, 200ms);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_EQ(r.output, "partial\n");
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1); // nothing left to reap
}

TEST(ProcessRunner, ReportsMissingProgramsAndExitStatus)
{
    EXPECT_FALSE(ProcessRunner::run("/nonexistent/tool", {}, 1s).launched);
    const auto r = ProcessRunner::run("/bin/sh", {"-c", "exit 3"}, 5s);
    EXPECT_EQ(r.exitStatus, 3);
    EXPECT_FALSE(r.succeeded());
}
