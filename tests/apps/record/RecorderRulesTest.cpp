// The recorder's decisions: its clock, the cadence of its readings (exact steps on a sped-up
// machine, early timers, sleep and wake, the end), clock jumps both ways, when chores fall due,
// and the draining-application rule's threshold.
#include <gtest/gtest.h>

#include "record/RecorderRules.h"

namespace tarvona::record {
namespace {

// Checks the recorder's pure decision functions with tables of cases, giving every moment as an
// offset from kT so no real clock, timer or process is involved. The cases cover how the start of
// a recording's clock is chosen from the speed, duration and --end-now, and when a reading is
// taken, waited for or ends the run, both on a sped-up machine and at normal speed. They also
// cover which steps are taken when the machine sleeps and where stepping resumes after it wakes,
// how a wall-clock jump is told apart from elapsed time, when periodic chores and the top-apps
// span fall due, and the energy threshold at which an app counts as draining the battery.
const Date kT = Date::fromUnix(1741610040); // a whole minute

TEST(RecorderRules, TheClockNeverBeginsAheadOfThePresent)
{
    struct Case {
        const char* name;
        double speed;
        std::optional<double> duration;
        bool endNow;
        bool wall;
        double startBefore; // s before the present
        bool refused;
    };
    // At 600x with 7200 s, the start is 7200 s before kT, so after 12 real seconds the machine
    // clock reaches the present. A slow clock without --end-now starts at kT and falls further
    // behind.
    const Case cases[] = {
        {"normal speed: the wall clock", 1, {}, false, true, 0, false},
        {"normal speed, --end-now changes nothing", 1, 3600, true, true, 0, false},
        {"fast with a duration: it ends at the present", 600, 7200, false, false, 7200, false},
        {"fast with --end-now: the same", 600, 7200, true, false, 7200, false},
        {"fast and endless: refused", 600, {}, false, false, 0, true},
        {"slow: from the present, it never catches up", 0.5, 3600, false, false, 0, false},
        {"slow with --end-now: ends at the present", 0.5, 3600, true, false, 3600, false},
        {"a speed that is no speed: the wall clock", 0, {}, false, true, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ClockPlan plan = planClock(c.speed, c.duration, c.endNow, kT);
        EXPECT_EQ(plan.refusal.has_value(), c.refused);
        if (c.refused) {
            EXPECT_NE(plan.refusal->find("--for"), std::string::npos) << *plan.refusal;
            continue;
        }
        // The start is checked only for a virtual clock; a wall-clock plan reads the present
        // directly.
        EXPECT_EQ(plan.wall, c.wall);
        if (!c.wall) {
            EXPECT_EQ(kT - plan.start, c.startBefore);
        }
    }
}

TEST(RecorderRules, SteppedReadingsNeverStandForAMomentToCome)
{
    using K = Reading::Kind;
    struct Case {
        const char* name;
        double step, now; // s after kT
        std::optional<double> end;
        Reading expected;
    };
    // The step is the moment a reading stands for, and now is the present. A late present still
    // reads at the step (10, not 47.5). An early present waits for the difference (step 10, now 7
    // → wait 3). A step at or past the end finishes, even while now is still before it (7200
    // against 7100).
    const Case cases[] = {
        {"due exactly", 10, 10, {}, {K::read, kT + 10}},
        {"behind the machine's time: the step itself, not the present", 10, 47.5, {}, {K::read, kT + 10}},
        {"a timer that fired early waits for the rest", 10, 7, {}, {K::wait, {}, 3}},
        {"far ahead (the timer's base was stale): waits", 20, 0.5, {}, {K::wait, {}, 19.5}},
        {"the end reached", 7200, 7300, 7200, {K::finish}},
        {"the end is never read, however late", 7200, 7100, 7200, {K::finish}},
        {"before the end", 7190, 7195, 7200, {K::read, kT + 7190}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto end = c.end ? std::optional<Date>(kT + *c.end) : std::nullopt;
        EXPECT_EQ(steppedReading(kT + c.step, kT + c.now, end), c.expected);
    }
    // With no end, the next step is one kTickInterval later; with an end, it is clamped to the end
    // (7195 → 7200).
    EXPECT_EQ(followingStep(kT, std::nullopt), kT + kTickInterval);
    EXPECT_EQ(followingStep(kT + 7195, kT + 7200), kT + 7200) << "the last step stops at the end";
}

TEST(RecorderRules, AtNormalSpeedTheReadingIsThePresentAndComesJustAfterTheMinuteIsDue)
{
    using K = Reading::Kind;
    // At normal speed the reading is stamped with the present; once the present reaches the end,
    // the run finishes.
    EXPECT_EQ(wallReading(kT, std::nullopt), (Reading{K::read, kT}));
    EXPECT_EQ(wallReading(kT + 60, kT + 60), (Reading{K::finish}));

    struct Case {
        const char* name;
        std::optional<double> windowStart, end; // s after kT
        double now;
        double delay;
    };
    // The window falls due 60 s after it starts, and the delay adds a margin after it. At now 56
    // the delay is 4 s plus 0.01; when overdue only the 0.01 s margin remains; with an end at 23
    // and now 20 the delay is 3 s plus 0.001.
    const Case cases[] = {
        {"no window yet: the usual cadence", {}, {}, 0, kTickInterval},
        {"the window is due in 4 s", 0, {}, 56, 4.01},
        {"the window is overdue: at once", 0, {}, 75, 0.01},
        {"far from due: the usual cadence", 0, {}, 20, kTickInterval},
        {"the end comes first", 0, 23, 20, 3.001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto at = [](std::optional<double> s) { return s ? std::optional<Date>(kT + *s) : std::nullopt; };
        EXPECT_NEAR(wallDelay(kT + c.now, at(c.windowStart), at(c.end)), c.delay, 1e-9);
    }
}

TEST(RecorderRules, SleepTakesTheStepsBehindItAndWakeResumesFromTheMomentOfWaking)
{
    struct Case {
        const char* name;
        double step, sleepAt;
        std::optional<double> end;
        std::vector<double> steps;
    };
    // Steps are 10 s apart, from the pending step up to and including the moment of sleep. An end
    // at 30 is not itself taken, matching the rule that the end is never read.
    const Case cases[] = {
        {"up to date: nothing", 20, 15, {}, {}},
        {"three steps behind", 0, 25, {}, {0, 10, 20}},
        {"a step at the very moment of sleeping is taken", 0, 10, {}, {0, 10}},
        {"never past the end", 0, 45, 30, {0, 10, 20}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Date> expected;
        for (double s : c.steps) expected.push_back(kT + s);
        const auto end = c.end ? std::optional<Date>(kT + *c.end) : std::nullopt;
        EXPECT_EQ(stepsBeforeSleep(kT + c.step, kT + c.sleepAt, end), expected);
    }

    // Resumes at the next whole second after waking (3600.2 → 3601), but never earlier than the
    // step still pending (a wake at 4 keeps 10).
    EXPECT_EQ(stepAfterWake(kT + 10, kT + 3600.2), kT + 3601) << "from the next whole second after waking";
    EXPECT_EQ(stepAfterWake(kT + 10, kT + 4), kT + 10) << "never back to a step already passed";
}

TEST(RecorderRules, ClockJumpsAreWhatTheMonotonicClockDidNotSee)
{
    struct Case {
        const char* name;
        double wall, monotonic; // each clock's advance since the last reading
        std::optional<double> jump;
    };
    // The jump is the wall advance minus the monotonic advance: 3610 - 10 gives 3600, while 40 -
    // 10 = 30 is within the allowance. Any backward difference is reported, even -1.
    const Case cases[] = {
        {"an ordinary tick", 10, 10, {}},
        {"a late tick: both clocks saw it", 95, 95, {}},
        {"drift within the allowance", 40, 10, {}},
        {"the clock set forward", 3610, 10, 3600},
        {"an unannounced suspend", 7200, 10, 7190},
        {"the clock set back an hour", -3590, 10, -3600},
        {"back by a second: still a step backwards", -1, 0, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ClockMark before{kT, 1000};
        EXPECT_EQ(clockJump(before, {kT + c.wall, 1000 + c.monotonic}), c.jump);
    }
}

TEST(RecorderRules, ChoresFallDueOnTheirPeriodAndWhenTheClockWentBack)
{
    struct Case {
        const char* name;
        std::optional<double> last;
        double now;
        bool due;
    };
    // The period here is 3600 s. A last run recorded after now (the clock went back) counts as
    // due, so a chore is not held back until the clock catches up.
    const Case cases[] = {
        {"never done", {}, 0, true},
        {"just done", 0, 10, false},
        {"a period later", 0, 3600, true},
        {"the clock went back", 3600, 100, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto last = c.last ? std::optional<Date>(kT + *c.last) : std::nullopt;
        EXPECT_EQ(due(last, kT + c.now, 3600), c.due);
    }
    // The daemon is asked after flushes, at most every kDaemonEvery real seconds.
    EXPECT_TRUE(daemonAskDue(std::nullopt, 100));
    // Counting from 100, kDaemonEvery - 0.1 real seconds is not yet due but 60 s is, so
    // kDaemonEvery is at most 60.
    EXPECT_FALSE(daemonAskDue(100, 100 + kDaemonEvery - 0.1)) << "a sped-up machine flushes far more often";
    EXPECT_TRUE(daemonAskDue(100, 160)) << "at normal speed: every flush";
    // The span is the time elapsed since the start, kept between kFlushInterval and kTopAppsSpan:
    // 5 s gives kFlushInterval, 300 s gives 300, 7200 s gives kTopAppsSpan.
    EXPECT_EQ(topAppsSpan(kT, kT + 5), kFlushInterval);
    EXPECT_EQ(topAppsSpan(kT, kT + 300), 300);
    EXPECT_EQ(topAppsSpan(kT, kT + 7200), kTopAppsSpan);
}

TEST(RecorderRules, AnAppDrainsTheBatteryFromTwoAndAHalfWattsOverTenMinutes)
{
    struct Case {
        const char* name;
        std::optional<std::string> app;
        double joules;
        bool draining;
    };
    // 2.5 W over 600 s is 1500 J, so 1500 J is the first amount that counts as draining; without
    // an app name nothing counts.
    const Case cases[] = {
        {"no app", {}, 9000, false},
        {"just below", "Browser", 1499.4, false},
        {"at the threshold", "Browser", 1500, true},
        {"well above", "Browser", 6000, true},
        {"no energy at all", "Browser", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = runawayApp(c.app, c.joules);
        ASSERT_EQ(r.has_value(), c.draining);
        if (r) {
            EXPECT_EQ(r->name, *c.app);
        }
    }
    // 1800 J over 600 s averages 3.0 W, which the detail text shows with one decimal.
    EXPECT_EQ(runawayApp("Browser", 1800)->detail, "Averaging 3.0 W over the last 10 minutes.");
}

} // namespace
} // namespace tarvona::record
