/*
 * Chooses the button an alert's notification carries, as arguments for the tarvona command line,
 * and bundles alert and button into a Notification; only limit-reached and runaway-app alerts get
 * a button.
 */
#include "record/AlertActions.h"

#include <string_view>

namespace tarvona::record {

std::optional<NotificationAction> suggestedAction(const Alert& alert)
{
    switch (alert.kind) {
    case AlertKind::limitReached: return NotificationAction{"Charge to 100% once", {"open-url", "tarvona://full"}};
    case AlertKind::runawayApp: {
        constexpr std::string_view prefix = "runaway-";
        // The app name is whatever follows "runaway-" in the id; an id without that prefix, or
        // with nothing after it, gets no button instead of one with an empty name.
        if (!alert.id.starts_with(prefix) || alert.id.size() == prefix.size()) return std::nullopt;
        const std::string app = alert.id.substr(prefix.size());
        // After "--" the name is never read as an option, whatever it starts with.
        return NotificationAction{"Quit " + app, {"act", "quit-app", "--yes", "--", app}};
    }
    case AlertKind::lowBattery:
    case AlertKind::hotBattery: return std::nullopt;
    }
    return std::nullopt;
}

Notification notification(const Alert& alert) { return {alert.id, alert.title, alert.body, suggestedAction(alert)}; }

} // namespace tarvona::record
