#include <gtest/gtest.h>

#include <limits>

#include "BatteryCore/Predictions/Predictor.h"

using namespace tarvona;

namespace tarvona {
void PrintTo(const TimeEstimate& e, std::ostream* os)
{
    *os << e.minutes << " (" << e.low << "..." << e.high << ") " << e.basis;
}
} // namespace tarvona

namespace {

const Calendar kUtc("UTC", "en_US");
const Date kMonday10 = kUtc.date(2026, 12, 14, 10, 0);

// 60 Wh left of a 60 Wh battery at 12 V.
BatterySnapshot battery(bool plugged = false)
{
    BatterySnapshot b;
    b.percent = 100;
    b.externalConnected = plugged;
    b.remainingCapacity = 5000;
    b.fullChargeCapacity = 5000;
    b.voltage = 12000;
    return b;
}

UsageProfile profile(int64_t observed, std::optional<double> usual, double days)
{
    UsageProfile p;
    p.daysOfData = days;
    p.slots[10] = {observed, 1.0, usual};   // Monday 10:00
    p.slots[50].dischargeWatts = 4;         // the rest of the week averages with it
    return p;
}

} // namespace

TEST(Predictor, TimeToEmptyWeighsItsSources)
{
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    auto noCapacity = battery();
    noCapacity.remainingCapacity.reset();
    auto nearlyEmpty = battery();
    nearlyEmpty.remainingCapacity = 41; // 0.49 Wh
    struct Case {
        BatterySnapshot b;
        std::optional<double> instant, recent;
        std::optional<UsageProfile> profile;
        std::optional<TimeEstimate> want;
    };
    const Case cases[] = {
        // avg (10 x 0.2 + 8 x 0.5) / 0.7; low at max(1.1 avg, 10); high at min(0.9 avg, 8) = 7.71 W.
        {battery(), 10.0, 8.0, std::nullopt, TimeEstimate{420, 360, 467, "now + last 15 min"}},
        // Plugged in, the instant reading alone carries the estimate.
        {battery(true), 5.0, std::nullopt, std::nullopt, TimeEstimate{720, 655, 800, "now"}},
        {battery(true), 5.0, 8.0, std::nullopt, TimeEstimate{450, 409, 500, "last 15 min"}},
        {battery(), 0.3, 0.3, std::nullopt, std::nullopt},
        {battery(), kNaN, 8.0, std::nullopt, TimeEstimate{450, 409, 500, "last 15 min"}},
        {battery(), std::nullopt, 8.0, profile(2, 6.0, 7), TimeEstimate{497, 450, 600, "last 15 min + your usual"}},
        // One observed hour is too few: the average of all slots (5 W), given two days of data.
        {battery(), std::nullopt, 8.0, profile(1, 6.0, 2), TimeEstimate{504, 450, 720, "last 15 min + your average"}},
        {battery(), std::nullopt, 8.0, profile(1, 6.0, 1.9), TimeEstimate{450, 409, 500, "last 15 min"}},
        // A slot that drew nothing cannot be divided by: the average (0 and 4 W) stands in.
        {battery(), std::nullopt, std::nullopt, profile(2, 0.0, 7), TimeEstimate{1800, 1636, 2000, "your average"}},
        {noCapacity, 10.0, 8.0, std::nullopt, std::nullopt},
        {nearlyEmpty, 10.0, 8.0, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Predictor::timeToEmpty(c.b, c.instant, c.recent, c.profile, kMonday10, kUtc), c.want)
            << c.instant.value_or(-1) << " " << c.recent.value_or(-1);
    }

    // The usual hour is the user's local one: 10:00 in New York is 15:00 in UTC.
    const Calendar newYork("America/New_York", "en_US");
    const Date tenInNewYork = newYork.date(2026, 12, 14, 10, 0);
    EXPECT_EQ(Predictor::timeToEmpty(battery(), std::nullopt, std::nullopt, profile(2, 6.0, 1), tenInNewYork, newYork)->basis,
              "your usual");
    EXPECT_FALSE(Predictor::timeToEmpty(battery(), std::nullopt, std::nullopt, profile(2, 6.0, 1), tenInNewYork, kUtc));
}

TEST(Predictor, TimeToTargetAndFullEnergy)
{
    auto charging = [](int64_t percent, int64_t amperage) {
        auto b = battery(true);
        b.percent = percent;
        b.isCharging = true;
        b.amperage = amperage;
        return b;
    };
    auto idle = charging(50, 2500);
    idle.isCharging = false;
    auto noCapacity = charging(50, 2500);
    noCapacity.fullChargeCapacity = 0;
    struct Case { BatterySnapshot b; int64_t target; std::optional<int64_t> minutes; };
    const Case cases[] = {
        {charging(50, 2500), 100, 89}, // 30 % at 30 W (36 min) + 20 % at 13.5 W (53.3 min)
        {charging(50, 2500), 80, 36},
        {charging(85, 2500), 90, 13},
        {charging(80, 2500), 80, std::nullopt},
        {charging(90, 2500), 80, std::nullopt},
        {idle, 100, std::nullopt},
        {charging(50, 41), 100, std::nullopt}, // 0.49 W is no charging power
        {noCapacity, 100, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Predictor::timeToTarget(c.b, c.target), c.minutes) << c.b.percent << "->" << c.target;

    auto nominal = battery();
    nominal.fullChargeCapacity.reset();
    nominal.nominalChargeCapacity = 4000;
    auto none = nominal;
    none.nominalChargeCapacity.reset();
    auto noVoltage = battery();
    noVoltage.voltage = 0;
    EXPECT_EQ(Predictor::fullWh(battery()), 60.0);
    EXPECT_EQ(Predictor::fullWh(nominal), 48.0);
    EXPECT_FALSE(Predictor::fullWh(none));
    EXPECT_FALSE(Predictor::fullWh(noVoltage));
}
