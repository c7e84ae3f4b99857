/*
 * Tests PolkitChangeAuthorizer's parsing of a process's start time out of a /proc stat line, and
 * its verdict on who may make changes when no polkit answers on the bus.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "Platform/linux/PolkitChangeAuthorizer.h"

using namespace tarvona;

TEST(PolkitChangeAuthorizer, ReadsTheStartTimePastAnyCommandName)
{
    // The start time is field 22. The second case has spaces and parentheses inside the command
    // name, so counting must begin after the last ')'. A short line, a line without parentheses
    // and a negative value all give no time.
    struct Case { const char* stat; std::optional<uint64_t> start; } cases[] = {
        {"4242 (tarvona) S 1 4242 4242 0 -1 4194560 120 0 0 0 1 0 0 0 20 0 1 0 987654 12345678 300", 987654},
        {"4242 (a) b (c) S 1 4242 4242 0 -1 4194560 120 0 0 0 1 0 0 0 20 0 1 0 55 12345678 300", 55},
        {"4242 (tarvona) S 1 4242", std::nullopt},
        {"4242 tarvona S 1", std::nullopt},
        {"4242 (x) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 -5 1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(PolkitChangeAuthorizer::startTime(c.stat), c.start) << c.stat;
}

TEST(PolkitChangeAuthorizer, RootMayAlwaysAndWithoutPolkitNobodyElseMay)
{
    // A bus address where nothing listens stands for a machine without polkit.
    PolkitChangeAuthorizer::Options o;
    o.busAddress = "unix:path=/nonexistent/bus";
    PolkitChangeAuthorizer authorizer(o);
    EXPECT_FALSE(authorizer.refusal({::getpid(), 0}));
    const auto why = authorizer.refusal({::getpid(), 1000});
    ASSERT_TRUE(why);
    EXPECT_NE(why->find("only root may change them"), std::string::npos) << *why;
}
