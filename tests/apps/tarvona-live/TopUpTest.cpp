// `tarvona act top-up` as a boost through a running daemon on a virtual Mac.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "DaemonHarness.h"
#include "Foundation/Date.h"
#include "Foundation/Json.h"

using namespace tarvona;
using namespace tarvona::testing;
using ::testing::HasSubstr;

TEST(TopUp, BoostsUntilTheTimeGivenThroughTheDaemon)
{
    auto vmac = VirtualMacProcess::start(binary("tarvona-vmac"), {"--percent", "60"});
    ASSERT_TRUE(vmac) << vmac.error();
    Daemon daemon(vmac->root());
    const auto tarvona = binary("tarvona");
    const auto config = [&] {
        auto r = run(tarvona, {"status", "--json"}, vmac->root());
        EXPECT_EQ(r.status, 0) << r.output;
        return json::Json::parse(r.output)["config"];
    };
    ASSERT_EQ(run(tarvona, {"set", "limit", "80"}, vmac->root()).status, 0);

    const Date until = Date::fromUnix(std::floor(Date::now().sinceUnix() / 60) * 60 + 3 * 3600);
    auto r = run(tarvona, {"act", "top-up", until.iso8601()}, vmac->root());
    ASSERT_EQ(r.status, 0) << r.output;
    auto c = config();
    ASSERT_TRUE(c.contains("boost")) << c.dump();
    EXPECT_EQ(c["boost"]["target"], 100);
    EXPECT_NEAR(c["boost"]["until"].get<double>(), until.sinceReference(), 1.0);

    // A target below the limit is refused by the same check as `set boost`; the boost stays.
    auto low = run(tarvona, {"act", "top-up", until.iso8601(), "--target", "70"}, vmac->root());
    EXPECT_EQ(low.status, 2) << low.output;
    EXPECT_THAT(low.output, HasSubstr("boost target must be a whole number from 80 to 100"));
    EXPECT_EQ(config()["boost"]["target"], 100);
}
