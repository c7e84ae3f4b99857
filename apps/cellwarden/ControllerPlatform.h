// ControllerPlatform: everything the controller reads or drives outside its own state, passed
// in by main() (or a test): the clock, one-shot timers, the battery service, the system's own
// charge limit, Low Power Mode, the configuration file and the log, and the SMC's transport,
// which the controller opens its connection over.
//
// On a real machine the clock is the wall clock and timers are the run loop's. On a sped-up
// virtual Mac both run at the machine's speed, so the daemon sees the machine's time. Tests
// use a fake clock and fake timers advanced by hand. Every member is used on the main thread.
//
// The members after `log` describe what differs on a machine that is not a Mac (Linux); their
// defaults are the Mac's behaviour, so the virtual Mac leaves them alone.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ConfigStore.h"
#include "Foundation/Calendar.h"
#include "Foundation/Date.h"
#include "BatteryCore/SMC/SMCError.h"
#include "CSMC/SMCTransport.h"
#include "ChargeControl/ChargeConfig.h"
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
    std::shared_ptr<SMCTransport> smc;
    // The system's own charge limit in percent when it is enabled and readable.
    std::function<std::optional<int64_t>()> nativeLimit;
    // Switches Low Power Mode and waits for it to be done; the error text when the switch
    // could not even be started (the "pmset" launch).
    std::function<std::expected<void, std::string>(bool on)> setLowPowerMode;
    ConfigStore store;
    std::function<void(const std::string&)> log;

    // What cutting the adapter does here: the battery runs down (as on a Mac), holds its level
    // (the firmware can only stop charging), or nothing (no charge control at all).
    enum class Cut { discharge, hold, none };
    std::function<Cut()> cutKind; // absent: discharge
    // The built-in limit is read live from what the system holds at every moment (the
    // kernel's threshold), so the configuration's `nativeHold` need not stand in for it.
    bool nativeLimitLive = false;
    // Brings the system's own limit in step with a configuration (`old` is the one before;
    // equal at start-up and after a wake, when drivers may have forgotten it). The error text
    // when the system would not hold it. Absent: the application does this (as on a Mac).
    std::function<std::optional<std::string>(const ChargeConfig& next, const ChargeConfig& old)> syncNativeLimit;
    // The text for a failed adapter switch; absent: "CHIE write failed: " + the description.
    std::function<std::string(const SMCError&)> describeCutFailure;
    // Put before the Low Power Mode error text.
    std::string lowPowerFailurePrefix = "pmset failed: ";
    // Logged after the restore on exit.
    std::string restoredLine = "restored CHIE=00 ACLC=00";
};

} // namespace tarvona
