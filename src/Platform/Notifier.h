// Notifier: shows a notification to the user (the alerts the recorder raises).
//
// Backends: Linux sends org.freedesktop.Notifications.Notify on the user's session bus, each
// call bounded by a deadline, and replaces an earlier notification of the same id; the
// virtual Mac appends one JSON line per notification to <machine root>/.vmac/notifications.log;
// the fake keeps them in memory. A failure comes back as a text for the caller to note; the
// caller goes on (a missing notification service must never stop the recording).
// One thread at a time.
#pragma once

#include <expected>
#include <string>

namespace tarvona {

struct Notification {
    std::string id;    // stable per alert, so a newer one replaces the older
    std::string title;
    std::string body;
    bool operator==(const Notification&) const = default;
};

class Notifier {
public:
    virtual ~Notifier() = default;
    [[nodiscard]] virtual std::expected<void, std::string> post(const Notification& notification) = 0;
};

} // namespace tarvona
