// cellwarden: the root charge-control daemon.
//
// Start-up, in order: the root check, the controller (which opens the SMC), the four signals,
// power-source and sleep / wake events, the 30-second watch on its own executable, a first
// evaluation, the client socket; then the run loop for ever. Everything runs on the main
// thread except the socket's reader, which hands its work to the main queue. Every orderly end
// restores CHIE and ACLC to 0x00 first, so the adapter is never left disabled.
//
// The machine is chosen here and only here: the virtual Mac when TARVONA_VMAC_ROOT is set,
// else this Linux machine, whose sysfs is under TARVONA_LINUX_ROOT ("/" unless set; tests
// point it at a fake tree). On Linux the kernel's charge threshold is the built-in limit (kept
// written by the daemon, again at start and after each wake), and a machine without a battery
// is said once and then left alone: the daemon idles until stopped, so systemd does not
// restart it over and over.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>

#include <systemd/sd-daemon.h>

#include "BatteryCore/Battery/NativeChargeLimit.h"
#include "ChargeControl/AppleLimitSync.h"
#include "CSMC/smc.h"
#include "ChargeControl/HelperConstants.h"
#include "ChargeControl/HelperClient.h"
#include "Controller.h"
#include "ExecutableWatch.h"
#include "Foundation/Format.h"
#include "Log.h"
#include "LowPowerMode.h"
#include "Platform/CodeSignature.h"
#include "Platform/Folders.h"
#include "Platform/IpcServer.h"
#include "Platform/PowerEvents.h"
#include "Platform/RunLoop.h"
#include "Platform/linux/LinuxBatteryService.h"
#include "Platform/linux/LinuxChargeThreshold.h"
#include "Platform/linux/LinuxPowerUIClient.h"
#include "Platform/linux/PowerSupplyTree.h"
#include "Platform/linux/LinuxPowerEvents.h"
#include "Platform/linux/LinuxSMC.h"
#include "Platform/sim/VirtualMac.h"
#include "Platform/sim/VirtualMacBatteryService.h"
#include "Platform/sim/VirtualMacPowerEvents.h"
#include "Platform/sim/VirtualMacSMC.h"
#include "RunLoopTimers.h"
#include "Service.h"

namespace tarvona {
const char* teamPublicKeyHex(); // generated at build time from the team's public key
}

using namespace tarvona;

namespace {

constexpr double kSleepLowPercent = 30;
constexpr double kWatchInterval = 30;

// The pieces of one machine: its SMC transport, battery service, power events and speed.
struct Machine {
    std::unique_ptr<LinuxSMC> linuxSMC; // owns the Linux transport
    std::unique_ptr<BatteryService> battery;
    std::unique_ptr<PowerEvents> events;
    std::vector<std::string> eventProblems; // event sources that could not be set up
    bool followsSleep = false;              // sleep messages arrive (and are acknowledged)
    std::function<std::expected<void, std::string>(bool)> lowPower;
    double speed = 1;
    std::function<void(ControllerPlatform&)> adapt; // what differs from a Mac, if anything
};

Machine virtualMac(const Folders& folders)
{
    Machine m;
    const auto root = *folders.vmacRoot;
    VirtualMacSMC::useRoot(root);
    csmc_set_transport(VirtualMacSMC::transport());
    m.battery = std::make_unique<VirtualMacBatteryService>(root);
    m.events = VirtualMacPowerEvents::subscribe(root);
    m.followsSleep = m.events != nullptr;
    if (auto state = VirtualMac::request(root, {{"op", "state"}}); state && state->contains("state"))
        m.speed = (*state)["state"].value("speed", 1.0);
    m.lowPower = [pmset = folders.resolve("/usr/bin/pmset")](bool on) { return LowPowerMode::viaPmset(pmset, on); };
    return m;
}

// The kernel's threshold in step with the configuration's `nativeHold`; the error text, in
// Linux words, when the driver would not hold it (the controller then holds the limit itself).
std::optional<std::string> syncKernelThreshold(const std::filesystem::path& root, const ChargeConfig& next, const ChargeConfig& old)
{
    const bool managed = next.nativeHold.has_value() || old.nativeHold.has_value();
    if (!managed) return std::nullopt;
    auto client = LinuxPowerUIClient::open(root);
    if (!client) return std::nullopt; // no threshold: the cut holds the limit
    if (AppleLimitSync::reconcile(next, managed, Date::now(), Calendar::current(), client.get())) return std::nullopt;
    const std::string why = client->lastFailure() ? client->lastFailure()->description() : "it could not be read";
    return "Kernel charge threshold not set: " + why + ". cellwarden holds the limit itself";
}

Machine linuxMachine(const std::filesystem::path& root)
{
    Machine m;
    m.linuxSMC = std::make_unique<LinuxSMC>(root);
    csmc_set_transport(m.linuxSMC->transport());
    m.battery = std::make_unique<LinuxBatteryService>(root);
    auto events = LinuxPowerEvents::create({});
    m.followsSleep = events.events && events.events->followsSleep();
    m.events = std::move(events.events);
    m.eventProblems = std::move(events.problems);
    m.lowPower = [root](bool on) { return LowPowerMode::onLinux({root, std::nullopt}, on); };
    m.adapt = [root, smc = m.linuxSMC.get()](ControllerPlatform& p) {
        p.nativeLimit = [root] { return LinuxChargeThreshold(root).inForce(); };
        p.nativeLimitLive = true;
        p.syncNativeLimit = [root](const ChargeConfig& next, const ChargeConfig& old) { return syncKernelThreshold(root, next, old); };
        p.cutKind = [smc] {
            switch (smc->cutKind()) {
            case LinuxSMC::CutKind::discharge: return ControllerPlatform::Cut::discharge;
            case LinuxSMC::CutKind::hold: return ControllerPlatform::Cut::hold;
            case LinuxSMC::CutKind::none: break;
            }
            return ControllerPlatform::Cut::none;
        };
        p.describeCutFailure = [smc](const SMCError& e) -> std::string {
            const std::string file = "/sys/class/power_supply/" + std::string(smc->batteryName()) + "/charge_behaviour";
            if (e.kind == SMCError::Case::notPrivileged) return "charge_behaviour write failed: writing " + file + " requires root";
            if (e.kind == SMCError::Case::keyNotFound) return "charge_behaviour write failed: the driver offers no charge_behaviour";
            return "charge_behaviour write failed: " + file + ": " + std::strerror(smc->lastErrno() ? smc->lastErrno() : EIO);
        };
        p.lowPowerFailurePrefix = "";
        p.restoredLine = "restored charge_behaviour=auto";
    };
    return m;
}

// No battery: said once, then nothing but the signals that end the daemon.
int idleWithoutBattery(RunLoop& loop)
{
    log("no battery in this machine (no system battery under /sys/class/power_supply); nothing to hold, idling");
    std::vector<RunLoop::Source> signalSources;
    for (int signo : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) signalSources.push_back(loop.onSignal(signo, [&loop] { loop.exit(0); }));
    return loop.run();
}

// The listening socket: handed over by systemd, else made here.
std::expected<std::unique_ptr<IpcServer>, std::string> openSocket(const Folders& folders)
{
    if (!folders.vmacRoot && sd_listen_fds(1) == 1) return IpcServer::adopt(SD_LISTEN_FDS_START, Service::serverOptions());
    return IpcServer::listen(HelperClient::socketPath(folders), Service::serverOptions());
}

} // namespace

int main()
{
    // Blocked before any thread starts, so only the run loop receives them.
    RunLoop::blockSignals({SIGTERM, SIGINT, SIGHUP, SIGQUIT});
    std::signal(SIGPIPE, SIG_IGN);

    const bool onVirtualMac = std::getenv("TARVONA_VMAC_ROOT") && *std::getenv("TARVONA_VMAC_ROOT");
    if (::geteuid() != 0) {
        log(onVirtualMac ? "must run as root (launchd daemon)" : "must run as root (systemd service)");
        return 1;
    }
    auto created = RunLoop::create();
    if (!created) {
        log("run loop unavailable: " + created.error());
        return 1;
    }
    RunLoop& loop = **created;

    const Folders folders = Folders::forThisProcess();
    const std::filesystem::path sysRoot = linuxRoot();
    if (!folders.vmacRoot && PowerSupplyTree{sysRoot}.batteries().empty()) return idleWithoutBattery(loop);
    Machine machine = folders.vmacRoot ? virtualMac(folders) : linuxMachine(sysRoot);
    RunLoopTimers timers(loop, machine.speed);

    ControllerPlatform platform;
    platform.now = timers.clock();
    platform.calendar = [] { return Calendar::current(); };
    platform.timers = &timers;
    platform.battery = machine.battery.get();
    platform.nativeLimit = [folders]() -> std::optional<int64_t> {
        if (auto n = NativeChargeLimit::current(folders)) return n->limit;
        return std::nullopt;
    };
    platform.setLowPowerMode = machine.lowPower;
    platform.store = ConfigStore::forFolders(folders);
    platform.log = [](const std::string& line) { log(line); };
    if (machine.adapt) machine.adapt(platform);

    auto made = Controller::create(std::move(platform));
    if (!made) {
        log((folders.vmacRoot ? "SMC unavailable: " : "charge control unavailable: ") + made.error().description());
        return 1;
    }
    Controller& controller = **made;
    controller.syncNativeLimit();
    log("cellwarden " + std::string(HelperConstants::version) + " starting");

    std::vector<RunLoop::Source> signalSources;
    for (int signo : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
        signalSources.push_back(loop.onSignal(signo, [&] {
            controller.restoreDefaults();
            loop.exit(0);
        }));

    RunLoop::Source powerSource;
    if (machine.events && machine.events->fd() >= 0) {
        PowerEvents& events = *machine.events;
        powerSource = loop.onReadable(events.fd(), [&](uint32_t) {
            for (const auto& e : events.drain()) {
                switch (e.kind) {
                case PowerEvents::Kind::powerSourceChanged:
                    controller.noteAdapterChanged();
                    // Changes caused by our own switching are left to the settle time.
                    if (controller.sinceLastSwitch() >= 5) controller.evaluate();
                    break;
                case PowerEvents::Kind::canSystemSleep:
                    events.allowSleep(e.sleepId);
                    break;
                case PowerEvents::Kind::systemWillSleep: {
                    const auto p = controller.lastPercent();
                    if (controller.adapterCut() && (!p || *p < kSleepLowPercent)) {
                        controller.setAdapter(false);
                        log("sleep: battery low, adapter ON for sleep");
                    }
                    events.allowSleep(e.sleepId);
                    break;
                }
                case PowerEvents::Kind::systemHasPoweredOn:
                    // Firmware may have forgotten the threshold and the charge behaviour.
                    controller.reloadAdapterState();
                    controller.syncNativeLimit();
                    controller.evaluate();
                    break;
                }
            }
        });
    }
    if (!powerSource || !machine.followsSleep) log("warning: could not register for sleep notifications");
    for (const auto& problem : machine.eventProblems) log("warning: " + problem);

    // The watch is on the file as it was named at start-up: a new file there is a new version.
    const auto exe = runningExecutable();
    const auto initial = exe ? executableStamp(*exe) : std::nullopt;
    RunLoop::Source updateTimer = loop.every(kWatchInterval, 0, [&] {
        if (!exe || !executableReplaced(initial, executableStamp(*exe))) return;
        log("binary replaced, restarting into the new version");
        controller.restoreDefaults();
        loop.exit(0);
    });

    controller.evaluate();

    Service service(controller, loop);
    auto server = openSocket(folders);
    if (!server) {
        log("client socket unavailable: " + server.error());
    } else {
        Requirement requirement;
        for (auto id : HelperConstants::clientRequirement.identifiers) requirement.identifiers.emplace_back(id);
        requirement.team = std::string(HelperConstants::clientRequirement.teamIdentifier);
        if (auto key = codesign::publicKeyFromHex(teamPublicKeyHex())) requirement.teamKey = *key;
        else log("warning: the team's public key is unusable; every client will be refused");
        service.attach(
            **server, [requirement](pid_t pid) { return codesign::verifyProcess(pid, requirement); },
            [](const std::string& line) { log(line); });
    }

    const int status = loop.run();
    // The socket goes first, so no request reaches a controller that is going away.
    if (server) server->reset();
    return status;
}
