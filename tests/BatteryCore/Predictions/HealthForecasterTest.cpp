/*
 * Pins down HealthForecaster's least-squares slope helper and its forecast of battery health, the
 * monthly loss and the date health reaches 80 %. Each case builds a snapshot whose health is set
 * through the nominal capacity, plus a history of dated points. It then checks which of the
 * cycle-based and history-based figures the forecast fills in, and what basis text it gives.
 */
#include <gtest/gtest.h>

#include <limits>

#include "BatteryCore/Predictions/HealthForecaster.h"

using namespace tarvona;

namespace {

// A fixed now, so every history point and every expected date is measured from the same instant.
const Date kNow = Date::fromUnix(1'800'000'000);

// Health 0.9 gives a nominal capacity of 4500 against a design of 5000. A forecaster reading the
// full charge capacity of 1 would see a health near 0.0002, and the health checks would catch it.
BatterySnapshot battery(double health, int64_t cycles)
{
    BatterySnapshot b;
    b.designCapacity = 5000;
    b.nominalChargeCapacity = static_cast<int64_t>(health * 5000);
    b.fullChargeCapacity = 1; // the nominal capacity is preferred
    b.cycleCount = cycles;
    return b;
}

// Day 0 lies 60 days before kNow and day 60 lies at kNow, so points at days 0 and 14 are 14 days
// apart.
HealthPoint point(double day, double health, int64_t cycles) { return {kNow - (60 - day) * 86400, health, cycles}; }

} // namespace

TEST(HealthForecaster, RegressionSlope)
{
    using Points = std::vector<std::pair<double, double>>;
    // Four points on a perfect line still give no slope, while the five-point cases below do.
    EXPECT_FALSE(HealthForecaster::regressionSlope({{0, 1}, {1, 2}, {2, 3}, {3, 4}}));
    // With every x equal there is nothing to divide by, so there is no slope either.
    EXPECT_FALSE(HealthForecaster::regressionSlope({{1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}}));
    EXPECT_DOUBLE_EQ(*HealthForecaster::regressionSlope(Points{{0, 1}, {1, 3}, {2, 5}, {3, 7}, {4, 9}}), 2);
    // The means are 2 and 0.6, and the products of deviations are -0.8, 0.6, 0, -0.6 and 0.8,
    // which sum to 0.
    EXPECT_DOUBLE_EQ(*HealthForecaster::regressionSlope(Points{{0, 1}, {1, 0}, {2, 1}, {3, 0}, {4, 1}}), 0);
}

TEST(HealthForecaster, CyclesAloneWithoutTwoWeeksOfHistory)
{
    auto noDesign = battery(0.9, 100);
    noDesign.designCapacity = 0;
    auto noCapacity = battery(0.9, 100);
    noCapacity.nominalChargeCapacity.reset();
    noCapacity.fullChargeCapacity.reset();
    // Without a design capacity, or without any charge capacity, there is no health to forecast
    // from.
    EXPECT_FALSE(HealthForecaster::forecast({}, noDesign, kNow));
    EXPECT_FALSE(HealthForecaster::forecast({}, noCapacity, kNow));

    struct Case { double health; int64_t cycles; std::vector<HealthPoint> history; int64_t to80; std::string basis; };
    // The expected counts fit a loss of 0.0002 health per cycle: (0.95 - 0.8) / 0.0002 = 750 and
    // (0.9 - 0.8) / 0.0002 = 500. At 0.78 health is already under 80 % and gives 0. The last
    // history spans only 13.9 days, so the cycles still decide.
    const Case cases[] = {
        {0.95, 30, {}, 750, "30 cycles so far"},
        {0.9, 500, {}, 500, "500 cycles so far"},
        {0.78, 500, {}, 0, "500 cycles so far"},
        {0.9, 500, {point(0, 0.91, 480), point(13.9, 0.9, 500)}, 500, "500 cycles so far"},
    };
    // Cycles alone give a count of cycles, but neither a monthly loss nor a date.
    for (const auto& c : cases) {
        const auto f = HealthForecaster::forecast(c.history, battery(c.health, c.cycles), kNow);
        ASSERT_TRUE(f);
        EXPECT_DOUBLE_EQ(f->health, c.health);
        EXPECT_EQ(f->cyclesTo80, c.to80) << c.health;
        EXPECT_EQ(f->basis, c.basis);
        EXPECT_FALSE(f->date80);
        EXPECT_FALSE(f->lossPerMonth);
    }
}

TEST(HealthForecaster, HistoryGivesALossRateAndADate)
{
    struct Case { double health; std::vector<HealthPoint> history; std::optional<double> daily; std::string basis; };
    // Expected daily losses: 20 cycles over 14 days at 0.0002 each; 10 cycles over 30 days; a
    // straight fall of 0.03 over 30 days; and nothing.
    const Case cases[] = {
        // Two weeks, 20 cycles at 0.0002 each; points given newest first.
        {0.9, {point(14, 0.9, 500), point(0, 0.91, 480)}, 0.0002 * 20 / 14, "14 days of history"},
        // Four points over 30 days: too few for a slope, so the cycles speak even though health fell fast.
        {0.9, {point(0, 0.95, 490), point(10, 0.93, 493), point(20, 0.91, 496), point(30, 0.9, 500)}, 0.0002 * 10 / 30,
         "30 days of history"},
        // Five points losing 0.001 a day beat the cycles.
        {0.9, {point(0, 0.93, 499), point(5, 0.925, 499), point(10, 0.92, 499), point(20, 0.91, 500), point(30, 0.9, 500)},
         0.001, "30 days of history"},
        // Health rising and no new cycles: no loss, no date.
        {0.9, {point(0, 0.88, 500), point(5, 0.885, 500), point(10, 0.89, 500), point(15, 0.895, 500), point(20, 0.9, 500)},
         0.0, "20 days of history"},
    };
    for (const auto& c : cases) {
        const auto f = HealthForecaster::forecast(c.history, battery(c.health, 500), kNow);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->basis, c.basis);
        ASSERT_TRUE(f->lossPerMonth);
        EXPECT_NEAR(*f->lossPerMonth, *c.daily * 30, 1e-12) << c.basis;
        if (*c.daily > 0) {
            ASSERT_TRUE(f->date80);
            // Health 0.9 leaves 0.1 to lose. The first case loses 0.004 / 14 a day and should
            // reach 80 % in 350 days; the five-point case should reach it in 100.
            EXPECT_NEAR(*f->date80 - kNow, 0.1 / *c.daily * 86400, 1e-3);
        } else {
            EXPECT_FALSE(f->date80);
        }
    }
    // At or below 80 % there is nothing left to wait for.
    const auto worn = HealthForecaster::forecast({point(0, 0.81, 480), point(20, 0.8, 500)}, battery(0.8, 500), kNow);
    EXPECT_FALSE(worn->date80);
    EXPECT_EQ(worn->cyclesTo80, 0);
}
