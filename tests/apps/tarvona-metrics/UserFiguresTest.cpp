// What a user's history adds to the metrics, and the JSON that carries it from the process
// reading it as that user: read back exactly, and anything else refused whole.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "metrics/UserFigures.h"
#include "support/TempFolder.h"

using namespace tarvona;
using namespace tarvona::metrics;
using tarvona::testing::TempFolder;

namespace {

const Date kNow = Date::fromUnix(1741950000);

BatterySnapshot battery(bool plugged)
{
    BatterySnapshot b;
    b.percent = 60;
    b.externalConnected = plugged;
    b.designCapacity = 5000;
    b.nominalChargeCapacity = 4500;
    b.remainingCapacity = 2700;
    b.cycleCount = 300;
    b.voltage = 12000;
    b.amperage = plugged ? 1000 : -1000;   // 12 W from the battery when unplugged
    return b;
}

} // namespace

TEST(UserFigures, TheHistorysTotalsAndTheLastTenMinutesApps)
{
    TempFolder dir;
    auto store = HistoryStore::open(dir / "history.sqlite");
    ASSERT_TRUE(store);
    PowerSample s;
    s.time = kNow - 120;
    s.percent = 60;
    ASSERT_TRUE(store->insert(s, {5400, 600}));
    // 600 J in the last ten minutes is 1 W; a minute just before them does not count.
    ASSERT_TRUE(store->insert(std::vector<AppEnergy>{{kNow - 300, "Editor", 400, 1, 0},
                                                     {kNow - 60, "Editor", 200, 1, 0},
                                                     {kNow - 240, "Player", 150, 1, 0},
                                                     {kNow - 660, "Player", 6000, 1, 0}}));

    struct Case { const char* name; bool withHistory; bool plugged; };
    for (const Case c : {Case{"unplugged with history", true, false}, Case{"plugged in with history", true, true},
                         Case{"no history", false, false}}) {
        SCOPED_TRACE(c.name);
        auto f = userFigures(c.withHistory ? &*store : nullptr, battery(c.plugged), kNow, Calendar::utc());
        ASSERT_TRUE(f) << f.error();
        if (c.withHistory) {
            EXPECT_EQ(f->totals, RunningTotals({5400, 600}));
            EXPECT_EQ(f->apps, (std::vector<AppPower>{{"Editor", 1.0}, {"Player", 0.25}}));
        } else {
            EXPECT_EQ(f->totals, std::nullopt);
            EXPECT_TRUE(f->apps.empty());
        }
        ASSERT_TRUE(f->forecast);
        EXPECT_DOUBLE_EQ(f->forecast->health, 0.9);
        // Time left only on battery: 32.4 Wh at 12 W.
        EXPECT_EQ(f->timeLeft.has_value(), !c.plugged);
    }
    auto noBattery = userFigures(&*store, std::nullopt, kNow, Calendar::utc());
    ASSERT_TRUE(noBattery);
    EXPECT_EQ(noBattery->forecast, std::nullopt);
    EXPECT_EQ(noBattery->timeLeft, std::nullopt);
}

TEST(UserFigures, EncodedFiguresReadBackAndNothingElseDoes)
{
    UserFigures full;
    full.totals = RunningTotals{123456.789, 3600.5};
    full.apps = {{"Firefox", 2.5}, {"Say \"hi\"\n", 0.125}};
    full.forecast = HealthForecast{0.91, 450, Date::fromUnix(1800000000.25), 0.0031, ""};
    full.timeLeft = TimeEstimate{95, 80, 110, ""};
    for (const UserFigures& f : {full, UserFigures{}}) {
        auto back = decodeUserFigures(encode(f));
        ASSERT_TRUE(back) << back.error().message;
        EXPECT_EQ(*back, f);
    }

    struct Case { const char* name; std::string document; };
    const Case refused[] = {
        {"not JSON", "{\"apps\": ["},
        {"not an object", "[]"},
        {"no apps", "{}"},
        {"more apps than are shown", "{\"apps\":[" + std::string(R"({"name":"a","watts":1},)") + R"({"name":"b","watts":1},)" +
                                         R"({"name":"c","watts":1},{"name":"d","watts":1},{"name":"e","watts":1},)" +
                                         R"({"name":"f","watts":1}]})"},
        {"a name past its bound", R"({"apps":[{"name":")" + std::string(2000, 'x') + R"(","watts":1}]})"},
        {"power as text", R"({"apps":[{"name":"a","watts":"1"}]})"},
        {"a power too large to be a number", R"({"apps":[{"name":"a","watts":1e999}]})"},
        {"totals without their time", R"({"apps":[],"totals":{"dischargedJoules":1}})"},
        {"a forecast without health", R"({"apps":[],"forecast":{"cyclesTo80":3}})"},
        {"minutes that are not whole", R"({"apps":[],"timeLeft":{"minutes":1.5,"low":1,"high":2}})"},
        {"too large a document", R"({"apps":[],"pad":")" + std::string(70000, ' ') + "\"}"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(decodeUserFigures(c.document));
    }
}
