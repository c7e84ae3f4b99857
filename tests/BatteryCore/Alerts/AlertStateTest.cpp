/*
 * Checks AlertState's JSON text: the order of its keys, dates written as seconds from the
 * reference date, and which malformed inputs decodeText refuses.
 */
#include <gtest/gtest.h>

#include "BatteryCore/Alerts/AlertState.h"

using namespace tarvona;

TEST(AlertState, EncodesDatesSince2001AndLeavesOutAbsentHeat)
{
    // An absent lastHot is left out of the text entirely, and a fractional second survives the
    // round trip.
    AlertState s{.lowFired = true, .lastRunaway = {{"Hog", Date::fromReference(790000000.5)}}};
    EXPECT_EQ(s.encodedText(),
              R"({"lowFired":true,"criticalFired":false,"limitFired":false,"lastRunaway":{"Hog":790000000.5}})");
    EXPECT_EQ(AlertState::decodeText(s.encodedText()), s);

    // 1,800,000,000 Unix seconds encode as 821,692,800, so the stored value is Unix time minus
    // 978,307,200.
    s.lastHot = Date::fromUnix(1'800'000'000);
    EXPECT_NE(s.encodedText().find(R"("lastHot":821692800)"), std::string::npos) << s.encodedText();
    EXPECT_EQ(AlertState::decodeText(s.encodedText()), s);
    EXPECT_EQ(AlertState::decodeText(AlertState{}.encodedText()), AlertState{});
}

TEST(AlertState, DecoderRejectsWhatItCannotTrust)
{
    const char* bad[] = {
        "",
        "not json",
        "[]",
        R"({"criticalFired":false,"limitFired":false,"lastRunaway":{}})",                   // lowFired missing
        R"({"lowFired":false,"criticalFired":false,"limitFired":false})",                    // lastRunaway missing
        R"({"lowFired":1,"criticalFired":false,"limitFired":false,"lastRunaway":{}})",       // not a boolean
        R"({"lowFired":false,"criticalFired":false,"limitFired":false,"lastRunaway":[]})",   // not a map
        R"({"lowFired":false,"criticalFired":false,"limitFired":false,"lastRunaway":{"a":"yesterday"}})",
        R"({"lowFired":false,"criticalFired":false,"limitFired":false,"lastRunaway":{},"lastHot":"noon"})",
        R"({"lowFired":false,"criticalFired":false,"limitFired":false,"lastRunaway":{})", // truncated
    };
    // Each bad text must come back empty rather than as a partly filled state.
    for (const char* text : bad) EXPECT_FALSE(AlertState::decodeText(text).has_value()) << text;

    // Unknown keys are ignored and a null date counts as absent.
    const auto ok = AlertState::decodeText((
        R"({"lowFired":false,"criticalFired":true,"limitFired":false,"lastRunaway":{},"lastHot":null,"extra":1})"));
    // The message is streamed only if the assertion fails, so error() is never read on success.
    ASSERT_TRUE(ok.has_value()) << ok.error().message;
    EXPECT_EQ(*ok, (AlertState{.criticalFired = true}));
}
