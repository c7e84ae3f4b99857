// HelperConstants: the values the daemon and its clients must agree on.
//
// The service name, the daemon's version, where the configuration file lives (as a Mac names
// it; callers resolve it with Folders) and who may connect: one of the product's three client
// programs, signed by the product's team. The identity values come from the build settings
// TARVONA_BUNDLE_PREFIX and TARVONA_TEAM_ID, so both sides must be built with the same ones.
// Constants only; thread-safe.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tarvona {

struct HelperConstants {
    // Who may talk to the daemon: one of the listed signing identifiers, signed by the team.
    struct ClientRequirement {
        std::array<std::string_view, 3> identifiers;
        std::string_view teamIdentifier;

        // True when a peer's verified signing identifier and team identifier both match.
        [[nodiscard]] bool satisfiedBy(std::string_view identifier, std::string_view team) const;
        // The requirement in the platform's code-signing requirement language.
        [[nodiscard]] std::string text() const;
    };

    static constexpr std::string_view machService = TARVONA_BUNDLE_PREFIX ".helper";
    static constexpr std::string_view version = "0.1.0";
    static constexpr std::string_view configURL = "/Library/Application Support/Tarvona/helper-config.json";
    static constexpr ClientRequirement clientRequirement{
        {TARVONA_BUNDLE_PREFIX ".mac", TARVONA_BUNDLE_PREFIX ".btdiag", TARVONA_BUNDLE_PREFIX ".cli"},
        TARVONA_TEAM_ID};
};

} // namespace tarvona
