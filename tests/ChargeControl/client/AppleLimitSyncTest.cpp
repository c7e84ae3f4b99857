/*
 * Tests how a charge config is mapped onto the system's own charge limit. prepare and willApply
 * adjust a config's limit and nativeHold. desired chooses hold, release or leave. reconcile and
 * didApply drive a FakePowerUIClient, whose recorded calls and fields show what was queried and
 * changed.
 */
#include <gtest/gtest.h>

#include "ChargeControl/AppleLimitSync.h"
#include "Platform/fake/FakePowerUIClient.h"

using namespace tarvona;
using Action = AppleLimitSync::Action;

namespace {

ChargeConfig withLimit(int64_t limit, std::optional<int64_t> hold = std::nullopt)
{
    ChargeConfig c;
    c.limit = limit;
    c.nativeHold = hold;
    return c;
}

// A fixed instant and a UTC calendar keep time-dependent decisions, such as a boost's end, the
// same on every host.
const Date kNow = Date::fromReference(800'000'000);
const Calendar kCalendar("UTC", "en_GB");

} // namespace

TEST(AppleLimitSync, PreparesLimitsTheSystemCanHold)
{
    // Per these rows, a limit the system can hold is lowered to one it supports and becomes the
    // hold: 87 gives 85/85 and 99 gives 95/95. 100 and 70 keep their limit but lose any hold they
    // carried.
    struct Case { int64_t limit; std::optional<int64_t> hold; int64_t wantLimit; std::optional<int64_t> wantHold; } cases[] = {
        {87, {}, 85, 85}, {99, {}, 95, 95}, {80, {}, 80, 80}, {100, 90, 100, {}}, {70, 80, 70, {}},
    };
    for (const auto& c : cases) {
        ChargeConfig config = withLimit(c.limit, c.hold);
        AppleLimitSync::prepare(config);
        EXPECT_EQ(config.limit, c.wantLimit) << c.limit;
        EXPECT_EQ(config.nativeHold, c.wantHold) << c.limit;
    }
    // willApply prepares the next config again when it has no hold yet (82 becomes 80/80), and
    // drops the hold when the new limit of 60 cannot be held.
    struct Apply { ChargeConfig next, old; int64_t wantLimit; std::optional<int64_t> wantHold; } applies[] = {
        {withLimit(85, 85), withLimit(85, 85), 85, 85}, // unchanged: nothing to do
        {withLimit(82), withLimit(82), 80, 80},         // unchanged but not yet held
        {withLimit(60, 80), withLimit(80, 80), 60, {}}, // changed to one the system cannot hold
    };
    // Each row is taken by copy because willApply rewrites next in place.
    for (auto a : applies) {
        AppleLimitSync::willApply(a.next, a.old);
        EXPECT_EQ(a.next.limit, a.wantLimit);
        EXPECT_EQ(a.next.nativeHold, a.wantHold);
    }
}

TEST(AppleLimitSync, DesiresHoldOnlyWhenNothingWantsMore)
{
    ChargeConfig boosted = withLimit(80, 80);
    // The boost asks for 100 until an hour past kNow, which is still in force at kNow.
    boosted.boost = ChargeConfig::Boost{100, kNow + 3600};
    ChargeConfig calibrating = withLimit(80, 80);
    calibrating.calibration = ChargeConfig::Calibration{};
    // wasManaged alone separates the last two rows: a limit of 100 with no hold is left alone
    // unless the hold was set by us earlier, in which case it is released.
    struct Case { const char* what; ChargeConfig config; bool wasManaged; Action want; } cases[] = {
        {"held", withLimit(80, 80), false, Action::hold(80)},
        {"boost wants 100", boosted, true, Action::release()},
        {"calibration", calibrating, true, Action::release()},
        {"never ours", withLimit(100), false, Action::leave()},
        {"was ours", withLimit(100), true, Action::release()},
    };
    for (const auto& c : cases) EXPECT_EQ(AppleLimitSync::desired(c.config, c.wasManaged, kNow, kCalendar), c.want) << c.what;
}

TEST(AppleLimitSync, ReconcilesWithTheFewestCalls)
{
    FakePowerUIClient client;
    client.enabled = true;
    client.limit = 80;
    // The system is already enabled at 80, so reconciling to 80 should only read its state; the
    // loop accepts only the two query calls.
    EXPECT_TRUE(AppleLimitSync::reconcile(withLimit(80, 80), true, kNow, kCalendar, &client));
    for (const auto& call : client.calls) EXPECT_TRUE(call == "isMCLCurrentlyEnabled" || call == "getMCLLimit") << call;

    client.calls.clear();
    // Moving to 90 must enable the limit and set it to 90 on the fake client.
    EXPECT_TRUE(AppleLimitSync::reconcile(withLimit(90, 90), true, kNow, kCalendar, &client));
    EXPECT_TRUE(client.enabled);
    EXPECT_EQ(client.limit, 90);

    // Applying a config with no hold over one that held 90 turns the system limit off.
    AppleLimitSync::didApply(withLimit(100), withLimit(90, 90), kNow, kCalendar, &client);
    EXPECT_FALSE(client.enabled);
    // No client at all: a change cannot be made.
    EXPECT_FALSE(AppleLimitSync::reconcile(withLimit(80, 80), false, kNow, kCalendar, nullptr));
}
