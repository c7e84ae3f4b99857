// Reading a history as its user from a root process: the child has become the user for good,
// sees nothing of root's, and whatever it does (fail, hang, flood, crash) the parent gets a
// bounded answer in bounded time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <unistd.h>

#include "metrics/UserHistory.h"
#include "support/Skip.h"
#include "support/TempFolder.h"

using namespace tarvona;
using namespace tarvona::metrics;
using tarvona::testing::TempFolder;

namespace {

// The unprivileged account every Debian system has.
HistoryOwner nobody()
{
    auto owner = lookUpUser(65534);
    if (!owner) throw std::runtime_error("no user 65534");
    return *owner;
}

} // namespace

TEST(UserHistory, TheChildIsTheUserAndHoldsNothingOfRoots)
{
    if (::geteuid() != 0) TARVONA_SKIP_BECAUSE("switching to another user needs root");
    TempFolder dir;
    const auto secret = dir / "root-only";
    { std::ofstream(secret) << "root's"; }
    std::filesystem::permissions(secret, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Inherited by a fork unless closed; numbered well above the child's own pipe.
    const int opened = ::open(secret.c_str(), O_RDONLY);
    ASSERT_GE(opened, 0);
    const int rootsFile = ::fcntl(opened, F_DUPFD, 50);
    ::close(opened);
    ASSERT_GE(rootsFile, 50);

    auto answer = runAsUser(nobody(), [&]() -> std::expected<std::string, std::string> {
        std::string facts = std::to_string(::getuid()) + "/" + std::to_string(::geteuid()) + "/" + std::to_string(::getgid()) +
                            " groups " + std::to_string(::getgroups(0, nullptr));
        facts += ::open(secret.c_str(), O_RDONLY) < 0 ? " unreadable" : " READ";
        facts += ::fcntl(rootsFile, F_GETFD) < 0 ? " closed" : " INHERITED";
        facts += ::setuid(0) != 0 ? " stays" : " BACK TO ROOT";
        return facts;
    });
    ::close(rootsFile);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "65534/65534/65534 groups 0 unreadable closed stays");
}

TEST(UserHistory, WhateverTheChildDoesTheAnswerIsBounded)
{
    if (::geteuid() != 0) TARVONA_SKIP_BECAUSE("switching to another user needs root");
    using Work = std::function<std::expected<std::string, std::string>()>;
    struct Case { const char* name; Work work; RunLimits limits; std::string expected; };
    const Case cases[] = {
        {"its own failure, as plain text", [] { return std::expected<std::string, std::string>(std::unexpected("no\x1b[31m history")); },
         {}, "no?[31m history"},
        {"hangs", []() -> std::expected<std::string, std::string> { for (;;) ::pause(); }, {std::chrono::milliseconds(300)},
         "reading the history of nobody took too long"},
        {"writes too much", [] { return std::expected<std::string, std::string>(std::string(100000, 'x')); }, {},
         "reading the history of nobody gave more than expected"},
        {"is killed", []() -> std::expected<std::string, std::string> { std::raise(SIGKILL); return ""; }, {},
         "reading the history of nobody failed (signal 9)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = runAsUser(nobody(), c.work, c.limits);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.expected);
    }
}

TEST(UserHistory, TheDefaultHistoryOfAUser)
{
    const HistoryOwner owner{1000, 1000, "ann", "/home/ann"};
    EXPECT_EQ(defaultHistoryOf(owner), "/home/ann/.local/share/tarvona/history.sqlite");
    const auto me = lookUpUser(::geteuid());
    ASSERT_TRUE(me);
    EXPECT_EQ(me->uid, ::geteuid());
    EXPECT_FALSE(me->name.empty());
}
