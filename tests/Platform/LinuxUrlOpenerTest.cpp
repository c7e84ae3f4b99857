/*
 * Checks that LinuxUrlOpener::handOver starts a handler program with the URL as its first argument
 * and returns while that program still runs. The finished handler must also be reaped rather than
 * left as a zombie. A program that does not exist is reported as launchFailed by both handOver and
 * open.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "Platform/linux/LinuxUrlOpener.h"
#include "support/TempFolder.h"

using namespace tarvona;
using namespace std::chrono_literals;

namespace {

std::string readFile(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Waits (bounded) until `file` holds a whole line.
std::string lineOf(const std::filesystem::path& file)
{
    // Polls every 5 ms for up to 10 s. The trailing newline shows the script's echo has finished,
    // so a half-written file is never taken. An empty result means the deadline passed.
    for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
        const std::string text = readFile(file);
        if (!text.empty() && text.back() == '\n') return text.substr(0, text.size() - 1);
        std::this_thread::sleep_for(5ms);
    }
    return {};
}

} // namespace

TEST(LinuxUrlOpener, HandsOverWithoutWaitingForTheHandler)
{
    tarvona::testing::TempFolder dir;
    // A handler that keeps running (as a browser started by xdg-open does) until it is released.
    const auto opener = dir.path() / "opener";
    {
        std::ofstream script(opener);
        // The script records its URL argument and its own pid. It then loops until the release
        // file appears or 400 rounds of 0.05 s, about 20 s, pass, so it outlives the handOver
        // call.
        script << "#!/bin/sh\n"
               << "echo \"$1\" > '" << (dir.path() / "url").string() << "'\n"
               << "echo $$ > '" << (dir.path() / "pid").string() << "'\n"
               << "i=0; while [ ! -e '" << (dir.path() / "release").string() << "' ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n";
    }
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);

    LinuxUrlOpener handing(opener.string());
    ASSERT_TRUE(handing.handOver("file:///tmp/report.html"));
    const std::string pid = lineOf(dir.path() / "pid");
    ASSERT_FALSE(pid.empty());
    // Still running: the hand-over did not wait for it.
    EXPECT_EQ(::kill(std::stoi(pid), 0), 0);
    EXPECT_EQ(lineOf(dir.path() / "url"), "file:///tmp/report.html");
    std::ofstream(dir.path() / "release").put('\n');
    // Once it ends it is reaped: no zombie stays behind in the caller.
    bool gone = false;
    for (auto until = std::chrono::steady_clock::now() + 10s; !gone && std::chrono::steady_clock::now() < until;) {
        // Signal 0 only probes for the process. An unreaped zombie still answers it with success,
        // so only a process that is fully gone gives ESRCH and ends this loop before the deadline.
        gone = ::kill(std::stoi(pid), 0) != 0 && errno == ESRCH;
        if (!gone) std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(gone);

    LinuxUrlOpener missing((dir.path() / "no-such-opener").string());
    ASSERT_FALSE(missing.handOver("file:///tmp/report.html"));
    // handOver is called again here only to read its error; the same missing program must fail the
    // same way each time.
    EXPECT_EQ(missing.handOver("file:///tmp/report.html").error(), UrlOpener::Error::launchFailed);
    EXPECT_EQ(missing.open("file:///tmp/report.html").error(), UrlOpener::Error::launchFailed);
}
