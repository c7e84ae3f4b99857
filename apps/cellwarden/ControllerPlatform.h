// ControllerPlatform: everything the controller reads or drives outside its own state, passed
// in by main() (or a test): the clock, one-shot timers, the battery service, the system's own
// charge limit, Low Power Mode, the configuration file and the log. The SMC is not here: the
// controller opens it through the process's csmc transport, as the hardware layer intends.
//
// On a real machine the clock is the wall clock and timers are the run loop's. On a sped-up
// virtual Mac both run at the machine's speed, so the daemon sees the machine's time. Tests
// use a fake clock and fake timers advanced by hand. Every member is used on the main thread.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ConfigStore.h"
#include "Foundation/Calendar.h"
#include "Foundation/Date.h"
#include "Platform/BatteryService.h"

namespace tarvona {

// A scheduled callback; destroying the handle cancels it.
class TimerHandle {
public:
    virtual ~TimerHandle() = default;
};

class Timers {
public:
    virtual ~Timers() = default;
    // Runs `fire` once after `seconds`, at most `tolerance` seconds late.
    [[nodiscard]] virtual std::unique_ptr<TimerHandle> after(double seconds, double tolerance,
                                                             std::function<void()> fire) = 0;
};

struct ControllerPlatform {
    std::function<Date()> now;
    std::function<Calendar()> calendar;
    Timers* timers = nullptr;
    const BatteryService* battery = nullptr;
    // The system's own charge limit in percent when it is enabled and readable.
    std::function<std::optional<int64_t>()> nativeLimit;
    // Switches Low Power Mode and waits for it to be done; the error text when the switch
    // could not even be started (the "pmset" launch).
    std::function<std::expected<void, std::string>(bool on)> setLowPowerMode;
    ConfigStore store;
    std::function<void(const std::string&)> log;
};

} // namespace tarvona
