// Controller: the daemon's charge controller.
//
// The one object that owns the configuration in force and drives the machine's charge
// controls, all through the seams of ControllerPlatform. Each `evaluate` reads the battery
// (BatteryService), asks ChargePolicy what to do, and carries it out: the charge switch
// (ChargeSwitch: cut or restore, with a 5-second settle time and a flap guard: a fourth switch
// within two minutes that would cut pauses the limit for ten minutes; switches that follow the
// user's own changes are not counted), the charge light kept dark (ChargeLight), Low Power Mode
// once per change of wish (LowPowerSwitch), and the one-shot retirements (a reached discharge
// target, a calibration phase) saved at once. It then schedules the next evaluation (10 % timer
// tolerance). Writes are skipped when the switch already holds the wanted state. Settings
// changes are logged at most 10 a minute (the rest counted) and stored at most once a second.
//
// What differs between machines comes from the backends: a machine without a charge light
// leaves it alone silently; one whose firmware offers no charge control (ChargeSwitch::Cut::none)
// never claims a cut and says when nothing can stop charging at the limit; one whose cut only
// stops charging (Cut::hold) says the battery holds rather than sails down, and that a discharge
// target cannot be reached on the charger; a missing battery temperature with a heat limit set
// is said too. The built-in limit (BuiltInLimit) is read at every evaluation and for every
// status (`systemLimit`); where the daemon keeps it in step (`keepsBuiltInLimit`, Linux), a limit
// the machine would not hold is said in `lastError` with what happens instead, and taken out of
// `nativeHold`. The policy's reasons name it in the machine's words (`words`). These go into the
// status's `notes`, `reason` and `lastError`; the policy's decisions are the same everywhere.
//
// Main thread only; no locks. Failures never stop it: a failed hardware action is kept in
// `lastError` (and logged for the switch), an unreadable battery means charging normally and a
// retry in 60 s, an unreadable or invalid configuration file means defaults.
#pragma once

#include <deque>
#include <functional>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BatteryCore/Battery/BatterySnapshot.h"
#include "ChargeControl/ChargeConfig.h"
#include "ChargeControl/ChargePolicy.h"
#include "ChargeControl/HelperStatus.h"
#include "ControllerPlatform.h"
#include "Log.h"
#include "Service.h"

namespace tarvona {

class Controller final : public ServiceTarget {
public:
    // Loads the configuration and learns from the switch whether charging is already cut.
    [[nodiscard]] static std::unique_ptr<Controller> create(ControllerPlatform platform);
    ~Controller() override;

    void evaluate();
    [[nodiscard]] HelperStatus status() override;
    // In force at once and logged ("config: ..."). Stored at once, or, for a change within a
    // second of the last store, with the rest of its burst a second later (and before the
    // process ends). The error is the failed save's text (for a change stored later: that saves
    // are failing); the configuration is in force either way.
    std::expected<void, std::string> apply(const ChargeConfig& config) override;
    void afterEvaluation(std::function<void()> done) override;
    void whenEvaluated(std::function<void()> observer) override { evaluated_ = std::move(observer); }
    // Charging and the light back to normal (errors ignored), before the process ends.
    void restoreDefaults();
    // Switches the adapter (also used by the sleep handler).
    void setAdapter(bool cut);
    // Writes the built-in limit again (drivers forget it at boot and resume), where the daemon
    // keeps it in step; a failure goes to `lastError`.
    void syncBuiltInLimit();
    // Learns from the switch again whether charging is cut (after a wake, the firmware may
    // have put charging back to normal).
    void reloadAdapterState();

    // Read by the daemon's event handlers.
    [[nodiscard]] bool adapterCut() const { return adapterCut_; }
    [[nodiscard]] std::optional<int64_t> lastPercent() const { return lastPercent_; }
    [[nodiscard]] Date lastSwitch() const { return lastSwitch_; }
    [[nodiscard]] const ChargeConfig& config() const { return config_; }
    void noteAdapterChanged() { adapterChangedSinceLED_ = true; }
    // Seconds since the last switch, on the controller's clock.
    [[nodiscard]] double sinceLastSwitch() const { return platform_.now() - lastSwitch_; }

private:
    explicit Controller(ControllerPlatform platform);
    void saveConfig();
    // Stores a change at once, or with the rest of a burst of changes (see kSaveSpacing).
    [[nodiscard]] std::expected<void, std::string> storeChange(Date now);
    // Settings-change lines, rate-limited; the change in force is logged after a count of
    // left-out ones.
    void logChange(const std::string& line, Date now);
    void logChangeLine(const std::string& line);
    void schedule(double seconds);
    // The reason and the next look while a flap-guard pause lasts.
    void holdPause(Date now);
    void applyLED();
    void applyLowPower(std::optional<bool> wish);
    // The adapter is present although the battery service may not say so (it cannot while
    // the adapter is disabled): the switch's side when it can tell, else the adapter's power.
    [[nodiscard]] bool adapterPresent(const BatterySnapshot& snap) const;
    void syncBuiltInLimit(const ChargeConfig& old);
    // The reason for a decision on a machine whose firmware offers no charge control.
    [[nodiscard]] std::string reasonWithoutCut(const ChargePolicy::Decision& d, const ChargePolicy::Inputs& in) const;
    void log(const std::string& line) const
    {
        if (platform_.log) platform_.log(line);
    }

    ControllerPlatform platform_;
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
    std::optional<bool> lastLED_; // the light was last set dark (true) or to the firmware (false)
    bool adapterChangedSinceLED_ = false;
    bool evaluationDeferred_ = false; // the last evaluation waits out the settle time
    bool switchByUser_ = false;       // the pending evaluation follows a change the user made
    std::vector<std::function<void()>> afterEvaluation_;
    std::function<void()> evaluated_;
    bool temperatureKnown_ = true;
    std::optional<int64_t> builtInHeld_;       // the built-in limit as last read
    Date builtInReadAt_ = Date::fromReference(-1e12);
    // The built-in limit was held at the last evaluation with the adapter in use (unknown after a
    // start with the adapter cut: taken as held).
    bool builtInSeenBeforeCut_ = true;
    std::optional<std::string> limitProblem_; // why the built-in limit is not held, while it is not
    Date lastSave_ = Date::fromReference(-1e12);
    std::unique_ptr<TimerHandle> saveTimer_; // a change waits to be stored with its burst
    LogLimiter changeLog_;
    std::optional<std::string> unloggedChange_; // the last change line, left out by the limiter
    const std::string* offeredChange_ = nullptr; // the line being offered to the limiter
    bool offeredLogged_ = false;
};

} // namespace tarvona
