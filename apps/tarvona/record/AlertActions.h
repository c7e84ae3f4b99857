// AlertActions: the action an alert suggests, for its notification's button, as the `tarvona`
// command line that carries it out.
//
//   limit reached  "Charge to 100% once"  open-url tarvona://full (a second press cancels)
//   runaway app    "Quit <app>"           act quit-app <app> --yes (only the user's own processes)
//   low battery, hot battery: none (finding a charger or some air is the user's to do)
//
// `notification` turns an alert into what the notifier shows. Pure.
#pragma once

#include <optional>

#include "BatteryCore/Alerts/AlertEngine.h"
#include "Platform/Notifier.h"

namespace tarvona::record {

[[nodiscard]] std::optional<NotificationAction> suggestedAction(const Alert& alert);
[[nodiscard]] Notification notification(const Alert& alert);

} // namespace tarvona::record
