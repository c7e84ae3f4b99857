// LinuxNotifier: notifications through the freedesktop notification service
// (org.freedesktop.Notifications.Notify on the user's session bus).
//
// The bus is found from DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus (a systemd user
// service has both), or is given. Each call waits at most `timeout` for its reply; a bus or
// service that is missing or silent gives an error text, and the next post tries a fresh
// connection. The id the service returns is kept per notification id, so a repeated alert
// replaces its earlier bubble instead of stacking.
//
// Actions: a notification's action becomes a button only when the service lists "actions"
// among its capabilities (asked once per connection). Once `followActions` was called the
// connection is served from that loop, and the service's ActionInvoked signal for a button we
// showed is handed to the chooser; a signal from anyone but the service that showed the
// notification, or for a notification we did not show with a button, is ignored.
// One thread at a time (the loop's, once following).
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Notifier.h"
#include "Platform/linux/SdBus.h"

namespace tarvona {

class BusOnLoop;

class LinuxNotifier final : public Notifier {
public:
    // `busAddress` empty: the user's session bus.
    explicit LinuxNotifier(std::string busAddress = {}, std::chrono::milliseconds timeout = std::chrono::milliseconds(1000));
    ~LinuxNotifier() override;
    LinuxNotifier(const LinuxNotifier&) = delete;
    LinuxNotifier& operator=(const LinuxNotifier&) = delete;

    [[nodiscard]] std::expected<void, std::string> post(const Notification& notification) override;
    void followActions(RunLoop& loop, ActionChosen chosen) override;

    // The session bus address from the environment's values (either may be empty).
    [[nodiscard]] static std::string sessionBusAddress(const std::string& dbusSessionBusAddress, const std::string& xdgRuntimeDir);
    // The key of the one button we add to a notification.
    static constexpr const char* kActionKey = "tarvona-action";

private:
    [[nodiscard]] std::expected<sd_bus*, std::string> connection();
    void drop(); // forgets the connection and everything tied to it
    [[nodiscard]] bool offersActions(sd_bus* bus);
    void follow(sd_bus* bus);
    void onSignal(sd_bus_message* m);
    friend struct NotifierSignals;

    std::string address_;
    std::chrono::milliseconds timeout_;
    UniqueBus bus_;
    std::map<std::string, uint32_t> shown_; // our id -> the service's id
    // Per connection: whether the service shows buttons, who the service is, what we offered.
    std::optional<bool> actions_;
    std::string service_;
    std::map<uint32_t, Notification> offered_; // the service's id -> the notification with a button
    // Following actions.
    RunLoop* loop_ = nullptr;
    ActionChosen chosen_;
    std::unique_ptr<BusOnLoop> served_;
    UniqueBusSlot invokedSlot_, closedSlot_;
};

} // namespace tarvona
