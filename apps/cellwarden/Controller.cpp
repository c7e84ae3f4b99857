#include "Controller.h"

#include <utility>

#include "BatteryCore/Battery/BatteryReader.h"
#include "ChargeControl/AppleLimitSync.h"
#include "ChargeControl/ChargePolicy.h"
#include "ChargeControl/HelperConstants.h"
#include "Foundation/CalendarClock.h"
#include "Foundation/Format.h"
#include "Log.h"

namespace tarvona {

namespace {

constexpr double kSettle = 5;          // s after a switch in which evaluations only wait
constexpr double kFlapWindow = 120;    // s
constexpr size_t kFlapSwitches = 3;    // more than this many switches in the window trips the guard
constexpr double kFlapPause = 600;     // s
constexpr double kUnreadableRetry = 60;
// Changes arriving closer together than this are stored together, once the burst pauses: each
// store is a file write with two fsyncs on the main thread, which a client changing a setting
// hundreds of times a minute would otherwise make the whole daemon wait on.
constexpr double kSaveSpacing = 1;
constexpr double kBuiltInFresh = 1; // s a reading of the built-in limit serves the status
// Settings-change lines: at most this many in a window, then one count of those left out.
constexpr size_t kChangeLines = 10;
constexpr double kChangeLineWindow = 60;

long long ll(int64_t v) { return static_cast<long long>(v); }

// "config: limit 80% sail 5 discharge - led system boost 95% until 2026-03-01T16:05:09Z topup
// Mon,Fri 07:30 95% heat 40": every setting that changes what the daemon does, "-" when unset.
std::string configLine(const ChargeConfig& c)
{
    std::string line = format("config: limit %lld%% sail %lld discharge %s led %s", ll(c.limit), ll(c.sailRange),
                              c.dischargeTo ? std::to_string(*c.dischargeTo).c_str() : "-", std::string(text(c.led)).c_str());
    line += c.boost ? format(" boost %lld%% until %s", ll(c.boost->target), c.boost->until.iso8601().c_str()) : " boost -";
    if (c.topUp) {
        static const char* names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
        std::string days;
        for (int64_t d : c.topUp->weekdays)
            if (d >= 1 && d <= 7) days += (days.empty() ? "" : ",") + std::string(names[d - 1]);
        line += format(" topup %s %02lld:%02lld %lld%%", days.empty() ? "-" : days.c_str(), ll(c.topUp->hour),
                       ll(c.topUp->minute), ll(c.topUp->target));
    } else {
        line += " topup -";
    }
    line += c.heatLimit ? format(" heat %lld", ll(*c.heatLimit)) : std::string(" heat -");
    return line;
}

} // namespace

std::unique_ptr<Controller> Controller::create(ControllerPlatform platform)
{
    return std::unique_ptr<Controller>(new Controller(std::move(platform)));
}

Controller::Controller(ControllerPlatform platform)
    : platform_(std::move(platform)),
      changeLog_([this](const std::string& line) { logChangeLine(line); }, kChangeLines, kChangeLineWindow)
{
    config_ = platform_.store.load(platform_.now());
    // A daemon restarted while the adapter was disabled must know it did that.
    if (platform_.chargeSwitch->isCut().value_or(false)) adapterCut_ = true;
}

void Controller::reloadAdapterState()
{
    if (auto cut = platform_.chargeSwitch->isCut()) adapterCut_ = *cut;
}

void Controller::syncBuiltInLimit() { syncBuiltInLimit(config_); }

void Controller::syncBuiltInLimit(const ChargeConfig& old)
{
    BuiltInLimit* builtIn = platform_.builtInLimit;
    if (!platform_.keepsBuiltInLimit) return;
    if (!builtIn) {
        // Nothing here can hold a limit of its own: never report one as held.
        if (config_.nativeHold) {
            config_.nativeHold.reset();
            saveConfig();
        }
        return;
    }
    const bool managed = config_.nativeHold.has_value() || old.nativeHold.has_value();
    const auto action = AppleLimitSync::desired(config_, managed, platform_.now(), platform_.calendar());
    std::expected<void, std::string> done;
    switch (action.kind) {
    case AppleLimitSync::Action::Kind::leave: return;
    case AppleLimitSync::Action::Kind::hold: done = builtIn->hold(action.percent); break;
    case AppleLimitSync::Action::Kind::release:
        // The limit turned off gives back what the machine had before (or lifts it, when
        // nothing was remembered); whatever only wants to charge past the limit for a while (a
        // boost, a top-up, a calibration) or a limit the machine cannot hold lifts it.
        if (!config_.nativeHold && config_.limit >= 100 && !config_.calibration) {
            auto back = builtIn->putBack();
            if (back && *back) done = {};
            else done = back ? builtIn->release() : std::unexpected(back.error());
        } else {
            done = builtIn->release();
        }
        break;
    }
    if (done) {
        if (limitProblem_ && lastError_ == limitProblem_) lastError_.reset();
        limitProblem_.reset();
        return;
    }
    std::string problem = done.error();
    if (action.kind == AppleLimitSync::Action::Kind::hold) {
        // Never report a limit the machine does not hold: the switch holds it, or nothing can.
        config_.nativeHold.reset();
        saveConfig();
        const auto limit = static_cast<long long>(action.percent);
        problem += platform_.chargeSwitch->cut() == ChargeSwitch::Cut::none
                       ? format(". Nothing else on this machine can stop charging: the battery will charge past %lld%%", limit)
                       : format(". cellwarden holds %lld%% itself by pausing charging", limit);
    }
    lastError_ = limitProblem_ = problem;
    log(problem);
}

Controller::~Controller()
{
    // A change still waiting to be stored is not lost with the process.
    if (saveTimer_) saveConfig();
}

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
    // As it is now, not at the last evaluation: a boost or the user may have switched it since.
    // A reading under a second old is reused, so a burst of status requests reads it once.
    const Date now = platform_.now();
    const double age = now - builtInReadAt_;
    if (platform_.builtInLimit && (age < 0 || age >= kBuiltInFresh)) {
        builtInHeld_ = platform_.builtInLimit->held();
        builtInReadAt_ = now;
    }
    s.systemLimit = builtInHeld_;
    switch (platform_.chargeSwitch->cut()) {
    case ChargeSwitch::Cut::none: s.notes.push_back("This machine's firmware offers no charge control"); break;
    case ChargeSwitch::Cut::hold:
        s.notes.push_back("On this machine the battery holds its level while charging is paused, rather than sailing down");
        break;
    case ChargeSwitch::Cut::discharge: break;
    }
    if (config_.heatLimit && !temperatureKnown_) s.notes.push_back("Heat pause is unavailable on this machine: the battery reports no temperature");
    return s;
}

std::expected<void, std::string> Controller::apply(const ChargeConfig& config)
{
    const ChargeConfig old = config_;
    const Date now = platform_.now();
    config_ = config.sanitized(now);
    auto saved = storeChange(now);
    logChange(configLine(config_), now);
    syncBuiltInLimit(old);
    // The switch this change brings is the user's doing, not the charger flapping, even when it
    // waits out the settle time of an earlier switch.
    switchByUser_ = true;
    evaluate();
    return saved;
}

void Controller::afterEvaluation(std::function<void()> done)
{
    if (!evaluationDeferred_) return done();
    afterEvaluation_.push_back(std::move(done));
}

std::expected<void, std::string> Controller::storeChange(Date now)
{
    const double sinceSave = now - lastSave_;
    if (sinceSave < 0 || sinceSave >= kSaveSpacing) {
        saveTimer_.reset();
        lastSave_ = now;
        return platform_.store.save(config_);
    }
    if (!saveTimer_) saveTimer_ = platform_.timers->after(kSaveSpacing - sinceSave, kSaveSpacing / 10, [this] { saveConfig(); });
    // In force now, stored with the burst; a store that is failing says so already.
    if (auto failing = platform_.store.saveError()) return std::unexpected(*failing);
    return {};
}

void Controller::logChange(const std::string& line, Date now)
{
    offeredChange_ = &line;
    offeredLogged_ = false;
    changeLog_.log(line, now.sinceReference());
    offeredChange_ = nullptr;
    if (offeredLogged_) unloggedChange_.reset();
    else unloggedChange_ = line;
}

void Controller::logChangeLine(const std::string& line)
{
    log(line);
    if (offeredChange_ && line == *offeredChange_) {
        offeredLogged_ = true;
        return;
    }
    // A count of left-out changes at a flush: the change in force follows it, so the log ends
    // true. (Counted before a new change instead, that change follows.)
    if (!offeredChange_ && unloggedChange_) log(*std::exchange(unloggedChange_, std::nullopt));
}

void Controller::restoreDefaults()
{
    if (saveTimer_) saveConfig();
    (void)platform_.chargeSwitch->set(false);
    if (platform_.chargeLight) (void)platform_.chargeLight->set(false);
    adapterCut_ = false;
    log(platform_.chargeSwitch->restoredLine());
}

bool Controller::adapterPresent(const BatterySnapshot& snap) const
{
    if (auto present = platform_.chargeSwitch->adapterPresent()) return *present;
    return snap.adapter && snap.adapter->watts && *snap.adapter->watts > 0;
}

std::string Controller::reasonWithoutCut(const ChargePolicy::Decision& d, const ChargePolicy::Inputs& in) const
{
    if (d.cutAdapter) return "Charging normally: this machine's firmware offers no charge control";
    // Nothing stops charging at the limit unless the machine's own limit holds it there.
    const int64_t limit = ChargePolicy::effectiveLimit(config_, in);
    const bool heldThere = in.nativeLimit && *in.nativeLimit <= limit;
    if (limit >= 100 || heldThere || !in.pluggedIn) return d.reason;
    return format("Charging past %lld%%: this machine can neither pause charging nor hold %lld%%", static_cast<long long>(limit),
                  static_cast<long long>(limit));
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
            c.switchByUser_ = false;
            for (auto& done : std::exchange(c.afterEvaluation_, {})) done();
        }
    } finish{*this};
    evaluationDeferred_ = false;
    const Date now = platform_.now();
    // Left-out change lines are counted within a minute: evaluations come at least that often.
    changeLog_.flush(now.sinceReference());
    const auto reading = BatteryReader(*platform_.battery).snapshot(std::nullopt, now);
    if (!reading) {
        setAdapter(false);
        reason_ = "Battery unreadable, charging normally";
        schedule(kUnreadableRetry);
        return;
    }
    const BatterySnapshot& snap = *reading;
    lastPercent_ = snap.percent;

    // A wall clock set back must not stretch the settle time or the pause: a switch "in the
    // future" has settled, and a pause reaching further than its own length is over.
    const double sinceSwitch = now - lastSwitch_;
    if (sinceSwitch >= 0 && sinceSwitch < kSettle) {
        evaluationDeferred_ = true;
        schedule(kSettle);
        return;
    }

    pluggedIn_ = snap.externalConnected || (adapterCut_ && adapterPresent(snap));

    if (pausedUntil_ && now < *pausedUntil_ && *pausedUntil_ - now <= kFlapPause) {
        setAdapter(false);
        holdPause(now);
        return;
    }
    pausedUntil_.reset();

    const auto temperature = platform_.chargeSwitch->batteryTemperature(snap.temperature);
    temperatureKnown_ = temperature.has_value();
    builtInHeld_ = platform_.builtInLimit ? platform_.builtInLimit->held() : std::nullopt;
    builtInReadAt_ = now;
    const ChargePolicy::Inputs in{snap.percent, pluggedIn_, adapterCut_, builtInHeld_, temperature, heatPaused_, now,
                                  platform_.calendar(), platform_.words};
    // `nativeHold` stands in for the built-in limit only where that is not read as it is (a Mac's
    // policy file lags the system): elsewhere it would stand in for a limit the machine does not
    // hold, and the daemon would cut and restore around it.
    // Nor where the system was not holding a limit when the adapter was cut: a boost or top-up
    // that has ended left the system's limit off, and standing in for it would cut and restore
    // around a limit nobody holds.
    if (!adapterCut_) builtInSeenBeforeCut_ = builtInHeld_.has_value();
    ChargeConfig policyConfig = config_;
    if (!platform_.builtInLimit || platform_.builtInLimit->live() || !builtInSeenBeforeCut_) policyConfig.nativeHold.reset();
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
    const auto cut = platform_.chargeSwitch->cut();
    if (cut == ChargeSwitch::Cut::none) {
        // Nothing to switch: never claim a cut the firmware cannot make.
        if (adapterCut_) setAdapter(false);
        reason_ = reasonWithoutCut(d, in);
    } else {
        setAdapter(d.cutAdapter);
        reason_ = d.reason;
        if (cut == ChargeSwitch::Cut::hold && d.cutAdapter && config_.dischargeTo && d.reason.starts_with("Discharging to "))
            reason_ = format("Discharging to %lld%% is unreachable on the charger on this machine. Charging is paused; unplug to run down",
                             static_cast<long long>(*config_.dischargeTo));
    }
    applyLED();
    applyLowPower(config_.lowPowerWanted(snap.percent, pluggedIn_));
    // The flap guard undid this very cut: the status says so, not the decision it undid.
    if (pausedUntil_) holdPause(now);
    else schedule(ChargePolicy::nextCheck(snap.percent, config_));
}

void Controller::holdPause(Date now)
{
    reason_ = "Paused because the charger kept switching. Limit resumes at " + shortTime(platform_.calendar(), *pausedUntil_);
    schedule(*pausedUntil_ + 1 - now);
}

void Controller::setAdapter(bool cut)
{
    ChargeSwitch& chargeSwitch = *platform_.chargeSwitch;
    if (chargeSwitch.isCut() == cut && adapterCut_ == cut) return;
    if (auto w = chargeSwitch.set(cut); !w) {
        lastError_ = w.error();
        log(*lastError_);
        return;
    }
    if (cut != adapterCut_) {
        const Date now = platform_.now();
        log(cut ? "adapter OFF" : "adapter ON");
        lastSwitch_ = now;
        if (switchByUser_) {
            adapterCut_ = cut;
            lastError_.reset();
            return;
        }
        while (!switchTimes_.empty() && now - switchTimes_.front() >= kFlapWindow) switchTimes_.pop_front();
        switchTimes_.push_back(now);
        if (switchTimes_.size() > kFlapSwitches && cut) {
            (void)chargeSwitch.set(false);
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
    if (!platform_.chargeLight) return;
    bool dark;
    if (config_.led == ChargeConfig::LEDMode::system) {
        if (lastLED_ == false) return;
        dark = false;
    } else {
        if (lastLED_ == true && !adapterChangedSinceLED_) return;
        dark = true;
    }
    if (auto w = platform_.chargeLight->set(dark); !w) {
        lastError_ = w.error();
        return;
    }
    lastLED_ = dark;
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
    auto r = platform_.lowPower->set(*wish);
    if (!r) {
        lastError_ = r.error();
        return;
    }
    log(*wish ? "low power mode on" : "low power mode off");
}

void Controller::saveConfig()
{
    saveTimer_.reset();
    lastSave_ = platform_.now();
    (void)platform_.store.save(config_);
}

void Controller::schedule(double seconds)
{
    timer_.reset();
    // The handle is owned here, so a timer can never fire into a destroyed controller.
    timer_ = platform_.timers->after(seconds, seconds / 10, [this] { evaluate(); });
}

} // namespace tarvona
