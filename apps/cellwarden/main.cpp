// cellwarden: the root charge-control daemon.
//
// Start-up, in order: the root check, the controller (which opens the SMC), the four signals,
// power-source and sleep / wake events, the 30-second watch on its own executable, a first
// evaluation, the client socket; then the run loop for ever. Everything runs on the main
// thread except the socket's reader, which hands its work to the main queue. Every orderly end
// restores CHIE and ACLC to 0x00 first, so the adapter is never left disabled.
//
// The machine is chosen here and only here: the virtual Mac when TARVONA_VMAC_ROOT is set,
// else this Linux machine.
#include <chrono>
#include <csignal>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include <systemd/sd-daemon.h>

#include "BatteryCore/Battery/NativeChargeLimit.h"
#include "CSMC/smc.h"
#include "ChargeControl/HelperConstants.h"
#include "ChargeControl/HelperClient.h"
#include "Controller.h"
#include "ExecutableWatch.h"
#include "Foundation/Format.h"
#include "Log.h"
#include "LowPowerMode.h"
#include "PeerCheck.h"
#include "Platform/CodeSignature.h"
#include "Platform/Folders.h"
#include "Platform/IpcServer.h"
#include "Platform/PowerEvents.h"
#include "Platform/RunLoop.h"
#include "Platform/linux/LinuxBatteryService.h"
#include "Platform/linux/LinuxPowerEvents.h"
#include "Platform/linux/LinuxSMC.h"
#include "Platform/linux/PolkitChangeAuthorizer.h"
#include "Platform/sim/SimChangeAuthorizer.h"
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
    std::shared_ptr<ChangeAuthorizer> authorizer; // who may change the settings
    double speed = 1;
};

Machine virtualMac(const Folders& folders)
{
    Machine m;
    const auto root = *folders.vmacRoot;
    VirtualMacSMC::useRoot(root);
    csmc_set_transport(VirtualMacSMC::transport());
    m.battery = std::make_unique<VirtualMacBatteryService>(root);
    m.events = VirtualMacPowerEvents::subscribe(root, [](const std::string& line) { log(line); });
    m.authorizer = std::make_shared<SimChangeAuthorizer>(root);
    m.followsSleep = m.events != nullptr;
    if (auto state = VirtualMac::request(root, {{"op", "state"}}); state && state->contains("state"))
        m.speed = (*state)["state"].value("speed", 1.0);
    m.lowPower = [pmset = folders.resolve("/usr/bin/pmset")](bool on) { return LowPowerMode::viaPmset(pmset, on); };
    return m;
}

Machine linuxMachine()
{
    Machine m;
    m.linuxSMC = std::make_unique<LinuxSMC>("/");
    csmc_set_transport(m.linuxSMC->transport());
    m.battery = std::make_unique<LinuxBatteryService>("/");
    auto events = LinuxPowerEvents::create({});
    m.followsSleep = events.events && events.events->followsSleep();
    m.events = std::move(events.events);
    m.eventProblems = std::move(events.problems);
    m.lowPower = [](bool on) { return LowPowerMode::viaPowerProfiles(on); };
    m.authorizer = std::make_shared<PolkitChangeAuthorizer>();
    return m;
}

// The listening socket: handed over by systemd, else made here.
std::expected<std::unique_ptr<IpcServer>, std::string> openSocket(const Folders& folders, const PeerCheck& check)
{
    const auto options = check.serverOptions(Service::serverOptions());
    if (!folders.vmacRoot && sd_listen_fds(1) == 1) return IpcServer::adopt(SD_LISTEN_FDS_START, options);
    return IpcServer::listen(HelperClient::socketPath(folders), options);
}

double monotonicSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

int main()
{
    // Blocked before any thread starts, so only the run loop receives them.
    RunLoop::blockSignals({SIGTERM, SIGINT, SIGHUP, SIGQUIT});
    std::signal(SIGPIPE, SIG_IGN);
    // Folders and files are made with the modes we name, whatever umask we were started with.
    ::umask(022);

    if (::geteuid() != 0) {
        log("must run as root (launchd daemon)");
        return 1;
    }
    auto created = RunLoop::create();
    if (!created) {
        log("run loop unavailable: " + created.error());
        return 1;
    }
    RunLoop& loop = **created;

    const Folders folders = Folders::forThisProcess();
    Machine machine = folders.vmacRoot ? virtualMac(folders) : linuxMachine();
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

    auto made = Controller::create(std::move(platform));
    if (!made) {
        log("SMC unavailable: " + made.error().description());
        return 1;
    }
    Controller& controller = **made;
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

    // A virtual Mac that restarted has its own keys again: look at them afresh.
    RunLoop::Source smcNotices;
    if (folders.vmacRoot && VirtualMacSMC::noticeFd() >= 0)
        smcNotices = loop.onReadable(VirtualMacSMC::noticeFd(), [&](uint32_t) {
            const auto news = VirtualMacSMC::takeNotices();
            for (const auto& line : news.lines) log(line);
            if (news.reopened) {
                controller.noteAdapterChanged();
                controller.evaluate();
            }
        });

    controller.evaluate();

    // Lines that clients can provoke are rate-limited, with a count of what was left out.
    auto limiter = std::make_shared<LogLimiter>([](const std::string& line) { log(line); });
    RunLoop::Source limiterFlush = loop.every(10, 1, [limiter] { limiter->flush(monotonicSeconds()); });

    Service service(controller, loop);
    PeerCheck check;
    for (auto id : HelperConstants::clientRequirement.identifiers) check.requirement.identifiers.emplace_back(id);
    check.requirement.team = std::string(HelperConstants::clientRequirement.teamIdentifier);
    check.authorizer = machine.authorizer;
    auto server = openSocket(folders, check);
    if (!server) {
        log("client socket unavailable: " + server.error());
    } else {
        if (auto key = codesign::publicKeyFromHex(teamPublicKeyHex())) check.requirement.teamKey = *key;
        else log("warning: the team's public key is unusable; every client will be refused");
        service.attach(**server, check.verifier(),
                       [limiter](const std::string& line) { limiter->log(line, monotonicSeconds()); });
    }

    const int status = loop.run();
    limiter->flush(std::numeric_limits<double>::infinity()); // what was left out, counted before leaving
    // The socket goes first, so no request reaches a controller that is going away.
    if (server) server->reset();
    return status;
}
