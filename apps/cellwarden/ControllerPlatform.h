// ControllerPlatform: everything the controller reads or drives outside its own state, passed
// in by main() (from the Machine) or by a test: the clock, one-shot timers, the battery, the
// charge switch and light, the built-in limit, Low Power Mode, the configuration file and the
// log. The backends are owned by the caller and outlive the controller.
//
// On a real machine the clock is the wall clock and timers are the run loop's. On a sped-up
// virtual Mac both run at the machine's speed, so the daemon sees the machine's time. Tests
// use a fake clock and fake timers advanced by hand. Every member is used on the main thread.
#pragma once

#include <functional>
#include <memory>

#include "ChargeControl/ChargePolicy.h"
#include "ConfigStore.h"
#include "Foundation/Calendar.h"
#include "Foundation/Date.h"
#include "Platform/BatteryService.h"
#include "Platform/BuiltInLimit.h"
#include "Platform/ChargeSwitch.h"
#include "Platform/LowPowerSwitch.h"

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
    ChargeSwitch* chargeSwitch = nullptr;
    ChargeLight* chargeLight = nullptr;   // null: no light to keep dark
    BuiltInLimit* builtInLimit = nullptr; // null: the machine holds no limit of its own
    // The daemon brings the built-in limit in step with the configuration (on Linux only root
    // may); otherwise the application does, as on a Mac.
    bool keepsBuiltInLimit = false;
    // How the policy's reasons name the built-in limit where they ask the user to change it.
    ChargePolicy::SystemLimitWords words = ChargePolicy::SystemLimitWords::macOS;
    LowPowerSwitch* lowPower = nullptr;
    ConfigStore store;
    std::function<void(const std::string&)> log;
};

} // namespace tarvona
