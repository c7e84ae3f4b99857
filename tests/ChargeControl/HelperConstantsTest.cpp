/*
 * Checks the helper's client code requirement. It must accept each of the three client identifiers
 * when signed by the configured team, and reject a different team, an empty team, the helper's own
 * identifier, an identifier that only starts with a client's name, and an empty identifier. It
 * also checks the requirement's exact text and the mach service name built from the same prefix.
 */
#include <gtest/gtest.h>

#include "ChargeControl/HelperConstants.h"

using namespace tarvona;

TEST(HelperConstants, ClientRequirementNamesTheThreeClientsAndTheTeam)
{
    const auto& req = HelperConstants::clientRequirement;
    const std::string prefix = TARVONA_BUNDLE_PREFIX;
    const std::string team = TARVONA_TEAM_ID;
    // The ".macx" row shows that matching is on the whole identifier, not on a prefix. The
    // ".helper" row shows that the service's own identifier is not one of the clients.
    const struct {
        std::string identifier, team;
        bool accepted;
    } cases[] = {
        {prefix + ".mac", team, true},
        {prefix + ".btdiag", team, true},
        {prefix + ".cli", team, true},
        {prefix + ".mac", "OTHERTEAM1", false},
        {prefix + ".mac", "", false},
        {prefix + ".helper", team, false},
        {prefix + ".macx", team, false},
        {"", team, false},
    };
    for (const auto& c : cases) {
        // Labels any failure with its identifier and team, so a failing row in the table can be
        // told apart.
        SCOPED_TRACE(c.identifier + " / " + c.team);
        EXPECT_EQ(req.satisfiedBy(c.identifier, c.team), c.accepted);
    }
    EXPECT_EQ(req.text(), "anchor apple generic and (identifier \"" + prefix + ".mac\" or identifier \"" + prefix +
                              ".btdiag\" or identifier \"" + prefix + ".cli\") and certificate leaf[subject.OU] = \"" +
                              team + "\"");
    EXPECT_EQ(HelperConstants::machService, prefix + ".helper");
}
