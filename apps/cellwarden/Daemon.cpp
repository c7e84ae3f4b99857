// The daemon (see Daemon.h). runDaemon, in order: --help, --version; the root check, the
// one-daemon lock; --restore [--thresholds]; the charge controls and the controller, the four
// signals, power-source and sleep / wake events, the watch on its own executable, a first
// evaluation, the client socket; then the run loop for ever. Everything runs on the main
// thread except the socket's reader, which hands its work to the main queue. Every orderly end
// restores charging first, so the adapter is never left disabled; after a crash or SIGKILL the
// service manager runs `cellwarden --restore` for the same purpose. Nothing here asks which
// kind of machine it runs on: the machine's backends, capabilities and words decide.
//
// Where the built-in limit is the daemon's to keep (the kernel's threshold on Linux), it is
// written again at start and after each wake. A machine with nothing to hold (Linux without a
// battery) is said once and then left alone: the daemon idles until stopped, so systemd does
// not restart it over and over.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include <systemd/sd-daemon.h>

#include "ChargeControl/HelperClient.h"
#include "ChargeControl/HelperConstants.h"
#include "Controller.h"
#include "Daemon.h"
#include "DaemonArguments.h"
#include "ExecutableWatch.h"
#include "Foundation/InstanceLock.h"
#include "IPC/CodeSignature.h"
#include "IPC/IpcServer.h"
#include "Log.h"
#include "Machine/Machine.h"
#include "PeerCheck.h"
#include "Platform/RunLoop.h"
#include "PowerEventReaction.h"
#include "RunLoopTimers.h"
#include "Service.h"

namespace tarvona {


namespace {

// The one-daemon lock file, beside the client socket ("<service>.lock"): whoever holds it may
// replace a socket file left by a daemon that is gone, and nobody else may touch it.
std::filesystem::path lockBesideSocket(const std::filesystem::path& socket)
{
    return socket.parent_path() / (socket.stem().string() + ".lock");
}

// Nothing to hold: said once, then nothing but the signals that end the daemon.
int idle(RunLoop& loop, const std::string& why)
{
    log(why);
    std::vector<RunLoop::Source> signalSources;
    for (int signo : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) signalSources.push_back(loop.onSignal(signo, [&loop] { loop.exit(0); }));
    return loop.run();
}

// The listening socket: handed over by systemd, else made here.
std::expected<std::unique_ptr<IpcServer>, std::string> openSocket(const Folders& folders, const PeerCheck& check)
{
    const auto options = check.serverOptions(Service::serverOptions());
    if (sd_listen_fds(1) == 1) return IpcServer::adopt(SD_LISTEN_FDS_START, options);
    return IpcServer::listen(HelperClient::socketPath(folders), options);
}

double monotonicSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// --restore: charging and the light back to normal, for a daemon that ended without doing it
// (SIGKILL, a crash); with --thresholds also the built-in limit as it was before the daemon
// first changed it (the package's removal). What the machine lacks (a charge light on Linux,
// a charge_behaviour) is not a failure; anything that could not be put back is, with status 1.
int restoreAndExit(Machine& machine, bool thresholds)
{
    auto controls = machine.chargeControls();
    if (!controls) {
        log(controls.error());
        return 1;
    }
    bool failed = false;
    auto fail = [&](const std::string& what) {
        log("restore: " + what);
        failed = true;
    };
    if (auto r = controls->chargeSwitch->set(false); !r) fail(r.error());
    if (controls->light)
        if (auto r = controls->light->set(false); !r) fail(r.error());
    std::string thresholdsLine;
    if (thresholds && machine.daemonKeepsBuiltInLimit()) {
        const auto limit = machine.builtInLimit();
        const std::expected<bool, std::string> back = limit ? limit->putBack() : std::expected<bool, std::string>(false);
        if (!back) fail(back.error());
        else thresholdsLine = *back ? "; charge thresholds put back as they were before cellwarden set them"
                                    : "; charge thresholds left as they are (cellwarden never changed them)";
    }
    if (failed) return 1;
    log(controls->chargeSwitch->restoredLine() + thresholdsLine);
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

// Reports the limiter's counts when they fall due. The timer runs only while something is
// left out, so a quiet daemon never wakes for it. Main thread only.
class LimiterFlush {
public:
    LimiterFlush(RunLoop& loop, LogLimiter& limiter) : loop_(loop), limiter_(limiter) {}

    // A count falls due at `at` (seconds on `monotonicSeconds`).
    void due(double at)
    {
        if (timer_ && armedFor_ <= at) return;
        arm(at);
    }

private:
    void arm(double at)
    {
        armedFor_ = at;
        timer_ = loop_.after(std::max(0.0, at - monotonicSeconds()), 1, [this] { fire(); });
    }
    void fire()
    {
        limiter_.flush(monotonicSeconds());
        if (const auto next = limiter_.nextFlush()) arm(*next);
        else timer_.reset();
    }

    RunLoop& loop_;
    LogLimiter& limiter_;
    RunLoop::Source timer_;
    double armedFor_ = 0;
};

} // namespace

int runDaemon(const DaemonArguments& arguments, Machine& machine, const char* teamKeyHex)
{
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

    const Folders& folders = machine.folders();
    if (::geteuid() != 0) {
        log("must run as root (" + std::string(machine.daemonKind()) + ")");
        return 1;
    }
    // One daemon per machine, decided before the charge controls are touched: a second one (or
    // a restore while a daemon runs) would fight the first over the adapter.
    const auto lockFile = lockBesideSocket(HelperClient::socketPath(folders));
    auto lock = InstanceLock::acquire(lockFile);
    if (!lock) {
        const std::string why = lock.error().held ? "another cellwarden is running" +
                                                        (lock.error().holder ? " (pid " + std::to_string(*lock.error().holder) + ")"
                                                                             : std::string()) +
                                                        "; it holds " + lockFile.string()
                                                  : lock.error().message;
        log(why + (arguments.mode == DaemonArguments::Mode::restore ? ", which restores charging itself when it ends; nothing written"
                                                                     : "; not starting"));
        return 1;
    }
    if (arguments.mode == DaemonArguments::Mode::restore) return restoreAndExit(machine, arguments.thresholds);

    auto created = RunLoop::create();
    if (!created) {
        log("run loop unavailable: " + created.error());
        return 1;
    }
    RunLoop& loop = **created;
    if (auto why = machine.nothingToHold()) return idle(loop, *why);

    auto controls = machine.chargeControls();
    if (!controls) {
        log(controls.error());
        return 1;
    }
    ChargeSwitch& chargeSwitch = *controls->chargeSwitch;
    const auto builtInLimit = machine.builtInLimit();
    const auto lowPower = machine.lowPowerSwitch();
    RunLoopTimers timers(loop, machine.speed());

    ControllerPlatform platform;
    platform.now = timers.clock();
    platform.calendar = [] { return Calendar::current(); };
    platform.timers = &timers;
    platform.battery = &machine.battery();
    platform.chargeSwitch = &chargeSwitch;
    platform.chargeLight = controls->light.get();
    platform.builtInLimit = builtInLimit.get();
    platform.keepsBuiltInLimit = machine.daemonKeepsBuiltInLimit();
    // The limit the daemon keeps itself is the kernel's threshold; the one the application keeps
    // is the system's setting.
    platform.words = platform.keepsBuiltInLimit ? ChargePolicy::SystemLimitWords::linuxKernel : ChargePolicy::SystemLimitWords::macOS;
    platform.lowPower = lowPower.get();
    platform.store = ConfigStore::forFolders(folders);
    platform.store.log = [](const std::string& line) { log(line); };
    platform.log = [](const std::string& line) { log(line); };
    const auto controller = Controller::create(std::move(platform));
    controller->syncBuiltInLimit();
    log("cellwarden " + std::string(HelperConstants::version) + " starting");

    std::vector<RunLoop::Source> signalSources;
    for (int signo : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
        signalSources.push_back(loop.onSignal(signo, [&] {
            controller->restoreDefaults();
            loop.exit(0);
        }));

    auto events = machine.powerEvents({"cellwarden", "restore charging before sleep"}, [](const std::string& line) { log(line); });
    RunLoop::Source powerSource;
    if (events.events && events.events->fd() >= 0) {
        PowerEvents& source = *events.events;
        powerSource = loop.onReadable(source.fd(), [&](uint32_t) {
            for (const auto& e : source.drain()) {
                const auto r = PowerEventReaction::to(
                    e.kind, {controller->adapterCut(), controller->lastPercent(), controller->sinceLastSwitch()});
                if (r.noteAdapterChanged) controller->noteAdapterChanged();
                if (r.restoreAdapterForSleep) {
                    controller->setAdapter(false);
                    log("sleep: battery low, adapter ON for sleep");
                }
                if (r.allowSleep) source.allowSleep(e.sleepId);
                if (r.reloadAfterWake) {
                    // Firmware may have forgotten the threshold and the charge behaviour.
                    controller->reloadAdapterState();
                    controller->syncBuiltInLimit();
                }
                if (r.evaluate) controller->evaluate();
            }
        });
    }
    if (!powerSource || !events.followsSleep) log("warning: could not register for sleep notifications");
    for (const auto& problem : events.problems) log("warning: " + problem);

    UpdateWatch updateWatch(loop, [&] {
        log("binary replaced, restarting into the new version");
        controller->restoreDefaults();
        loop.exit(0);
    });

    // A switch that went away and came back (a virtual Mac that restarted) holds its own state
    // again: look at it afresh.
    RunLoop::Source switchNotices;
    if (chargeSwitch.noticeFd() >= 0)
        switchNotices = loop.onReadable(chargeSwitch.noticeFd(), [&](uint32_t) {
            const auto news = chargeSwitch.takeNotices();
            for (const auto& line : news.lines) log(line);
            if (news.stateLost) {
                controller->noteAdapterChanged();
                controller->evaluate();
            }
        });

    controller->evaluate();

    // Lines that clients can provoke are rate-limited, with a count of what was left out.
    LogLimiter limiter([](const std::string& line) { log(line); });
    LimiterFlush limiterFlush(loop, limiter);

    Service service(*controller, loop);
    PeerCheck check;
    for (auto id : HelperConstants::clientRequirement.identifiers) check.requirement.identifiers.emplace_back(id);
    check.requirement.team = std::string(HelperConstants::clientRequirement.teamIdentifier);
    check.authorizer = machine.changeAuthorizer();
    auto server = openSocket(folders, check);
    if (!server) {
        log("client socket unavailable: " + server.error());
    } else {
        if (auto key = codesign::publicKeyFromHex(teamKeyHex)) check.requirement.teamKey = *key;
        else log("warning: the team's public key is unusable; every client will be refused");
        service.attach(**server, check.verifier(),
                       [&limiter, &limiterFlush, &loop](const std::string& line) {
                           // Posted closures run only inside loop.run(), while both still exist.
                           if (const auto at = limiter.log(line, monotonicSeconds()))
                               loop.post([&limiterFlush, at = *at] { limiterFlush.due(at); });
                       });
    }

    const int status = loop.run();
    limiter.flush(std::numeric_limits<double>::infinity()); // what was left out, counted before leaving
    // The socket goes first, so no request reaches a controller that is going away.
    if (server) server->reset();
    return status;
}

} // namespace tarvona
