// Controller: the daemon's charge controller.
//
// The one object that owns the SMC connection and the configuration in force. Each
// `evaluate` reads the battery, asks ChargePolicy what to do, and carries it out: the adapter
// through CHIE (0x08 off, 0x00 normal) with a 5-second settle time and a flap guard (a fourth
// switch within two minutes that would cut the adapter pauses the limit for ten minutes), the
// charge light through ACLC, Low Power Mode once per change of wish, and the one-shot
// retirements (a reached discharge target, a calibration phase) saved at once. It then schedules
// the next evaluation (10 % timer tolerance). Writes are skipped when a key already holds the
// wanted value.
//
// Machines that are not Macs (ControllerPlatform's last members): a machine without a charge
// light (no ACLC) leaves it alone silently; one whose firmware offers no charge control never
// claims a cut; one whose cut only stops charging says the battery holds rather than sails
// down, and that a discharge target cannot be reached on the charger; a missing battery
// temperature with a heat limit set is said too. These go into the status's `notes` and
// `reason`; the policy's decisions are the same everywhere.
//
// Main thread only; no locks. Failures never stop it: a failed hardware action is kept in
// `lastError` (and logged for CHIE), an unreadable battery means charging normally and a retry
// in 60 s, an unreadable or invalid configuration file means defaults.
#pragma once

#include <deque>
#include <functional>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BatteryCore/Battery/BatterySnapshot.h"
#include "BatteryCore/SMC/SMC.h"
#include "ChargeControl/ChargeConfig.h"
#include "ChargeControl/HelperStatus.h"
#include "ControllerPlatform.h"
#include "Service.h"

namespace tarvona {

class Controller final : public ServiceTarget {
public:
    // Opens the SMC (its error propagates), loads the configuration and learns from CHIE
    // whether the adapter is already disabled.
    [[nodiscard]] static std::expected<std::unique_ptr<Controller>, SMCError> create(ControllerPlatform platform);
    ~Controller() override;

    void evaluate();
    [[nodiscard]] HelperStatus status() override;
    // The error is the failed save's text; the configuration is in force either way.
    std::expected<void, std::string> apply(const ChargeConfig& config) override;
    void afterEvaluation(std::function<void()> done) override;
    void whenEvaluated(std::function<void()> observer) override { evaluated_ = std::move(observer); }
    // CHIE and ACLC back to 0x00 (errors ignored), before the process ends.
    void restoreDefaults();
    // Switches the adapter (also used by the sleep handler).
    void setAdapter(bool cut);
    // Writes the system's own limit again (drivers forget it at boot and resume), when the
    // platform keeps one in step; a failure goes to `lastError`.
    void syncNativeLimit();
    // Learns from CHIE again whether the adapter is cut (after a wake, the firmware may have
    // put charging back to normal).
    void reloadAdapterState();

    // The adapter is present although the battery service may not say so (it cannot while
    // the adapter is disabled): AC-W when readable, else the snapshot's adapter power.
    [[nodiscard]] static bool adapterPresent(const BatterySnapshot& snap, const SMC& smc);

    // Read by the daemon's event handlers.
    [[nodiscard]] bool adapterCut() const { return adapterCut_; }
    [[nodiscard]] std::optional<int64_t> lastPercent() const { return lastPercent_; }
    [[nodiscard]] Date lastSwitch() const { return lastSwitch_; }
    [[nodiscard]] const ChargeConfig& config() const { return config_; }
    void noteAdapterChanged() { adapterChangedSinceLED_ = true; }
    // Seconds since the last switch, on the controller's clock.
    [[nodiscard]] double sinceLastSwitch() const { return platform_.now() - lastSwitch_; }

private:
    Controller(ControllerPlatform platform, SMC smc);
    void saveConfig();
    void schedule(double seconds);
    void applyLED();
    void applyLowPower(std::optional<bool> wish);
    [[nodiscard]] ControllerPlatform::Cut cutKind() const
    {
        return platform_.cutKind ? platform_.cutKind() : ControllerPlatform::Cut::discharge;
    }
    void syncNativeLimit(const ChargeConfig& old);
    void log(const std::string& line) const
    {
        if (platform_.log) platform_.log(line);
    }

    ControllerPlatform platform_;
    SMC smc_;
    ChargeConfig config_;
    bool adapterCut_ = false;
    std::string reason_ = "Starting";
    std::optional<int64_t> lastPercent_;
    bool pluggedIn_ = false;
    std::optional<std::string> lastError_;
    std::unique_ptr<TimerHandle> timer_;
    Date lastSwitch_ = Date::fromReference(-1e12); // the distant past
    std::deque<Date> switchTimes_;
    std::optional<Date> pausedUntil_;
    bool heatPaused_ = false;
    std::optional<bool> lastLowPower_;
    std::optional<uint8_t> lastLED_;
    bool adapterChangedSinceLED_ = false;
    bool evaluationDeferred_ = false; // the last evaluation waits out the settle time
    std::vector<std::function<void()>> afterEvaluation_;
    std::function<void()> evaluated_;
    bool hasChargeLight_ = true;
    bool temperatureKnown_ = true;
};

} // namespace tarvona
