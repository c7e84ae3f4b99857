// LinuxSystemStateBus: the few D-Bus calls the system-state and keyboard-light backends make
// (logind's LidClosed and ListInhibitors, power-profiles-daemon's ActiveProfile, UPower's
// keyboard backlight), each bounded in time.
//
// Every call is sent asynchronously and waited for against a deadline (the time-out given,
// 250 ms by default), which also bounds connecting and authenticating: a bus or service that is
// absent, refuses, or is slow gives an absent answer, never a long block. One connection is kept
// and opened again on the next call after it broke. Thread-safe: calls are serialised under a
// lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/linux/LinuxSystemStateMapping.h"
#include "Platform/linux/SdBus.h"

namespace tarvona {

class LinuxSystemStateBus {
public:
    // `address`: a D-Bus address; empty for the system bus ("unix:path=/run/dbus/system_bus_socket").
    explicit LinuxSystemStateBus(std::string address = {}, std::chrono::milliseconds timeout = std::chrono::milliseconds(250));
    ~LinuxSystemStateBus();
    LinuxSystemStateBus(const LinuxSystemStateBus&) = delete;
    LinuxSystemStateBus& operator=(const LinuxSystemStateBus&) = delete;

    [[nodiscard]] std::optional<bool> boolProperty(const char* destination, const char* path, const char* interface,
                                                   const char* property);
    [[nodiscard]] std::optional<std::string> stringProperty(const char* destination, const char* path,
                                                            const char* interface, const char* property);
    // A method without arguments that answers one 32-bit integer.
    [[nodiscard]] std::optional<int32_t> callInt(const char* destination, const char* path, const char* interface,
                                                 const char* method);
    // A method taking one 32-bit integer; true when it answered without an error.
    bool callWithInt(const char* destination, const char* path, const char* interface, const char* method, int32_t value);
    // logind's ListInhibitors.
    [[nodiscard]] std::optional<std::vector<linuxsystem::Inhibitor>> listInhibitors();

private:
    using Message = UniqueBusMessage;

    // The reply to one method call, or null on any failure; call under the lock.
    [[nodiscard]] Message call(const char* destination, const char* path, const char* interface, const char* method,
                               std::optional<int32_t> argument = std::nullopt,
                               const char* property = nullptr, const char* propertyInterface = nullptr);
    [[nodiscard]] sd_bus* connection();

    std::string address_;
    std::chrono::milliseconds timeout_;
    std::mutex mutex_;
    UniqueBus bus_;
};

} // namespace tarvona
