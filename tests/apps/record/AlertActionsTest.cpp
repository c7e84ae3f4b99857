// The button each alert's notification offers, and the command line it runs.
#include <gtest/gtest.h>

#include "record/AlertActions.h"

using namespace tarvona;

TEST(AlertActions, EachAlertOffersWhatItSuggests)
{
    using Args = std::vector<std::string>;
    struct Case {
        Alert alert;
        std::optional<NotificationAction> action;
    } cases[] = {
        {{AlertKind::limitReached, "limit", "Charged to 80%", ""}, NotificationAction{"Charge to 100% once", Args{"open-url", "tarvona://full"}}},
        {{AlertKind::runawayApp, "runaway-Firefox", "Firefox is draining your battery", ""},
         NotificationAction{"Quit Firefox", Args{"act", "quit-app", "--yes", "--", "Firefox"}}},
        // A name that looks like an option stays a name.
        {{AlertKind::runawayApp, "runaway---all", "--all is draining your battery", ""},
         NotificationAction{"Quit --all", Args{"act", "quit-app", "--yes", "--", "--all"}}},
        {{AlertKind::runawayApp, "runaway-", "", ""}, std::nullopt},
        {{AlertKind::lowBattery, "low", "Battery at 19%", ""}, std::nullopt},
        {{AlertKind::hotBattery, "hot", "Battery is hot (41 °C)", ""}, std::nullopt},
    };
    // The notification carries the alert's id and exactly the action that suggestedAction returns.
    for (const auto& c : cases) {
        EXPECT_EQ(record::suggestedAction(c.alert), c.action) << c.alert.id;
        const Notification n = record::notification(c.alert);
        EXPECT_EQ(n.id, c.alert.id);
        EXPECT_EQ(n.action, c.action);
    }
}
