/*
 * Builds each backend of the simulated Mac on the folder its vmacRoot names, kept in root_ from
 * construction, so vmacRoot must be set, as Machine's make ensures. battery() and smc() are made
 * once and kept; the kept SMC transport is also the one chargeControls opens its charge control
 * on. speed() asks the simulator once and caches the answer, while the other backends are made
 * fresh on each call.
 */
#include "Machine/VirtualMacMachine.h"

#include <cmath>

#include "Platform/sim/PmsetLowPowerSwitch.h"
#include "Platform/sim/SMCChargeControl.h"
#include "Platform/sim/SimChangeAuthorizer.h"
#include "Platform/sim/SimHIDDeviceRegistry.h"
#include "Platform/sim/SimKeyboardLight.h"
#include "Platform/sim/SimNotifier.h"
#include "Platform/sim/SimPlatformVersion.h"
#include "Platform/sim/SimSystemState.h"
#include "Platform/sim/SimUrlOpener.h"
#include "Platform/sim/VirtualMac.h"
#include "Platform/sim/VirtualMacBatteryService.h"
#include "Platform/sim/VirtualMacBuiltInLimit.h"
#include "Platform/sim/VirtualMacPowerEvents.h"
#include "Platform/sim/VirtualMacPowerUIClient.h"
#include "Platform/sim/VirtualMacProcessSignaller.h"
#include "Platform/sim/VirtualMacSMC.h"

namespace tarvona {

// The Machine base is built first, so folders() is already set when root_ reads it.
VirtualMacMachine::VirtualMacMachine(Folders folders) : Machine(std::move(folders)), root_(*this->folders().vmacRoot) {}

VirtualMacMachine::~VirtualMacMachine() = default;

double VirtualMacMachine::speed()
{
    // Asked only once: the first answer, or the fallback of 1, is cached.
    if (!speed_) {
        // Set before asking, so a failed request, or one that takes longer than the 2-second
        // limit, leaves 1.
        speed_ = 1;
        if (auto state = VirtualMac::request(root_, {{"op", "state"}}, std::chrono::seconds(2)); state && state->contains("state"))
            speed_ = (*state)["state"].value("speed", 1.0);
        // Catches zero, negative, NaN and infinite values, since !(x > 0) is also true for NaN; a
        // speed of 60 stays 60, and 0 becomes 1.
        if (!(*speed_ > 0) || !std::isfinite(*speed_)) speed_ = 1;
    }
    return *speed_;
}

// With root /tmp/vm and home /tmp/vm/Users/a, this gives "/Users/a".
std::filesystem::path VirtualMacMachine::homeInsideRoot() const { return "/" / folders().home.lexically_relative(root_); }

// Always reported, without checking that the file exists, unlike the search on Linux.
std::optional<std::filesystem::path> VirtualMacMachine::energyLibrary() const { return root_ / "usr/lib/libIOReport.dylib"; }

const BatteryService& VirtualMacMachine::battery()
{
    if (!battery_) battery_ = std::make_unique<VirtualMacBatteryService>(root_);
    return *battery_;
}

std::shared_ptr<SMCTransport> VirtualMacMachine::smc()
{
    // Made once; every caller, chargeControls included, shares the same transport.
    if (!smc_) smc_ = std::make_shared<VirtualMacSMC>(root_);
    return smc_;
}

std::unique_ptr<SystemStateSource> VirtualMacMachine::systemState() { return std::make_unique<SimSystemState>(root_); }

std::unique_ptr<HIDDeviceRegistry> VirtualMacMachine::deviceRegistry() { return std::make_unique<SimHIDDeviceRegistry>(root_); }

std::vector<ConflictingTool> VirtualMacMachine::conflictingTools()
{
    // Each path the detector asks about is resolved inside the virtual Mac; an error while
    // checking counts as absent.
    return ConflictDetector::detect([this](const std::string& path) {
        std::error_code ec;
        return std::filesystem::exists(folders().resolve(path), ec);
    });
}

std::unique_ptr<PlatformVersion> VirtualMacMachine::platformVersion() { return std::make_unique<SimPlatformVersion>(root_); }

std::unique_ptr<PowerUIClient> VirtualMacMachine::chargeLimitClient() { return VirtualMacPowerUIClient::make(root_); }

std::unique_ptr<KeyboardLight> VirtualMacMachine::keyboardLight() { return SimKeyboardLight::make(root_); }

std::unique_ptr<Notifier> VirtualMacMachine::notifier() { return std::make_unique<SimNotifier>(root_); }

std::unique_ptr<UrlOpener> VirtualMacMachine::urlOpener() { return std::make_unique<SimUrlOpener>(root_); }

std::expected<std::unique_ptr<ProcessSignaller>, std::string> VirtualMacMachine::processSignaller()
{
    return std::make_unique<VirtualMacProcessSignaller>(root_);
}

std::shared_ptr<ChangeAuthorizer> VirtualMacMachine::changeAuthorizer() { return std::make_shared<SimChangeAuthorizer>(root_); }

std::expected<Machine::ChargeControls, std::string> VirtualMacMachine::chargeControls()
{
    // Opened on the kept transport from smc(); a failure becomes the reason, prefixed with "SMC
    // unavailable: ".
    auto control = SMCChargeControl::open(smc());
    if (!control) return std::unexpected("SMC unavailable: " + control.error().description());
    ChargeControls out;
    // Taken before the control is moved into chargeSwitch; in the other order, light() would be
    // called through a moved-from pointer.
    out.light = (*control)->light();
    out.chargeSwitch = std::move(*control);
    return out;
}

std::unique_ptr<BuiltInLimit> VirtualMacMachine::builtInLimit() { return std::make_unique<VirtualMacBuiltInLimit>(folders()); }

std::unique_ptr<LowPowerSwitch> VirtualMacMachine::lowPowerSwitch()
{
    return std::make_unique<PmsetLowPowerSwitch>(folders().resolve("/usr/bin/pmset"));
}

// The sleep delay is unnamed and ignored here.
Machine::Events VirtualMacMachine::powerEvents(const SleepDelay&, std::function<void(const std::string&)> notice)
{
    // The machine holds a will-sleep until it is acknowledged; it needs no name for the holder.
    Events out;
    auto events = VirtualMacPowerEvents::subscribe(root_, std::move(notice));
    if (!events) out.problems.push_back("the virtual Mac's events could not be subscribed to");
    // Sleep is followed exactly when the subscription succeeded.
    out.followsSleep = events != nullptr;
    out.events = std::move(events);
    return out;
}

} // namespace tarvona
