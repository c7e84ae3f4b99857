#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "Controller.h"
#include "FakeTimers.h"
#include "Foundation/Format.h"
#include "Platform/fake/FakeBatteryService.h"
#include "Platform/fake/FakeChargeControl.h"
#include "Platform/fake/FakeSMC.h"
#include "Platform/sim/SMCChargeControl.h"
#include "support/TempFolder.h"

using namespace tarvona;
using namespace tarvona::testing;
namespace fs = std::filesystem;

namespace {

// A controller on fakes: a Mac's charge controls over the SMC key table (or a fake switch for
// machines that are not Macs), the battery service, the built-in limit, a clock in
// milliseconds that only moves when the test says so, and recorded Low Power Mode calls and log
// lines.
class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        smc_.addChargeControlKeys();
        builtIn_.isLive = false;
        setBattery(60, true);
    }
    void TearDown() override
    {
        controller_.reset();
    }

    void setBattery(int percent, bool external)
    {
        BatterySnapshot b;
        b.percent = percent;
        b.externalConnected = external;
        battery_.answer = b;
    }
    // Unplugging: the battery service says so, and so does AC-W.
    void unplug(int percent)
    {
        setBattery(percent, false);
        smc_.table.setBytes("AC-W", {0xFF});
    }
    void plug(int percent)
    {
        setBattery(percent, true);
        smc_.table.setBytes("AC-W", {0x01});
    }

    Controller& start(std::optional<ChargeConfig> config = std::nullopt)
    {
        if (config) ASSERT_STORE(*config);
        auto mac = SMCChargeControl::open(smcTransport_);
        EXPECT_TRUE(mac);
        macSwitch_ = std::move(*mac);
        macLight_ = macSwitch_->light();
        ControllerPlatform p;
        p.now = [this] { return timers_.now(); };
        p.calendar = [] { return Calendar("UTC", "en_GB"); };
        p.timers = &timers_;
        p.battery = &battery_;
        p.chargeSwitch = otherSwitch_ ? static_cast<ChargeSwitch*>(&*otherSwitch_) : macSwitch_.get();
        p.chargeLight = otherSwitch_ ? nullptr : macLight_.get();
        p.builtInLimit = &builtIn_;
        p.keepsBuiltInLimit = keepsBuiltInLimit_;
        p.lowPower = &lowPower_;
        p.store = store();
        p.log = [this](const std::string& line) { log_.push_back(line); };
        controller_ = Controller::create(std::move(p));
        return *controller_;
    }
    void ASSERT_STORE(const ChargeConfig& c) { ASSERT_TRUE(store().save(c)); }
    ConfigStore store() const { return ConfigStore::forFolders(Folders::virtualMac(root_)); }
    std::string chie() const { return hex(smc_.bytes("CHIE")); }
    static std::string hex(const std::vector<uint8_t>& b)
    {
        std::string s;
        for (auto x : b) s += format("%02x", x);
        return s;
    }
    int writesTo(const char* key) const
    {
        int n = 0;
        for (const auto& w : smc_.table.writes()) n += w.key == SMCKeyTable::code(key);
        return n;
    }
    bool logged(const std::string& line) const { return std::find(log_.begin(), log_.end(), line) != log_.end(); }

    std::shared_ptr<FakeSMC> smcTransport_ = std::make_shared<FakeSMC>();
    FakeSMC& smc_ = *smcTransport_;
    FakeBatteryService battery_;
    FakeTimers timers_{Date::fromReference(800'000'000)};
    const tarvona::testing::TempFolder folder_;
    const fs::path root_ = folder_.path();
    std::unique_ptr<SMCChargeControl> macSwitch_;
    std::unique_ptr<ChargeLight> macLight_;
    std::optional<FakeChargeSwitch> otherSwitch_; // a machine that is not a Mac: its switch, no light
    FakeBuiltInLimit builtIn_;                    // none in force; read as a Mac reads it (SetUp)
    bool keepsBuiltInLimit_ = false;
    FakeLowPowerSwitch lowPower_;
    std::vector<std::string> log_;
    std::unique_ptr<Controller> controller_;
};

ChargeConfig limit80()
{
    ChargeConfig c;
    c.limit = 80;
    return c;
}

} // namespace

TEST_F(ControllerTest, KnowsAtStartThatTheAdapterIsAlreadyDisabled)
{
    smc_.table.setBytes("CHIE", {0x08});
    EXPECT_TRUE(start().adapterCut());
}

TEST_F(ControllerTest, HoldsTheLimitWithSettleTimeAndSkipsRedundantWrites)
{
    setBattery(80, true);
    Controller& c = start(limit80());
    c.evaluate();
    EXPECT_TRUE(c.adapterCut());
    EXPECT_EQ(chie(), "08");
    EXPECT_EQ(c.status().reason, "Limit 80% reached. Running on battery to 75%");
    EXPECT_EQ(timers_.nextIn(), 10);
    EXPECT_DOUBLE_EQ(timers_.lastTolerance, 1.0);

    // Within the settle time nothing changes, whatever the battery says.
    timers_.advance(2);
    unplug(79);
    c.evaluate();
    EXPECT_TRUE(c.adapterCut());
    EXPECT_EQ(timers_.nextIn(), 5);

    // With the adapter disabled the battery service reports no external power; AC-W still does.
    smc_.table.setBytes("AC-W", {0x01});
    setBattery(78, false);
    timers_.advance(5);
    EXPECT_TRUE(c.status().pluggedIn);
    EXPECT_TRUE(c.adapterCut());
    const int chieWrites = writesTo("CHIE");
    timers_.advance(30);
    EXPECT_EQ(writesTo("CHIE"), chieWrites); // CHIE already 0x08: no write
    EXPECT_EQ(c.status().reason, "Resting on the charger. Charging resumes at 75%");
}

TEST_F(ControllerTest, AClockSetBackNeitherStretchesTheSettleTimeNorThePause)
{
    setBattery(80, true);
    Controller& c = start(limit80());
    c.evaluate();
    ASSERT_TRUE(c.adapterCut());
    timers_.setClockBack(3600);
    timers_.advance(6);
    setBattery(78, true);
    c.evaluate();
    EXPECT_EQ(c.status().reason, "Resting on the charger. Charging resumes at 75%");
    EXPECT_EQ(timers_.nextIn(), 10); // a normal look, not the 5-second settle loop
}

TEST_F(ControllerTest, FlapGuardPausesTheLimitOnTheFourthSwitchIfItIsACut)
{
    // Starting cut, the switches go restore, cut, restore, cut: the fourth trips the guard.
    // Starting normal, the fourth is a restore and passes; the fifth (a cut) trips it.
    struct Case { bool startCut; int trippingSwitch; } cases[] = {{true, 4}, {false, 5}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.startCut ? "starting cut" : "starting normal");
        smc_.table.setBytes("CHIE", {static_cast<uint8_t>(k.startCut ? 0x08 : 0x00)});
        Controller& c = start(limit80());
        bool plugged = k.startCut; // a cut start is undone by unplugging first
        for (int i = 1; i <= k.trippingSwitch; ++i) {
            plugged = !plugged;
            plugged ? plug(85) : unplug(85);
            c.evaluate();
            if (i < k.trippingSwitch) {
                EXPECT_EQ(c.adapterCut(), plugged) << "switch " << i;
                timers_.advance(10);
            }
        }
        EXPECT_FALSE(c.adapterCut());
        EXPECT_EQ(chie(), "00");
        const std::string expected = format("Charger switched %d× in 2 min. Limit paused for 10 min", k.trippingSwitch);
        EXPECT_EQ(c.status().lastError, expected);
        EXPECT_TRUE(logged(expected));
        // At once, not from the decision the guard undid.
        EXPECT_TRUE(c.status().reason.starts_with("Paused because the charger kept switching")) << c.status().reason;

        timers_.advance(60); // at 85 % the next look is a minute away
        EXPECT_FALSE(c.adapterCut());
        EXPECT_TRUE(c.status().reason.starts_with("Paused because the charger kept switching. Limit resumes at "))
            << c.status().reason;
        timers_.advance(600);
        EXPECT_TRUE(c.adapterCut()) << c.status().reason;
        EXPECT_EQ(c.status().reason, "Limit 80% reached. Running on battery to 75%");
        controller_.reset();
        timers_.advance(3600); // the next case starts with a clean two-minute window
    }
}

TEST_F(ControllerTest, SwitchesThatFollowTheUsersOwnChangesAreNotFlapping)
{
    // Limit off, on, a boost, the boost cancelled: four switches within two minutes, each the
    // user's doing (one of them waits out the settle time of the one before).
    setBattery(85, true);
    Controller& c = start(limit80());
    c.evaluate();
    ASSERT_TRUE(c.adapterCut());
    ChargeConfig off = limit80();
    off.limit = 100;
    ChargeConfig boost = limit80();
    boost.boost = ChargeConfig::Boost{100, timers_.now() + 3600};
    struct Step { const char* what; ChargeConfig config; double after; bool cut; } steps[] = {
        {"limit off", off, 10, false},
        {"limit on", limit80(), 10, true},
        {"boost", boost, 2, false}, // within the settle time: the switch comes when it ends
        {"boost cancelled", limit80(), 10, true},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        timers_.advance(s.after);
        c.apply(s.config);
        timers_.advance(5);
        EXPECT_EQ(c.adapterCut(), s.cut);
        EXPECT_EQ(c.status().lastError, std::nullopt);
    }
    EXPECT_EQ(c.status().reason, "Limit 80% reached. Running on battery to 75%");

    // Switches the charger makes on its own are still counted; when the guard undoes a cut, the
    // status says the limit is paused at once, not the decision that was undone.
    timers_.advance(200);
    for (int i = 1; i <= 4; ++i) {
        i % 2 ? unplug(85) : plug(85);
        c.evaluate();
        timers_.advance(10);
    }
    EXPECT_FALSE(c.adapterCut());
    EXPECT_EQ(c.status().lastError, "Charger switched 4× in 2 min. Limit paused for 10 min");
    EXPECT_TRUE(c.status().reason.starts_with("Paused because the charger kept switching")) << c.status().reason;
}

TEST_F(ControllerTest, RetiresOneShotSettingsAndSavesThemAtOnce)
{
    ChargeConfig discharge = limit80();
    discharge.dischargeTo = 50;
    setBattery(50, true);
    Controller& c = start(discharge);
    c.evaluate();
    EXPECT_FALSE(store().load(timers_.now()).dischargeTo);

    // Calibration: discharging at 15 % -> charging -> resting at 100 % for an hour -> done.
    ChargeConfig cal = limit80();
    cal.calibration = ChargeConfig::Calibration{ChargeConfig::Calibration::Phase::discharging, std::nullopt};
    setBattery(15, true);
    c.apply(cal);
    EXPECT_TRUE(logged("calibration: charging"));
    setBattery(100, true);
    timers_.advance(30);
    EXPECT_TRUE(logged("calibration: resting"));
    const auto saved = store().load(timers_.now()).calibration;
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->phase, ChargeConfig::Calibration::Phase::resting);
    EXPECT_EQ(saved->restUntil, timers_.now() + 3600);
    timers_.advance(3590);
    EXPECT_FALSE(logged("calibration: done"));
    timers_.advance(60);
    EXPECT_TRUE(logged("calibration: done"));
    EXPECT_FALSE(store().load(timers_.now()).calibration);
}

TEST_F(ControllerTest, RewritesTheDarkChargeLightAfterEveryPowerSourceChange)
{
    ChargeConfig c = limit80();
    c.led = ChargeConfig::LEDMode::off;
    Controller& ctl = start(c);
    ctl.evaluate();
    ctl.evaluate();
    EXPECT_EQ(writesTo("ACLC"), 1);
    EXPECT_EQ(hex(smc_.bytes("ACLC")), "01");
    ctl.noteAdapterChanged(); // unplugged and plugged back in: the firmware lit it again
    ctl.evaluate();
    EXPECT_EQ(writesTo("ACLC"), 2);

    smc_.failWrite("ACLC", 0x2bc);
    ctl.noteAdapterChanged();
    ctl.evaluate();
    ASSERT_TRUE(ctl.status().lastError);
    EXPECT_TRUE(ctl.status().lastError->starts_with("ACLC write failed: ")) << *ctl.status().lastError;
}

TEST_F(ControllerTest, RunsPmsetOncePerWish)
{
    ChargeConfig c = limit80();
    c.lowPowerAt = 20;
    struct Step { int percent; bool plugged; std::vector<bool> runs; } steps[] = {
        {25, false, {false}},
        {24, false, {false}},
        {20, false, {false, true}},
        {19, false, {false, true}},
        {19, true, {false, true, false}},
    };
    unplug(25);
    Controller& ctl = start(c);
    for (const auto& s : steps) {
        s.plugged ? plug(s.percent) : unplug(s.percent);
        ctl.evaluate();
        timers_.advance(10);
        EXPECT_EQ(lowPower_.calls, s.runs) << s.percent << (s.plugged ? " plugged" : "");
    }
    EXPECT_TRUE(logged("low power mode on"));

    // A launch that fails is reported, in the switch's words, and not retried until the wish
    // changes.
    lowPower_.failure = "pmset failed: No such file or directory";
    unplug(15);
    ctl.evaluate();
    ctl.evaluate();
    EXPECT_EQ(lowPower_.calls.size(), 4u);
    EXPECT_EQ(ctl.status().lastError, "pmset failed: No such file or directory");
}

TEST_F(ControllerTest, HardwareFaultsNeverStopIt)
{
    setBattery(85, true);
    Controller& c = start(limit80());
    smc_.failWrite("CHIE", 0x2bc);
    c.evaluate();
    EXPECT_FALSE(c.adapterCut());
    ASSERT_TRUE(c.status().lastError);
    EXPECT_TRUE(c.status().lastError->starts_with("CHIE write failed: "));
    EXPECT_TRUE(logged(*c.status().lastError));

    smc_.table.find(SMCKeyTable::code("CHIE"))->failWrite.reset();
    c.evaluate();
    EXPECT_TRUE(c.adapterCut());
    EXPECT_FALSE(c.status().lastError); // a successful switch clears it

    battery_.answer = std::unexpected(BatteryService::Failure{false, 0x2c0});
    timers_.advance(60);
    EXPECT_FALSE(c.adapterCut());
    EXPECT_EQ(chie(), "00");
    EXPECT_EQ(c.status().reason, "Battery unreadable, charging normally");
    EXPECT_EQ(timers_.nextIn(), 60);
}

TEST_F(ControllerTest, AppliesSanitizedAndLogsIt)
{
    Controller& c = start();
    ChargeConfig wild;
    wild.limit = 150;
    wild.dischargeTo = 40;
    wild.heatLimit = 70;
    wild.boost = ChargeConfig::Boost{95, timers_.now() + 7200};
    wild.topUp = ChargeConfig::TopUp{{2, 6}, 7, 5, 95};
    c.apply(wild);
    EXPECT_EQ(c.status().config.limit, 100);
    EXPECT_EQ(store().load(timers_.now()).limit, 100);
    EXPECT_EQ(log_.front(), "config: limit 100% sail 5 discharge 40 led system boost 100% until " +
                                (timers_.now() + 7200).iso8601() + " topup Mon,Fri 07:05 100% heat 50");
    c.restoreDefaults();
    EXPECT_EQ(chie(), "00");
    EXPECT_EQ(hex(smc_.bytes("ACLC")), "00");
    EXPECT_EQ(log_.back(), "restored CHIE=00 ACLC=00");
}

TEST_F(ControllerTest, TheHeldValueStandsInOnlyForASystemLimitSeenHoldingBeforeTheCut)
{
    // A Mac reads its system limit from a file that cannot be trusted while the adapter is cut.
    // Seen holding 80 % before the cut: 80 % stands in, and the battery rests there. Switched off
    // by a boost that has since ended: nothing stands in, and the limit sails as usual instead
    // of switching at 80 % every few seconds.
    struct Case { const char* what; std::optional<int64_t> seen; int startAt; std::string cutReason, at80; bool cutAt80; };
    const Case cases[] = {
        {"system limit on", 80, 83, "Running on battery down to 80%, then holding there",
         "Held at 80% on the charger. The battery is resting", false},
        {"system limit off after a boost", std::nullopt, 95, "Limit 80% reached. Running on battery to 75%",
         "Limit 80% reached. Running on battery to 75%", true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        ChargeConfig c = limit80();
        c.nativeHold = 80;
        if (!k.seen) c.boost = ChargeConfig::Boost{95, timers_.now() + 30};
        builtIn_.holding = k.seen;
        setBattery(k.startAt, true);
        Controller& ctl = start(c);
        ctl.evaluate();
        timers_.advance(60); // any boost is over
        EXPECT_TRUE(ctl.adapterCut());
        EXPECT_EQ(ctl.status().reason, k.cutReason);
        builtIn_.holding.reset(); // unreadable while cut
        for (int p = k.startAt - 1; p >= 80; --p) {
            setBattery(p, true);
            timers_.advance(10);
        }
        for (int i = 0; i < 3; ++i) timers_.advance(10);
        EXPECT_EQ(ctl.adapterCut(), k.cutAt80);
        EXPECT_EQ(ctl.status().reason, k.at80);
        EXPECT_EQ(ctl.status().lastError, std::nullopt);
        controller_.reset();
        smc_.table.setBytes("CHIE", {0x00});
        timers_.advance(3600);
    }
}

TEST_F(ControllerTest, TheStatusShowsTheSystemLimitAsItIsNow)
{
    builtIn_.holding = 80;
    ChargeConfig c = limit80();
    c.nativeHold = 80;
    setBattery(70, true);
    Controller& ctl = start(c);
    ctl.evaluate();
    EXPECT_EQ(ctl.status().systemLimit, 80);
    // Switched off for a boost between two evaluations (the next is a minute away).
    builtIn_.holding.reset();
    timers_.advance(1);
    EXPECT_EQ(ctl.status().systemLimit, std::nullopt);
}

TEST_F(ControllerTest, ABurstOfChangesIsStoredAndLoggedTogether)
{
    setBattery(40, true);
    Controller& c = start(limit80());
    auto limited = [](int64_t limit) {
        ChargeConfig k;
        k.limit = limit;
        return k;
    };
    auto changeLines = [&] {
        std::vector<std::string> lines;
        for (const auto& l : log_)
            if (l.starts_with("config: ") || l.starts_with("suppressed ")) lines.push_back(l);
        return lines;
    };
    // A client changing the limit 30 times within a third of a second.
    for (int64_t limit = 51; limit <= 80; ++limit) {
        EXPECT_TRUE(c.apply(limited(limit)));
        timers_.advance(0.01);
    }
    EXPECT_EQ(c.status().config.limit, 80); // every change is in force at once
    EXPECT_EQ(store().load(timers_.now()).limit, 51);
    EXPECT_EQ(changeLines().size(), 10u);
    timers_.advance(1);
    EXPECT_EQ(store().load(timers_.now()).limit, 80); // the burst stored once it paused

    // The count of left-out lines comes within a minute, followed by the change in force.
    timers_.advance(60);
    auto lines = changeLines();
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[10], "suppressed 20 lines like: config: limit 61% sail 5 discharge - led system boost - topup - heat -");
    EXPECT_EQ(lines[11], "config: limit 80% sail 5 discharge - led system boost - topup - heat -");

    // A change on its own is stored at once; one still waiting is stored before the daemon ends.
    c.apply(limited(70));
    EXPECT_EQ(store().load(timers_.now()).limit, 70);
    c.apply(limited(75));
    c.restoreDefaults();
    EXPECT_EQ(store().load(timers_.now()).limit, 75);
}

// Machines that are not Macs: what the machine says about its charge control changes the
// words and what is switched, never the policy's decisions.

TEST_F(ControllerTest, AKernelThresholdInForceIsTheBuiltInLimitAndIsNotFought)
{
    builtIn_.isLive = true;
    builtIn_.holding = 80;
    ChargeConfig c = limit80();
    c.nativeHold = 80;
    setBattery(80, true);
    Controller& ctl = start(c);
    for (int i = 0; i < 6; ++i) {
        ctl.evaluate();
        timers_.advance(11);
    }
    EXPECT_EQ(writesTo("CHIE"), 0);
    EXPECT_EQ(ctl.status().reason, "Held at 80% on the charger. The battery is resting");
    EXPECT_EQ(ctl.status().systemLimit, 80);

    // The kernel does not hold it after all: one cut, kept, and no stand-in from nativeHold.
    builtIn_.holding.reset();
    for (int i = 0; i < 6; ++i) {
        ctl.evaluate();
        timers_.advance(11);
    }
    EXPECT_EQ(writesTo("CHIE"), 1);
    EXPECT_TRUE(ctl.adapterCut());
    EXPECT_FALSE(ctl.status().lastError);
    EXPECT_EQ(ctl.status().systemLimit, std::nullopt); // what the machine holds, not what was asked
}

TEST_F(ControllerTest, NoChargeControlAndNoChargeLightAreSaidNotFailedOn)
{
    otherSwitch_.emplace();
    otherSwitch_->kind = ChargeSwitch::Cut::none;
    ChargeConfig c = limit80();
    c.led = ChargeConfig::LEDMode::off;
    setBattery(85, true);
    Controller& ctl = start(c);
    ctl.evaluate();
    auto s = ctl.status();
    EXPECT_FALSE(s.adapterCut);
    EXPECT_EQ(s.reason, "Charging normally: this machine's firmware offers no charge control");
    EXPECT_FALSE(s.lastError);
    EXPECT_EQ(s.notes, std::vector<std::string>{"This machine's firmware offers no charge control"});
    EXPECT_TRUE(otherSwitch_->writes.empty());

    // Below the limit it charges, and nothing will stop it at the limit: said so.
    setBattery(60, true);
    timers_.advance(60);
    EXPECT_EQ(ctl.status().reason, "Charging past 80%: this machine can neither pause charging nor hold 80%");
    // Unless the machine's own limit holds it there.
    builtIn_.holding = 80;
    timers_.advance(60);
    EXPECT_EQ(ctl.status().reason.find("Charging past"), std::string::npos) << ctl.status().reason;
}

TEST_F(ControllerTest, ACutThatOnlyHoldsSaysSoAndADischargeTargetIsUnreachable)
{
    otherSwitch_.emplace();
    otherSwitch_->kind = ChargeSwitch::Cut::hold;
    ChargeConfig c = limit80();
    c.dischargeTo = 50;
    setBattery(60, true);
    Controller& ctl = start(c);
    ctl.evaluate();
    const auto s = ctl.status();
    EXPECT_TRUE(s.adapterCut);
    EXPECT_EQ(s.reason, "Discharging to 50% is unreachable on the charger on this machine. Charging is paused; unplug to run down");
    EXPECT_EQ(s.notes, std::vector<std::string>{
                           "On this machine the battery holds its level while charging is paused, rather than sailing down"});
}

TEST_F(ControllerTest, HeatPauseUnavailableWithoutABatteryTemperature)
{
    for (const char* k : {"TB0T", "TB1T", "TB2T"}) smc_.table.remove(k);
    ChargeConfig c = limit80();
    Controller& ctl = start(c);
    ctl.evaluate();
    EXPECT_TRUE(ctl.status().notes.empty()); // no heat limit asked for
    c.heatLimit = 40;
    ctl.apply(c);
    EXPECT_EQ(ctl.status().notes, std::vector<std::string>{"Heat pause is unavailable on this machine: the battery reports no temperature"});
}

TEST_F(ControllerTest, TheBuiltInLimitIsKeptInStepAndARefusalIsToldAsItIs)
{
    struct Case {
        const char* what;
        ChargeSwitch::Cut cut;
        std::string consequence;
    };
    const Case cases[] = {
        {"charging can be paused", ChargeSwitch::Cut::hold, ". cellwarden holds 85% itself by pausing charging"},
        {"nothing can stop charging", ChargeSwitch::Cut::none,
         ". Nothing else on this machine can stop charging: the battery will charge past 85%"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        builtIn_ = FakeBuiltInLimit{};
        builtIn_.refusal = "Kernel charge threshold not set: the driver refused it";
        keepsBuiltInLimit_ = true;
        otherSwitch_.emplace();
        otherSwitch_->kind = k.cut;
        setBattery(60, true);
        Controller& ctl = start(limit80());
        ctl.syncBuiltInLimit(); // at start and after a wake: nothing asked of it yet
        EXPECT_TRUE(builtIn_.calls.empty());

        ChargeConfig c = limit80();
        c.limit = 85;
        c.nativeHold = 85;
        ctl.apply(c);
        EXPECT_EQ(builtIn_.calls, std::vector<std::string>{"hold 85"});
        const std::string expected = *builtIn_.refusal + k.consequence;
        auto s = ctl.status();
        EXPECT_EQ(s.lastError, expected);
        EXPECT_TRUE(logged(expected));
        // Never reported as held: neither in the status nor in the stored configuration.
        EXPECT_EQ(s.config.nativeHold, std::nullopt);
        EXPECT_EQ(store().load(timers_.now()).nativeHold, std::nullopt);
        EXPECT_EQ(s.systemLimit, std::nullopt);
        if (k.cut == ChargeSwitch::Cut::none) {
            EXPECT_EQ(s.reason, "Charging past 85%: this machine can neither pause charging nor hold 85%");
        }

        // A limit the machine does hold clears the stale refusal.
        builtIn_.refusal.reset();
        ChargeConfig held = limit80();
        held.nativeHold = 80;
        ctl.apply(held);
        s = ctl.status();
        EXPECT_EQ(s.lastError, std::nullopt);
        EXPECT_EQ(s.systemLimit, 80);
        EXPECT_EQ(s.config.nativeHold, 80);
        controller_.reset();
    }
}

TEST_F(ControllerTest, TurningTheLimitOffPutsBackWhatWasThereAndABoostOnlyLiftsIt)
{
    keepsBuiltInLimit_ = true;
    ChargeConfig held = limit80();
    held.nativeHold = 80;
    builtIn_.holding = 80;
    builtIn_.original = std::optional<int64_t>(90); // the user's own threshold, from before
    Controller& ctl = start(held);

    ChargeConfig boost = held;
    boost.boost = ChargeConfig::Boost{100, timers_.now() + 3600};
    ctl.apply(boost);
    EXPECT_EQ(builtIn_.calls, std::vector<std::string>{"release"});
    EXPECT_EQ(builtIn_.original, std::optional<int64_t>(90)); // still remembered

    ChargeConfig off;
    off.limit = 100;
    ctl.apply(held);
    ctl.apply(off);
    EXPECT_EQ(builtIn_.calls, (std::vector<std::string>{"release", "hold 80", "put back"}));
    EXPECT_EQ(builtIn_.holding, 90);
    EXPECT_EQ(ctl.status().systemLimit, 90);

    // Nothing remembered: turning it off lifts the limit.
    ctl.apply(held);
    ctl.apply(off);
    EXPECT_EQ(builtIn_.calls.back(), "release");
    EXPECT_EQ(builtIn_.holding, std::nullopt);
}
