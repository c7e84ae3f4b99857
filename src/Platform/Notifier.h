// Notifier: shows a notification to the user (the alerts the recorder raises).
//
// Backends: Linux sends org.freedesktop.Notifications.Notify on the user's session bus, each
// call bounded by a deadline, and replaces an earlier notification of the same id; the
// virtual Mac appends one JSON line per notification to <machine root>/.vmac/notifications.log;
// the fake keeps them in memory. A failure comes back as a text for the caller to note; the
// caller goes on (a missing notification service must never stop the recording).
//
// A notification may carry the action its alert suggests ("Quit Firefox"). Where the service
// offers buttons it shows one; when the user presses it, the chooser given to `followActions`
// is told which notification's action was chosen, on that loop's thread. Where the service
// offers none (or on the virtual Mac, which records the action with the notification) the
// action is simply not offered; nothing else changes.
// One thread at a time.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarvona {

class RunLoop;

struct NotificationAction {
    std::string label;                  // the button's text: "Quit Firefox", "Charge to 100% once"
    std::vector<std::string> arguments; // the `tarvona` command line that carries it out
    bool operator==(const NotificationAction&) const = default;
};

struct Notification {
    std::string id;    // stable per alert, so a newer one replaces the older
    std::string title;
    std::string body;
    std::optional<NotificationAction> action;
    bool operator==(const Notification&) const = default;
};

class Notifier {
public:
    using ActionChosen = std::function<void(const Notification& notification)>;

    virtual ~Notifier() = default;
    [[nodiscard]] virtual std::expected<void, std::string> post(const Notification& notification) = 0;
    // From now on, actions the user chooses are handed to `chosen` on `loop`. The loop must
    // outlive the notifier. Backends without buttons never call it.
    virtual void followActions(RunLoop& loop, ActionChosen chosen)
    {
        (void)loop;
        (void)chosen;
    }
};

} // namespace tarvona
