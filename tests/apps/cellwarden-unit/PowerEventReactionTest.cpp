// What the daemon does about each power message, as a table of situations.
#include <gtest/gtest.h>

#include "PowerEventReaction.h"

using namespace tarvona;
using Kind = PowerEvents::Kind;
using Situation = PowerEventReaction::Situation;

// Each row fixes one message and one situation and states all five decisions, so a change to any
// decision rule fails at least one row here.
TEST(PowerEventReaction, EachMessageInEachSituation)
{
    struct Case {
        const char* what;
        Kind kind;
        Situation situation;
        PowerEventReaction expected; // noteAdapterChanged, restoreAdapterForSleep, allowSleep, reloadAfterWake, evaluate
    };
    // The rows pin the boundaries: with the first situation field true, a power-source change at
    // 4.9 s is noted but not evaluated, while one at exactly 5 s is evaluated; before sleep with
    // that field true, a battery of 25 or one never read restores the adapter, but 30 does not;
    // with it false, even 5 % leaves it alone.
    const Case cases[] = {
        {"a change long after our own switch", Kind::powerSourceChanged, {false, 60, 30}, {true, false, false, false, true}},
        {"a change our own switch caused", Kind::powerSourceChanged, {true, 60, 4.9}, {true, false, false, false, false}},
        {"a change just at the end of the settle time", Kind::powerSourceChanged, {true, 60, 5}, {true, false, false, false, true}},
        {"may the machine sleep", Kind::canSystemSleep, {true, 10, 100}, {false, false, true, false, false}},
        {"sleep, cut, battery low", Kind::systemWillSleep, {true, 25, 100}, {false, true, true, false, false}},
        {"sleep, cut, battery at 30 %", Kind::systemWillSleep, {true, 30, 100}, {false, false, true, false, false}},
        {"sleep, cut, battery never read", Kind::systemWillSleep, {true, std::nullopt, 100}, {false, true, true, false, false}},
        {"sleep, charging, battery low", Kind::systemWillSleep, {false, 5, 100}, {false, false, true, false, false}},
        {"wake", Kind::systemHasPoweredOn, {true, 50, 0}, {false, false, false, true, true}},
    };
    // Streaming c.what labels a failing row, since every row shares this one source line.
    for (const auto& c : cases) EXPECT_EQ(PowerEventReaction::to(c.kind, c.situation), c.expected) << c.what;
}
