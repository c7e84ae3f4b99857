// LinuxNotifier: notifications through the freedesktop notification service
// (org.freedesktop.Notifications.Notify on the user's session bus).
//
// The bus is found from DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus (a systemd user
// service has both), or is given. Each call waits at most `timeout` for its reply; a bus or
// service that is missing or silent gives an error text, and the next post tries a fresh
// connection. The id the service returns is kept per notification id, so a repeated alert
// replaces its earlier bubble instead of stacking. One thread at a time.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "Platform/Notifier.h"

typedef struct sd_bus sd_bus;

namespace tarvona {

class LinuxNotifier final : public Notifier {
public:
    // `busAddress` empty: the user's session bus.
    explicit LinuxNotifier(std::string busAddress = {}, std::chrono::milliseconds timeout = std::chrono::milliseconds(1000));
    ~LinuxNotifier() override;
    LinuxNotifier(const LinuxNotifier&) = delete;
    LinuxNotifier& operator=(const LinuxNotifier&) = delete;

    [[nodiscard]] std::expected<void, std::string> post(const Notification& notification) override;

    // The session bus address from the environment's values (either may be empty).
    [[nodiscard]] static std::string sessionBusAddress(const std::string& dbusSessionBusAddress, const std::string& xdgRuntimeDir);

private:
    struct BusClose {
        void operator()(sd_bus* bus) const;
    };
    [[nodiscard]] std::expected<sd_bus*, std::string> connection();

    std::string address_;
    std::chrono::milliseconds timeout_;
    std::unique_ptr<sd_bus, BusClose> bus_;
    std::map<std::string, uint32_t> shown_; // our id -> the service's id
};

} // namespace tarvona
