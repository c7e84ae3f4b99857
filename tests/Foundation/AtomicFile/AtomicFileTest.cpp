/*
 * Tests writeFileAtomically. Forked writers are killed at varying points of a save, and the target
 * must always hold one whole version; the next save must then remove leftover temporaries. Run as
 * root, it must refuse a directory that other users can write unless the directory is sticky.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "Foundation/AtomicFile.h"

using namespace tarvona;
namespace fs = std::filesystem;

namespace {

size_t temporaries(const fs::path& dir)
{
    size_t n = 0;
    // Counts entries whose names contain ".tmp-", taken here as the mark of a temporary file left
    // by a save.
    for (const auto& e : fs::directory_iterator(dir)) n += e.path().filename().string().find(".tmp-") != std::string::npos;
    return n;
}

std::string contents(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

} // namespace

TEST(AtomicFile, WritersKilledMidSaveLeaveNoTemporariesBehindAndNoTornFile)
{
    const fs::path dir = fs::temp_directory_path() / ("atomic-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path file = dir / "helper-config.json";
    // Two 1 MiB contents of different bytes, so a torn file would fail to equal either one.
    const std::string a(1 << 20, 'a'), b(1 << 20, 'b');
    ASSERT_TRUE(writeFileAtomically(file, a));
    // Kill writers at every point of a save, many times over.
    for (int round = 0; round < 60; ++round) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            // The child writes forever, choosing a or b by the parity of its pid, until it is
            // killed.
            for (;;) (void)writeFileAtomically(file, (::getpid() & 1) ? a : b);
        }
        // Varies the delay from 500 µs up to 500 + 137 × 22 = 3514 µs, so kills land at different
        // stages of a save.
        std::this_thread::sleep_for(std::chrono::microseconds(500 + 137 * (round % 23)));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        const std::string now = contents(file);
        ASSERT_TRUE(now == a || now == b) << "torn file after round " << round;
    }
    // The next save clears what the killed writers left.
    ASSERT_TRUE(writeFileAtomically(file, "{}"));
    EXPECT_EQ(temporaries(dir), 0u);
    EXPECT_EQ(contents(file), "{}");
    fs::remove_all(dir);
}

TEST(AtomicFile, RootDoesNotWriteWhereAnotherUserCouldSwapTheFile)
{
    if (::geteuid() != 0) GTEST_SKIP() << "the rule is root's";
    const fs::path dir = fs::temp_directory_path() / ("atomic-mode-" + std::to_string(::getpid()));
    struct Case { fs::perms mode; bool writes; } cases[] = {
        {fs::perms(0755), true},
        {fs::perms(0777), false},
        {fs::perms(0775), false},
        {fs::perms(01777), true}, // sticky, as /tmp: nobody can replace our entries
    };
    for (const auto& c : cases) {
        fs::create_directories(dir);
        fs::permissions(dir, c.mode);
        const auto r = writeFileAtomically(dir / "f", "x");
        // Prints the mode in octal so a failing case reads like its table entry.
        EXPECT_EQ(r.has_value(), c.writes) << std::oct << int(c.mode);
        if (!r) {
            // A refusal must state that the directory is writable by other users.
            EXPECT_NE(r.error().find("writable by other users"), std::string::npos) << r.error();
        }
        fs::remove_all(dir);
    }
}
