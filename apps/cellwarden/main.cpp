// cellwarden: the root charge-control daemon.
//
// Start-up, in order: the command line (--help, --version, --restore), the root check, the
// one-daemon lock, the controller (which opens the SMC), the four signals, power-source and
// sleep / wake events, the watch on its own executable, a first evaluation, the client socket;
// then the run loop for ever. Everything runs on the main thread except the socket's reader,
// which hands its work to the main queue. Every orderly end restores CHIE and ACLC to 0x00
// first, so the adapter is never left disabled; after a crash or SIGKILL the service manager
// runs `cellwarden --restore` for the same purpose.
//
// The machine is chosen here and only here: the virtual Mac when TARVONA_VMAC_ROOT is set,
// else this Linux machine, whose sysfs is under TARVONA_LINUX_ROOT ("/" unless set; tests
// point it at a fake tree). On Linux the kernel's charge threshold is the built-in limit (kept
// written by the daemon, again at start and after each wake), and a machine without a battery
// is said once and then left alone: the daemon idles until stopped, so systemd does not
// restart it over and over.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include <systemd/sd-daemon.h>

#include "BatteryCore/Battery/NativeChargeLimit.h"
#include "ChargeControl/AppleLimitSync.h"
#include "ChargeControl/HelperConstants.h"
#include "ChargeControl/HelperClient.h"
#include "Controller.h"
#include "DaemonArguments.h"
#include "ExecutableWatch.h"
#include "InstanceLock.h"
#include "Foundation/Format.h"
#include "Log.h"
#include "LowPowerMode.h"
#include "PeerCheck.h"
#include "IPC/CodeSignature.h"
#include "Platform/Folders.h"
#include "IPC/IpcServer.h"
#include "Platform/PowerEvents.h"
#include "Platform/RunLoop.h"
#include "Platform/linux/LinuxBatteryService.h"
#include "Platform/linux/LinuxChargeThreshold.h"
#include "Platform/linux/LinuxPowerUIClient.h"
#include "Platform/linux/PowerSupplyTree.h"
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

// The pieces of one machine: its SMC transport, battery service, power events and speed.
struct DaemonMachine {
    std::shared_ptr<SMCTransport> smc;
    std::shared_ptr<LinuxSMC> linuxSMC;
    std::shared_ptr<VirtualMacSMC> vmacSMC;
    std::unique_ptr<BatteryService> battery;
    std::unique_ptr<PowerEvents> events;
    std::vector<std::string> eventProblems; // event sources that could not be set up
    bool followsSleep = false;              // sleep messages arrive (and are acknowledged)
    std::function<std::expected<void, std::string>(bool)> lowPower;
    std::shared_ptr<ChangeAuthorizer> authorizer; // who may change the settings
    double speed = 1;
    std::function<void(ControllerPlatform&)> adapt; // what differs from a Mac, if anything
};

// This machine's controller.
void useSMCOf(const Folders& folders, DaemonMachine& m)
{
    if (folders.vmacRoot) {
        m.smc = m.vmacSMC = std::make_shared<VirtualMacSMC>(*folders.vmacRoot);
        return;
    }
    m.smc = m.linuxSMC = std::make_shared<LinuxSMC>(folders.linuxRoot);
}

DaemonMachine virtualMac(const Folders& folders)
{
    DaemonMachine m;
    const auto root = *folders.vmacRoot;
    useSMCOf(folders, m);
    m.battery = std::make_unique<VirtualMacBatteryService>(root);
    m.events = VirtualMacPowerEvents::subscribe(root, [](const std::string& line) { log(line); });
    m.authorizer = std::make_shared<SimChangeAuthorizer>(root);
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

DaemonMachine linuxMachine(const Folders& folders)
{
    DaemonMachine m;
    const std::filesystem::path root = folders.linuxRoot;
    useSMCOf(folders, m);
    m.battery = std::make_unique<LinuxBatteryService>(root);
    LinuxPowerEvents::Options options;
    options.who = "cellwarden";
    options.why = "restore charging before sleep";
    auto events = LinuxPowerEvents::create(options);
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
    m.authorizer = std::make_shared<PolkitChangeAuthorizer>();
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

// --restore: the charger and the light back to normal, for a daemon that ended without doing
// it (SIGKILL, a crash). Keys the machine lacks (no ACLC on Linux) are not failures.
int restoreAndExit(const Folders& folders)
{
    DaemonMachine m;
    useSMCOf(folders, m);
    auto smc = SMC::open(m.smc);
    if (!smc) {
        log("SMC unavailable: " + smc.error().description());
        return 1;
    }
    const uint8_t zero = 0;
    bool failed = false;
    for (const auto& [key, name] : {std::pair{SMCKey("CHIE"), "CHIE"}, std::pair{SMCKey("ACLC"), "ACLC"}}) {
        auto w = smc->write(key, std::span(&zero, 1));
        if (!w && w.error().kind != SMCError::Case::keyNotFound) {
            log(std::string("restore: ") + name + " write failed: " + w.error().description());
            failed = true;
        }
    }
    if (failed) return 1;
    log("restored CHIE=00 ACLC=00");
    return 0;
}

// Watches the executable: through inotify while that works, else by looking every 30 s.
class UpdateWatch {
public:
    UpdateWatch(RunLoop& loop, std::function<void()> replaced) : loop_(loop), replaced_(std::move(replaced))
    {
        if (!exe_) return;
        auto watch = ExecutableWatch::create(*exe_);
        if (!watch) {
            log("warning: cannot watch the executable (" + watch.error() + "); looking every 30 s");
            poll();
            return;
        }
        watch_.emplace(std::move(*watch));
        source_ = loop_.onReadable(watch_->fd(), [this](uint32_t) {
            const auto events = watch_->drain();
            if (events.watchLost) // the folder itself went away; not from inside its own callback
                loop_.post([this] {
                    source_.reset();
                    watch_.reset();
                    poll();
                });
            // Compared once the writer is done: each event pushes the look back.
            if (events.named || events.watchLost)
                settle_ = loop_.after(ExecutableWatch::kSettleSeconds, 0, [this] { look(); });
        });
    }

private:
    void poll()
    {
        source_ = loop_.every(ExecutableWatch::kPollSeconds, 0, [this] { look(); });
    }
    void look()
    {
        if (executableReplaced(initial_, executableStamp(*exe_))) replaced_();
    }

    RunLoop& loop_;
    std::function<void()> replaced_;
    // The watch is on the file as it was named at start-up: a new file there is a new version.
    const std::optional<std::filesystem::path> exe_ = runningExecutable();
    const std::optional<ExecutableStamp> initial_ = exe_ ? executableStamp(*exe_) : std::nullopt;
    std::optional<ExecutableWatch> watch_;
    RunLoop::Source source_, settle_;
};

} // namespace

int main(int argc, char** argv)
{
    const auto arguments = DaemonArguments::parse(std::vector<std::string>(argv + (argc > 0), argv + argc));
    switch (arguments.mode) {
    case DaemonArguments::Mode::help:
        std::fputs(DaemonArguments::usage().c_str(), stdout);
        return 0;
    case DaemonArguments::Mode::version:
        std::printf("cellwarden %s\n", std::string(HelperConstants::version).c_str());
        return 0;
    case DaemonArguments::Mode::usageError:
        std::fprintf(stderr, "cellwarden: %s\n%s", arguments.problem.c_str(), DaemonArguments::usage().c_str());
        return 2;
    case DaemonArguments::Mode::run:
    case DaemonArguments::Mode::restore:
        break;
    }

    // Blocked before any thread starts, so only the run loop receives them.
    RunLoop::blockSignals({SIGTERM, SIGINT, SIGHUP, SIGQUIT});
    std::signal(SIGPIPE, SIG_IGN);
    // Folders and files are made with the modes we name, whatever umask we were started with.
    ::umask(022);

    const bool onVirtualMac = std::getenv("TARVONA_VMAC_ROOT") && *std::getenv("TARVONA_VMAC_ROOT");
    if (::geteuid() != 0) {
        log(onVirtualMac ? "must run as root (launchd daemon)" : "must run as root (systemd service)");
        return 1;
    }
    const Folders folders = Folders::forThisProcess();
    // One daemon per machine, decided before the SMC is touched: a second one (or a restore
    // while a daemon runs) would fight the first over the adapter.
    auto lock = InstanceLock::acquire(InstanceLock::besideSocket(HelperClient::socketPath(folders)));
    if (!lock) {
        log(lock.error().message + (arguments.mode == DaemonArguments::Mode::restore
                                        ? ", which restores the keys itself when it ends; nothing written"
                                        : "; not starting"));
        return 1;
    }
    if (arguments.mode == DaemonArguments::Mode::restore) return restoreAndExit(folders);

    auto created = RunLoop::create();
    if (!created) {
        log("run loop unavailable: " + created.error());
        return 1;
    }
    RunLoop& loop = **created;

    const std::filesystem::path sysRoot = folders.linuxRoot;
    if (!folders.vmacRoot && PowerSupplyTree{sysRoot}.batteries().empty()) return idleWithoutBattery(loop);
    DaemonMachine machine = folders.vmacRoot ? virtualMac(folders) : linuxMachine(folders);
    RunLoopTimers timers(loop, machine.speed);

    ControllerPlatform platform;
    platform.now = timers.clock();
    platform.calendar = [] { return Calendar::current(); };
    platform.timers = &timers;
    platform.battery = machine.battery.get();
    platform.smc = machine.smc;
    platform.nativeLimit = [folders]() -> std::optional<int64_t> {
        if (auto n = NativeChargeLimit::current(folders)) return n->limit;
        return std::nullopt;
    };
    platform.setLowPowerMode = machine.lowPower;
    platform.store = ConfigStore::forFolders(folders);
    platform.store.log = [](const std::string& line) { log(line); };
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

    UpdateWatch updateWatch(loop, [&] {
        log("binary replaced, restarting into the new version");
        controller.restoreDefaults();
        loop.exit(0);
    });

    // A virtual Mac that restarted has its own keys again: look at them afresh.
    RunLoop::Source smcNotices;
    if (machine.vmacSMC && machine.vmacSMC->noticeFd() >= 0)
        smcNotices = loop.onReadable(machine.vmacSMC->noticeFd(), [&](uint32_t) {
            const auto news = machine.vmacSMC->takeNotices();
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
