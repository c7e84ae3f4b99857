/*
 * Builds each Linux backend when it is asked for, from the folders' Linux root, so every sysfs,
 * procfs and tool path resolves inside root() instead of "/" when a test tree is set. The
 * constructor keeps the user's runtime folder and the SysfsWriter; the writer goes to the keyboard
 * light, the charge switch and the built-in limit, the backends that write sysfs. battery() is
 * built once and kept, while the other backends are made fresh on each call and belong to the
 * caller. Battery lookups all go through PowerSupplyTree, so chargeAttributes, batteryFolder and
 * nothingToHold agree on which batteries exist.
 */
#include "Machine/LinuxMachine.h"

#include <cstdlib>

#include "Platform/linux/LinuxBatteryService.h"
#include "Platform/linux/LinuxBuiltInLimit.h"
#include "Platform/linux/LinuxChargeSwitch.h"
#include "Platform/linux/LinuxHIDDeviceRegistry.h"
#include "Platform/linux/LinuxKeyboardLight.h"
#include "Platform/linux/LinuxLowPowerSwitch.h"
#include "Platform/linux/LinuxNotifier.h"
#include "Platform/linux/LinuxPlatformVersion.h"
#include "Platform/linux/LinuxPowerEvents.h"
#include "Platform/linux/LinuxProcessSignaller.h"
#include "Platform/linux/LinuxSystemState.h"
#include "Platform/linux/LinuxUrlOpener.h"
#include "Platform/linux/PolkitChangeAuthorizer.h"
#include "Platform/linux/UPowerChargeThreshold.h"

namespace tarvona {

LinuxMachine::LinuxMachine(Folders folders, std::optional<std::filesystem::path> runtime, SysfsWriter writer)
    : Machine(std::move(folders)), runtime_(std::move(runtime)), writer_(writer)
{
}

LinuxMachine::~LinuxMachine() = default;

std::optional<std::filesystem::path> LinuxMachine::energyLibrary() const
{
    // Ours for Linux, beside the program: installed, or in a build tree.
    std::error_code ec;
    // The running binary's real path, so the search follows where the program lies and not the
    // working directory; when it cannot be read, no library is reported.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    // Tried in this order, the installed layout first: a binary at /usr/bin/x gives
    // /usr/lib/tarvona/libtarvona-energy-linux.so, then /usr/lib/libtarvona-energy-linux.so.
    for (const char* relative : {"../lib/tarvona/libtarvona-energy-linux.so", "../lib/libtarvona-energy-linux.so"}) {
        const std::filesystem::path candidate = (self.parent_path() / relative).lexically_normal();
        // A missing or unreadable candidate only sets ec and moves on to the next one.
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

const BatteryService& LinuxMachine::battery()
{
    // Made on the first call and kept, so the returned reference stays valid as long as the
    // machine does.
    if (!battery_) battery_ = std::make_unique<LinuxBatteryService>(root());
    return *battery_;
}

std::vector<Machine::ChargeAttributes> LinuxMachine::chargeAttributes()
{
    std::vector<ChargeAttributes> out;
    // One entry per battery found; with no battery the result is empty.
    for (const auto& b : PowerSupplyTree{root()}.batteries()) {
        // Named by the folder's last component, e.g. "BAT0"; the attribute list starts empty.
        ChargeAttributes a{b.filename().string(), b, {}};
        // All four names are always listed in this fixed order, present or not, so two readings
        // compare with == entry by entry.
        for (const char* file : {"charge_behaviour", "charge_control_end_threshold", "charge_control_start_threshold", "charge_types"})
            a.attributes.emplace_back(file, PowerSupplyTree::text(b, file));
        out.push_back(std::move(a));
    }
    return out;
}

std::filesystem::path LinuxMachine::batteryFolder() const { return PowerSupplyTree{root()}.classDir(); }

std::unique_ptr<SystemStateSource> LinuxMachine::systemState()
{
    LinuxSystemState::Options options;
    options.root = root();
    // The X11 display is passed only when DISPLAY is set; otherwise the option keeps its default.
    if (const char* display = std::getenv("DISPLAY")) options.x11Display = display;
    return std::make_unique<LinuxSystemState>(options);
}

std::unique_ptr<HIDDeviceRegistry> LinuxMachine::deviceRegistry() { return std::make_unique<LinuxHIDDeviceRegistry>(root()); }

std::vector<ConflictingTool> LinuxMachine::conflictingTools()
{
    // Facts are gathered from the files under root(); the UPower charge-threshold setting is
    // filled in before detection runs.
    auto facts = ConflictDetector::linuxFacts(root().string());
    facts.upowerChargeThreshold = upowerChargeThresholdEnabled();
    return ConflictDetector::detectLinux(facts);
}

std::unique_ptr<PlatformVersion> LinuxMachine::platformVersion() { return std::make_unique<LinuxPlatformVersion>(); }

std::unique_ptr<PowerUIClient> LinuxMachine::chargeLimitClient()
{
    return nullptr; // the daemon keeps the kernel's threshold itself (daemonKeepsBuiltInLimit)
}

std::unique_ptr<KeyboardLight> LinuxMachine::keyboardLight()
{
    return std::make_unique<LinuxKeyboardLight>(LinuxKeyboardLight::Options{root(), {}, std::chrono::milliseconds(250), writer_});
}

std::unique_ptr<Notifier> LinuxMachine::notifier() { return std::make_unique<LinuxNotifier>(); }

std::unique_ptr<UrlOpener> LinuxMachine::urlOpener() { return std::make_unique<LinuxUrlOpener>(); }

std::expected<std::unique_ptr<ProcessSignaller>, std::string> LinuxMachine::processSignaller()
{
    // Signals go to this kernel's processes, so they are found in its own /proc only.
    if (root().lexically_normal() != "/")
        return std::unexpected("signals reach this machine's own processes only, but TARVONA_LINUX_ROOT is " + root().string() + ".");
    return std::make_unique<LinuxProcessSignaller>();
}

std::shared_ptr<ChangeAuthorizer> LinuxMachine::changeAuthorizer() { return std::make_shared<PolkitChangeAuthorizer>(); }

std::expected<Machine::ChargeControls, std::string> LinuxMachine::chargeControls()
{
    ChargeControls out;
    // The switch is always built, so this never fails, and the light stays null.
    out.chargeSwitch = std::make_unique<LinuxChargeSwitch>(root(), writer_);
    return out; // Linux has no charge light for the daemon to keep dark
}

std::unique_ptr<BuiltInLimit> LinuxMachine::builtInLimit()
{
    // No battery with a charge_control_end_threshold: the machine holds no limit of its own.
    if (!LinuxChargeThreshold(root()).available()) return nullptr;
    // The threshold object is built only to ask whether one exists; null tells callers the machine
    // holds no limit.
    return std::make_unique<LinuxBuiltInLimit>(root(), folders().systemProduct, writer_);
}

std::unique_ptr<LowPowerSwitch> LinuxMachine::lowPowerSwitch()
{
    return std::make_unique<LinuxLowPowerSwitch>(LinuxLowPowerSwitch::Options{root(), std::nullopt});
}

std::optional<std::string> LinuxMachine::nothingToHold()
{
    // Any battery at all means there is something to hold.
    if (!PowerSupplyTree{root()}.batteries().empty()) return std::nullopt;
    return std::string("no battery in this machine (no system battery under /sys/class/power_supply); nothing to hold, idling");
}

// The notice callback is unnamed and ignored here; only the delay's who and why reach the events.
Machine::Events LinuxMachine::powerEvents(const SleepDelay& delay, std::function<void(const std::string&)>)
{
    LinuxPowerEvents::Options options;
    options.who = delay.who;
    options.why = delay.why;
    auto setup = LinuxPowerEvents::create(options);
    Events out;
    // Read before events is moved out: moving first would leave setup.events null and always give
    // false.
    out.followsSleep = setup.events && setup.events->followsSleep();
    out.events = std::move(setup.events);
    // Problems are kept even when some events could be subscribed to.
    out.problems = std::move(setup.problems);
    return out;
}

} // namespace tarvona
