/*
 * Checks a peer's signing identity against the client requirement and renders that requirement as
 * code-signing requirement text.
 */
#include "ChargeControl/HelperConstants.h"

#include <algorithm>

namespace tarvona {

bool HelperConstants::ClientRequirement::satisfiedBy(std::string_view identifier, std::string_view team) const
{
    // An empty team would otherwise match a requirement built without one.
    if (team.empty() || team != teamIdentifier) return false;
    // The identifier must equal one of the three listed ones.
    return std::ranges::find(identifiers, identifier) != identifiers.end();
}

std::string HelperConstants::ClientRequirement::text() const
{
    std::string ids;
    // With identifiers x, y, z this builds `identifier "x" or identifier "y" or identifier "z"`.
    for (std::string_view id : identifiers) {
        if (!ids.empty()) ids += " or ";
        ids += "identifier \"";
        ids += id;
        ids += '"';
    }
    return "anchor apple generic and (" + ids + ") and certificate leaf[subject.OU] = \"" +
           std::string(teamIdentifier) + "\"";
}

} // namespace tarvona
