#include "Controller.h"

#include <utility>

#include "BatteryCore/Battery/BatteryReader.h"
#include "BatteryCore/SMC/ChargeControlKeys.h"
#include "ChargeControl/ChargePolicy.h"
#include "ChargeControl/HelperConstants.h"
#include "Foundation/CalendarClock.h"
#include "Foundation/Format.h"

namespace tarvona {

namespace {

constexpr SMCKey kCHIE("CHIE");
constexpr SMCKey kACLC("ACLC");
constexpr SMCKey kACW("AC-W");

constexpr double kSettle = 5;          // s after a switch in which evaluations only wait
constexpr double kFlapWindow = 120;    // s
constexpr size_t kFlapSwitches = 3;    // more than this many switches in the window trips the guard
constexpr double kFlapPause = 600;     // s
constexpr double kUnreadableRetry = 60;

} // namespace

std::expected<std::unique_ptr<Controller>, SMCError> Controller::create(ControllerPlatform platform)
{
    auto smc = SMC::open(platform.smc);
    if (!smc) return std::unexpected(smc.error());
    std::unique_ptr<Controller> c(new Controller(std::move(platform), std::move(*smc)));
    return c;
}

Controller::Controller(ControllerPlatform platform, SMC smc) : platform_(std::move(platform)), smc_(std::move(smc))
{
    config_ = platform_.store.load(platform_.now());
    // A daemon restarted while the adapter was disabled must know it did that.
    if (auto chie = smc_.read(kCHIE); chie && !chie->bytes.empty() && chie->bytes[0] != 0) adapterCut_ = true;
    // A machine without the key has no charge light to keep dark.
    if (auto aclc = smc_.read(kACLC); !aclc && aclc.error().kind == SMCError::Case::keyNotFound) hasChargeLight_ = false;
}

void Controller::reloadAdapterState()
{
    if (auto chie = smc_.read(kCHIE); chie && !chie->bytes.empty()) adapterCut_ = chie->bytes[0] != 0;
}

void Controller::syncNativeLimit() { syncNativeLimit(config_); }

void Controller::syncNativeLimit(const ChargeConfig& old)
{
    if (!platform_.syncNativeLimit) return;
    if (auto problem = platform_.syncNativeLimit(config_, old)) {
        lastError_ = *problem;
        log(*problem);
    }
}

Controller::~Controller() = default;

HelperStatus Controller::status()
{
    HelperStatus s;
    s.version = std::string(HelperConstants::version);
    s.config = config_;
    s.adapterCut = adapterCut_;
    s.reason = reason_;
    s.percent = lastPercent_;
    s.pluggedIn = pluggedIn_;
    s.lastError = lastError_ ? lastError_ : platform_.store.problem();
    switch (cutKind()) {
    case ControllerPlatform::Cut::none: s.notes.push_back("This machine's firmware offers no charge control"); break;
    case ControllerPlatform::Cut::hold:
        s.notes.push_back("On this machine the battery holds its level while charging is paused, rather than sailing down");
        break;
    case ControllerPlatform::Cut::discharge: break;
    }
    if (config_.heatLimit && !temperatureKnown_) s.notes.push_back("Heat pause is unavailable on this machine: the battery reports no temperature");
    return s;
}

std::expected<void, std::string> Controller::apply(const ChargeConfig& config)
{
    const ChargeConfig old = config_;
    config_ = config.sanitized(platform_.now());
    auto saved = platform_.store.save(config_);
    log(format("config: limit %lld%% sail %lld discharge %s led %s", static_cast<long long>(config_.limit),
               static_cast<long long>(config_.sailRange),
               config_.dischargeTo ? std::to_string(*config_.dischargeTo).c_str() : "-",
               std::string(text(config_.led)).c_str()));
    syncNativeLimit(old);
    evaluate();
    return saved;
}

void Controller::afterEvaluation(std::function<void()> done)
{
    if (!evaluationDeferred_) return done();
    afterEvaluation_.push_back(std::move(done));
}

void Controller::restoreDefaults()
{
    const uint8_t zero = 0;
    (void)smc_.write(kCHIE, std::span(&zero, 1));
    (void)smc_.write(kACLC, std::span(&zero, 1));
    adapterCut_ = false;
    log(platform_.restoredLine);
}

bool Controller::adapterPresent(const BatterySnapshot& snap, const SMC& smc)
{
    if (auto acw = smc.read(kACW); acw && !acw->bytes.empty()) return acw->bytes[0] != ChargeControlKeys::noAdapter;
    return snap.adapter && snap.adapter->watts && *snap.adapter->watts > 0;
}

void Controller::evaluate()
{
    // Those waiting for an evaluation hear of it once one has run to the end.
    struct Finish {
        Controller& c;
        ~Finish()
        {
            if (c.evaluated_) c.evaluated_();
            if (c.evaluationDeferred_) return;
            for (auto& done : std::exchange(c.afterEvaluation_, {})) done();
        }
    } finish{*this};
    evaluationDeferred_ = false;
    const Date now = platform_.now();
    BatteryReader reader(*platform_.battery);
    auto properties = reader.rawProperties();
    if (!properties) {
        setAdapter(false);
        reason_ = "Battery unreadable, charging normally";
        schedule(kUnreadableRetry);
        return;
    }
    const BatterySnapshot snap = BatteryReader::parse(*properties, std::nullopt, now);
    lastPercent_ = snap.percent;

    // A wall clock set back must not stretch the settle time or the pause: a switch "in the
    // future" has settled, and a pause reaching further than its own length is over.
    const double sinceSwitch = now - lastSwitch_;
    if (sinceSwitch >= 0 && sinceSwitch < kSettle) {
        evaluationDeferred_ = true;
        schedule(kSettle);
        return;
    }

    pluggedIn_ = snap.externalConnected || (adapterCut_ && adapterPresent(snap, smc_));

    if (pausedUntil_ && now < *pausedUntil_ && *pausedUntil_ - now <= kFlapPause) {
        setAdapter(false);
        reason_ = "Paused because the charger kept switching. Limit resumes at " + shortTime(platform_.calendar(), *pausedUntil_);
        schedule(*pausedUntil_ + 1 - now);
        return;
    }
    pausedUntil_.reset();

    const auto temperature = smc_.batteryTemperature();
    temperatureKnown_ = temperature.has_value();
    const ChargePolicy::Inputs in{snap.percent,
                                  pluggedIn_,
                                  adapterCut_,
                                  platform_.nativeLimit ? platform_.nativeLimit() : std::nullopt,
                                  temperature,
                                  heatPaused_,
                                  now,
                                  platform_.calendar()};
    // Where the built-in limit is read live, `nativeHold` must not stand in for a limit the
    // system does not hold: the daemon would cut and restore around it.
    ChargeConfig policyConfig = config_;
    if (platform_.nativeLimitLive) policyConfig.nativeHold.reset();
    const ChargePolicy::Decision d = ChargePolicy::decide(policyConfig, in);

    heatPaused_ = d.heatPaused;
    if (d.dischargeDone) {
        config_.dischargeTo.reset();
        saveConfig();
    }
    if (d.calibrationChange) {
        config_.calibration = *d.calibrationChange;
        saveConfig();
        log("calibration: " + (config_.calibration ? std::string(text(config_.calibration->phase)) : std::string("done")));
    }
    const auto cut = cutKind();
    if (cut == ControllerPlatform::Cut::none) {
        // Nothing to switch: never claim a cut the firmware cannot make.
        if (adapterCut_) setAdapter(false);
        reason_ = d.cutAdapter ? std::string("Charging normally: this machine's firmware offers no charge control") : d.reason;
    } else {
        setAdapter(d.cutAdapter);
        reason_ = d.reason;
        if (cut == ControllerPlatform::Cut::hold && d.cutAdapter && config_.dischargeTo && d.reason.starts_with("Discharging to "))
            reason_ = format("Discharging to %lld%% is unreachable on the charger on this machine. Charging is paused; unplug to run down",
                             static_cast<long long>(*config_.dischargeTo));
    }
    applyLED();
    applyLowPower(config_.lowPowerWanted(snap.percent, pluggedIn_));
    schedule(ChargePolicy::nextCheck(snap.percent, config_));
}

void Controller::setAdapter(bool cut)
{
    const uint8_t v = cut ? ChargeControlKeys::adapterDisabled : ChargeControlKeys::adapterNormal;
    if (auto chie = smc_.read(kCHIE); chie && !chie->bytes.empty() && chie->bytes[0] == v && adapterCut_ == cut) return;
    if (auto w = smc_.write(kCHIE, std::span(&v, 1)); !w) {
        lastError_ = platform_.describeCutFailure ? platform_.describeCutFailure(w.error())
                                                  : "CHIE write failed: " + w.error().description();
        log(*lastError_);
        return;
    }
    if (cut != adapterCut_) {
        const Date now = platform_.now();
        log(cut ? "adapter OFF" : "adapter ON");
        lastSwitch_ = now;
        while (!switchTimes_.empty() && now - switchTimes_.front() >= kFlapWindow) switchTimes_.pop_front();
        switchTimes_.push_back(now);
        if (switchTimes_.size() > kFlapSwitches && cut) {
            const uint8_t zero = ChargeControlKeys::adapterNormal;
            (void)smc_.write(kCHIE, std::span(&zero, 1));
            adapterCut_ = false;
            pausedUntil_ = now + kFlapPause;
            lastError_ = format("Charger switched %zu× in 2 min. Limit paused for 10 min", switchTimes_.size());
            log(*lastError_);
            switchTimes_.clear();
            return;
        }
    }
    adapterCut_ = cut;
    lastError_.reset();
}

void Controller::applyLED()
{
    if (!hasChargeLight_) return;
    uint8_t want;
    if (config_.led == ChargeConfig::LEDMode::system) {
        if (lastLED_ == ChargeControlKeys::ledSystem) return;
        want = ChargeControlKeys::ledSystem;
    } else {
        if (lastLED_ == ChargeControlKeys::ledOff && !adapterChangedSinceLED_) return;
        want = ChargeControlKeys::ledOff;
    }
    if (auto w = smc_.write(kACLC, std::span(&want, 1)); !w) {
        lastError_ = "ACLC write failed: " + w.error().description();
        return;
    }
    lastLED_ = want;
    adapterChangedSinceLED_ = false;
}

void Controller::applyLowPower(std::optional<bool> wish)
{
    if (!wish) {
        lastLowPower_.reset();
        return;
    }
    if (lastLowPower_ == wish) return;
    // Remembered before trying, so a failure is not retried until the wish changes.
    lastLowPower_ = wish;
    auto r = platform_.setLowPowerMode(*wish);
    if (!r) {
        lastError_ = platform_.lowPowerFailurePrefix + r.error();
        return;
    }
    log(*wish ? "low power mode on" : "low power mode off");
}

void Controller::saveConfig() { (void)platform_.store.save(config_); }

void Controller::schedule(double seconds)
{
    timer_.reset();
    // The handle is owned here, so a timer can never fire into a destroyed controller.
    timer_ = platform_.timers->after(seconds, seconds / 10, [this] { evaluate(); });
}

} // namespace tarvona
