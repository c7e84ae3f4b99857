#include "record/Recording.h"

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "BatteryCore/Alerts/AlertEngine.h"
#include "BatteryCore/Battery/BatteryReader.h"
#include "BatteryCore/Insights/InsightGathering.h"
#include "BatteryCore/Recorder.h"
#include "BatteryCore/System/LegacyMigration.h"
#include "BatteryCore/System/SystemState.h"
#include "ChargeControl/AppleLimitSync.h"
#include "ChargeControl/HelperClient.h"
#include "ChargeControl/HelperConstants.h"
#include "Foundation/AtomicFile.h"
#include "Foundation/Calendar.h"
#include "Foundation/FileRead.h"
#include "Foundation/Format.h"
#include "Foundation/InstanceLock.h"
#include "Machine/Machine.h"
#include "Platform/Folders.h"
#include "Platform/PlistDefaultsStore.h"
#include "Platform/ProcessRunner.h"
#include "Platform/RunLoop.h"
#include "TarvonaShared/WidgetSnapshot.h"
#include "command/ExitCodes.h"
#include "record/AlertActions.h"
#include "record/AppIcons.h"
#include "record/MachineClock.h"
#include "record/RecorderRules.h"
#include "record/SnapshotBuilder.h"

namespace tarvona::record {

namespace {

constexpr double kMinTickReal = 0.05;          // however fast the machine runs
constexpr double kRetention = 14 * 86400.0;    // raw minutes kept before they become hours
constexpr double kRollUpEvery = 3600;          // machine seconds
constexpr double kInsightEvery = 900;          // machine seconds
constexpr double kDaemonEvery = 15;            // real seconds
constexpr int kLowThreshold = 20;              // %

void log(const std::string& message)
{
    const std::string line = "[" + Date::now().iso8601() + "] " + message + "\n";
    (void)!::write(2, line.data(), line.size());
}

// The backends the recorder uses, taken once from the machine.
struct Backends {
    Machine& machine;
    const Folders& folders = machine.folders();
    std::filesystem::path root = machine.root();      // the machine's file system
    std::filesystem::path home = machine.homeInsideRoot(); // the user's home as seen inside `root`
    std::unique_ptr<SystemStateSource> system = machine.systemState();
    std::unique_ptr<PowerEvents> events;
    std::vector<std::string> eventProblems;
    std::unique_ptr<Notifier> notifier = machine.notifier();
    std::unique_ptr<PowerUIClient> limitClient = machine.chargeLimitClient();
    double speed = machine.speed();

    explicit Backends(Machine& m) : machine(m)
    {
        auto subscribed = machine.powerEvents({"tarvona record", "record the battery before sleep"}, {});
        events = std::move(subscribed.events);
        eventProblems = std::move(subscribed.problems);
    }
    [[nodiscard]] const BatteryService& battery() const { return machine.battery(); }
};

// Opens the history, setting aside a file that is not ours (reported, never written over).
std::expected<HistoryStore, std::string> openHistory(const std::filesystem::path& file, Date now)
{
    auto store = HistoryStore::open(file);
    if (store) return std::move(*store);
    using Kind = HistoryStore::OpenError::Kind;
    // Writing would put this version's rows into a format it does not know: refused, untouched.
    if (store.error().kind == Kind::newer)
        return std::unexpected("the history " + file.string() + " was written by a later version of Tarvona (" + store.error().message +
                               "); it is left as it is and nothing is recorded. Run that version's recorder, or move the file "
                               "aside to start a new history");
    if (store.error().kind != Kind::notDatabase && store.error().kind != Kind::foreign)
        return std::unexpected("cannot open the history " + file.string() + ": " + store.error().description());
    auto aside = HistoryStore::setAside(file, now);
    if (!aside)
        return std::unexpected("the history " + file.string() + " is not readable (" + store.error().description() +
                               ") and could not be moved aside: " + aside.error());
    log("tarvona record: the history " + file.string() + " was not readable (" + store.error().description() +
        "); kept it as " + aside->string() + " and started a new one");
    store = HistoryStore::open(file);
    if (!store) return std::unexpected("cannot open the history " + file.string() + ": " + store.error().description());
    return std::move(*store);
}

AlertState loadAlertState(const std::filesystem::path& file)
{
    if (auto bytes = readFileBounded(file, 256 * 1024))
        if (auto state = AlertState::decodeText(*bytes)) return *state;
    return {};
}

// A notification's button was pressed: this very program carries the action out, on a thread
// of its own so the recording goes on meanwhile (the command reports what it did).
void runAction(const std::filesystem::path& client, const Notification& n)
{
    if (!n.action) return;
    std::thread([client, n] {
        const auto r = ProcessRunner::run(client, n.action->arguments, std::chrono::seconds(30), 64 * 1024, true);
        log("tarvona record: \"" + n.action->label + "\" chosen: " +
            (r.succeeded() ? std::string("done")
                           : r.launched ? (r.timedOut ? std::string("timed out") : "failed (exit " + std::to_string(r.exitStatus.value_or(-1)) + ")")
                                        : r.error));
    }).detach();
}

class Loop {
public:
    Loop(RunLoop& loop, Backends& machine, HistoryStore& store, const RecordOptions& options, MachineClock clock)
        : loop_(loop), m_(machine), store_(store), options_(options), clock_(clock),
          recorder_(store, kFlushInterval, machine.battery(), openSMC(), appSource(), gpuSource(), *machine.system),
          icons_(machine.root, machine.home, WidgetSnapshot::folder(machine.folders) / "icons"),
          alertFile_(machine.folders.userProduct / "alert-state.json"), alertState_(loadAlertState(alertFile_)),
          client_(std::make_unique<HelperClient>(HelperClient::socketPath(machine.folders))),
          statusLine_(!options.quiet && ::isatty(1)), calendar_(Calendar::current())
    {
        begin_ = clock_.now();
        if (stepped()) begin_ = Date::fromUnix(std::ceil(begin_.sinceUnix()));
        nextStep_ = begin_;
        if (options_.duration) end_ = begin_ + *options_.duration;
        lastSnapshot_ = WidgetSnapshot::load(WidgetSnapshot::fileURL(m_.folders));
    }

    ~Loop()
    {
        // The client's thread may still post a reply; it must find nothing of ours to run.
        *alive_ = false;
        client_.reset();
    }

    void start()
    {
        if (m_.events) {
            eventSource_ = loop_.onReadable(m_.events->fd(), [this](uint32_t) { powerEvents(); });
        }
        for (const auto& problem : m_.eventProblems) log("tarvona record: warning: " + problem + "; sleep is not recorded");
        m_.notifier->followActions(loop_, [client = options_.client](const Notification& n) { runAction(client, n); });
        daemonTimer_ = loop_.every(kDaemonEvery, 1, [this] { askDaemon(); });
        askDaemon();
        rollUp(clock_.now());
        scheduleTick(0);
    }

    void stopping()
    {
        if (statusLine_) std::fputs("\n", stdout);
        std::fflush(stdout);
    }

private:
    std::optional<SMC> openSMC()
    {
        auto smc = SMC::open(m_.machine.smc());
        if (!smc) return std::nullopt;
        return std::move(*smc);
    }

    Recorder::AppSource appSource()
    {
        ProcessSamplerOptions options;
        options.root = m_.root;
        options.home = m_.home;
        // A sped-up machine's process counters advance at its speed; so must the intervals.
        if (stepped()) options.clock = [c = clock_] { return c.nanoseconds(); };
        // The energy library's sampler comes with the platform's energy layer; without it the
        // sampler splits nothing and the apps carry the energy the platform charged them.
        return Recorder::appsOf(std::make_shared<ProcessSampler>(options, IOReportSampler::make({"Energy Model"})));
    }

    // The whole GPU's energy; the library times its intervals in our seconds, which a sped-up
    // machine stretches by its speed.
    Recorder::GpuSource gpuSource()
    {
        std::shared_ptr<IOReportSampler> sampler = IOReportSampler::make({"Energy Model"});
        if (!sampler) return {};
        return [gpu = Recorder::gpuOf(std::move(sampler)), speed = clock_.speed()]() -> std::optional<Recorder::GpuDelta> {
            auto d = gpu();
            if (d) d->seconds *= speed;
            return d;
        };
    }

    void scheduleTick(double machineSeconds)
    {
        tickTimer_ = loop_.after(std::max(clock_.real(machineSeconds), machineSeconds > 0 ? kMinTickReal : 0.0), 0.005,
                                 [this] { tick(); });
    }

    // On a sped-up virtual Mac, readings are taken at exact steps of the machine's time (whole
    // seconds, so window arithmetic is exact): the milliseconds a timer fires late would
    // otherwise become seconds of machine time and push a minute's row into the next minute.
    [[nodiscard]] bool stepped() const { return clock_.speed() != 1; }

    void tick()
    {
        const Reading reading = stepped() ? steppedReading(nextStep_, clock_.now(), end_) : wallReading(clock_.now(), end_);
        switch (reading.kind) {
        case Reading::Kind::finish: loop_.exit(exitcode::ok); return;
        case Reading::Kind::wait: scheduleTick(reading.wait); return;
        case Reading::Kind::read: break;
        }
        if (!asleep_) record(reading.at);
        if (stepped()) {
            nextStep_ = followingStep(nextStep_, end_);
            scheduleTick(std::max(0.0, nextStep_ - clock_.now()));
        } else {
            scheduleTick(wallDelay(clock_.now(), recorder_.windowStart(), end_));
        }
    }

    void record(Date now)
    {
        noticeClockJump(now);

        auto flushed = recorder_.tick(now);
        if (!flushed) {
            if (!storeError_) log("tarvona record: the history cannot be written now (" + flushed.error().description() + "); the minute is kept and retried");
            storeError_ = flushed.error().description();
        } else if (*flushed) {
            if (storeError_) log("tarvona record: the history is written again");
            storeError_.reset();
            ++minutesWritten_;
            afterFlush(now);
        }
        showStatus(now);
    }

    // At speed 1 the recorder runs on the wall clock: a jump the monotonic clock did not see
    // (the clock was set, or the machine slept without telling us) must not become a minute.
    void noticeClockJump(Date now)
    {
        if (stepped()) return;
        const ClockMark mark{now, MachineClock::monotonic()};
        if (lastMark_) {
            if (auto jump = clockJump(*lastMark_, mark)) {
                log(format("tarvona record: the clock moved by %.0f s; starting a new minute", *jump));
                recorder_.restartWindow();
            }
        }
        lastMark_ = mark;
    }

    void afterFlush(Date now)
    {
        if (due(lastRollUp_, now, kRollUpEvery)) rollUp(now);
        recordHealth(now);
        const auto icons = icons_.update(recorder_.latestApps());
        evaluateAlerts(now);
        writeSnapshot(now, icons);
    }

    void rollUp(Date now)
    {
        lastRollUp_ = now;
        if (auto r = store_.rollUp(now - kRetention); !r) log("tarvona record: rolling up old minutes failed: " + r.error().description());
    }

    void recordHealth(Date now)
    {
        const auto& battery = recorder_.latest();
        if (!battery) return;
        const auto health = battery->health();
        if (!health) return;
        const Date day = calendar_.startOfDay(now);
        if (lastHealthDay_ == day) return;
        if (auto r = store_.recordHealth({day, *health, battery->cycleCount}, calendar_); r) lastHealthDay_ = day;
        else log("tarvona record: the day's health point could not be written: " + r.error().description());
    }

    std::optional<AlertInput::Runaway> runaway(Date now)
    {
        auto top = store_.topApps(now - kRunawaySpan, 1);
        if (!top || top->empty()) return std::nullopt;
        return runawayApp((*top)[0].app, (*top)[0].joules);
    }

    void evaluateAlerts(Date now)
    {
        const auto& battery = recorder_.latest();
        if (!battery) return;
        AlertInput input;
        input.percent = static_cast<int>(battery->percent);
        input.pluggedIn = battery->externalConnected;
        input.limit = daemon_ ? static_cast<int>(daemon_->config.limit) : 100;
        input.temperature = battery->temperature;
        if (daemon_ && daemon_->config.heatLimit) input.heatLimit = static_cast<int>(*daemon_->config.heatLimit);
        input.runaway = runaway(now);
        if (!battery->externalConnected && battery->timeToEmpty) input.minutesLeft = static_cast<int>(*battery->timeToEmpty);
        input.now = now;

        const AlertState before = alertState_;
        std::set<AlertKind> enabled(allAlertKinds.begin(), allAlertKinds.end());
        const auto alerts = AlertEngine::evaluate(input, enabled, kLowThreshold, alertState_);
        for (const auto& alert : alerts) {
            auto posted = m_.notifier->post(notification(alert));
            if (!posted) {
                if (notifyError_ != posted.error()) log("tarvona record: a notification could not be shown: " + posted.error());
                notifyError_ = posted.error();
            } else {
                notifyError_.reset();
            }
        }
        if (alertState_ != before) {
            std::error_code ec;
            std::filesystem::create_directories(alertFile_.parent_path(), ec);
            if (auto w = writeFileAtomically(alertFile_, alertState_.encodedText()); !w)
                log("tarvona record: the alert state could not be saved: " + w.error());
        }
    }

    void writeSnapshot(Date now, const std::map<std::string, std::string>& icons)
    {
        const auto& battery = recorder_.latest();
        if (!battery) return;
        SnapshotInput in;
        in.now = now;
        in.battery = *battery;
        in.systemWatts = recorder_.latestSystemWatts();
        // The heaviest apps of the last ten minutes: steadier than one minute's list.
        const double span = topAppsSpan(begin_, now);
        if (auto top = store_.topApps(now - span, static_cast<int64_t>(kSnapshotApps) + 2)) {
            for (const auto& t : *top) {
                AppUsage a;
                a.name = t.app;
                a.watts = t.joules / span;
                in.apps.push_back(std::move(a));
            }
        }
        in.icons = icons;
        if (daemon_) {
            in.limit = daemon_->config.limit;
            in.adapterCut = daemon_->adapterCut;
        }
        if (auto history = store_.samples(now - 86400)) in.history = std::move(*history);
        if (due(lastInsightAt_, now, kInsightEvery)) {
            lastInsightAt_ = now;
            insight_.reset();
            const InsightGathering::Live live{battery, in.limit, in.adapterCut, std::string(m_.machine.noun())};
            if (auto cards = InsightGathering::insights(&store_, live, now, calendar_); cards && !cards->empty())
                insight_ = cards->front().title;
        }
        in.insight = insight_;
        const WidgetSnapshot next = buildSnapshot(in);
        if (!shouldWrite(lastSnapshot_, next)) return;
        if (auto saved = next.save(WidgetSnapshot::fileURL(m_.folders)); saved) lastSnapshot_ = next;
        else log("tarvona record: the widget snapshot could not be written: " + std::string(WidgetSnapshot::description(saved.error())));
    }

    void askDaemon()
    {
        if (daemonPending_) return;
        daemonPending_ = true;
        client_->status([this, alive = alive_](std::expected<HelperStatus, HelperClient::ClientError> status) {
            loop_.post([this, alive, status = std::move(status)] {
                if (!*alive) return;
                daemonPending_ = false;
                daemonAnswered(status);
            });
        });
    }

    void daemonAnswered(const std::expected<HelperStatus, HelperClient::ClientError>& status)
    {
        if (!status) {
            if (daemon_ || !daemonErrorLogged_) log("tarvona record: the daemon does not answer (" + status.error().description() + "); recording without its settings");
            daemonErrorLogged_ = true;
            daemon_.reset();
            return;
        }
        if (!daemon_) log("tarvona record: the daemon answers; charge limit " + std::to_string(status->config.limit) + "%");
        daemon_ = *status;
        // The system's own limit follows the daemon's configuration; a failure is retried with
        // the next answer. Where the daemon keeps it in step itself, that is the daemon's.
        if (m_.machine.daemonKeepsBuiltInLimit()) return;
        const bool managed = status->config.nativeHold.has_value();
        const bool inStep = AppleLimitSync::reconcile(status->config, managed, clock_.now(), calendar_, m_.limitClient.get());
        if (!inStep && !limitSyncFailed_) log("tarvona record: the built-in charge limit could not be brought in step; retrying");
        limitSyncFailed_ = !inStep;
    }

    void powerEvents()
    {
        for (const auto& event : m_.events->drain()) {
            switch (event.kind) {
            case PowerEvents::Kind::canSystemSleep: m_.events->allowSleep(event.sleepId); break;
            case PowerEvents::Kind::systemWillSleep: willSleep(event.sleepId); break;
            case PowerEvents::Kind::systemHasPoweredOn: didWake(); break;
            case PowerEvents::Kind::powerSourceChanged: break;
            }
        }
    }

    void willSleep(uint64_t id)
    {
        // The machine waits for this answer (for a few seconds at most): it comes before anything
        // else, so recording never delays a sleep nor runs into one.
        const Date now = clock_.now();
        m_.events->allowSleep(id);
        if (asleep_) return;
        if (stepped()) {
            // A loaded machine can leave the readings behind the machine's time; the steps not
            // yet taken lie before the sleep, so take them now instead of losing them to it.
            for (const Date step : stepsBeforeSleep(nextStep_, now, end_)) {
                record(step);
                nextStep_ = followingStep(step, end_);
            }
        }
        // The last reading before the sleep: one taken now could already be of after the wake.
        SleepSession s;
        s.start = now;
        if (const auto& latest = recorder_.latest()) {
            s.percentStart = latest->percent;
            s.pluggedIn = latest->externalConnected;
        } else if (auto battery = BatteryReader(m_.battery()).snapshot(std::nullopt, now)) {
            s.percentStart = battery->percent;
            s.pluggedIn = battery->externalConnected;
        }
        sleep_ = s;
        asleep_ = true;
    }

    void didWake()
    {
        const Date now = clock_.now();
        asleep_ = false;
        recorder_.restartWindow();
        // Readings go on from the moment of waking, not from where they stopped.
        if (stepped()) nextStep_ = stepAfterWake(nextStep_, now);
        lastMark_.reset();
        if (!sleep_) return;
        SleepSession s = *sleep_;
        sleep_.reset();
        s.end = now;
        auto battery = BatteryReader(m_.battery()).snapshot(std::nullopt, now);
        s.percentEnd = battery ? battery->percent : s.percentStart;
        s.wakeReason = SystemStateReader(*m_.system).read().lastWakeReason;
        if (!(s.end > s.start)) return;
        if (auto r = store_.insert(s); !r) log("tarvona record: the sleep session could not be written: " + r.error().description());
    }

    void showStatus(Date now)
    {
        if (!statusLine_) return;
        const double real = MachineClock::monotonic();
        if (real - lastStatus_ < 0.2) return;
        lastStatus_ = real;
        const auto c = calendar_.components(now);
        std::string line = format("%04d-%02d-%02d %02d:%02d", c.year, c.month, c.day, c.hour, c.minute);
        if (const auto& b = recorder_.latest()) {
            line += format(" · %lld%%", static_cast<long long>(b->percent));
            line += b->isCharging ? " charging" : b->externalConnected ? " on the adapter" : " on battery";
        } else {
            line += " · no battery reading";
        }
        if (auto w = recorder_.latestSystemWatts()) line += " · " + wattsText(*w);
        line += format(" · %lld minutes written", static_cast<long long>(minutesWritten_));
        if (storeError_) line += " · history not writable";
        if (!daemon_) line += " · no daemon";
        std::printf("\r\033[K%s", line.c_str());
        std::fflush(stdout);
    }

    RunLoop& loop_;
    Backends& m_;
    HistoryStore& store_;
    RecordOptions options_;
    MachineClock clock_;
    Recorder recorder_;
    IconWriter icons_;
    std::filesystem::path alertFile_;
    AlertState alertState_;
    std::unique_ptr<HelperClient> client_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool statusLine_;
    Calendar calendar_;

    RunLoop::Source tickTimer_, daemonTimer_, eventSource_;
    Date begin_;
    Date nextStep_;   // the machine time of the next reading, when stepped
    std::optional<Date> end_; // when the recording stops, if it has a duration
    std::optional<Date> lastRollUp_;
    std::optional<Date> lastHealthDay_;
    std::optional<Date> lastInsightAt_;
    std::optional<std::string> insight_;
    std::optional<WidgetSnapshot> lastSnapshot_;
    std::optional<HelperStatus> daemon_;
    bool daemonPending_ = false, daemonErrorLogged_ = false, limitSyncFailed_ = false;
    std::optional<std::string> storeError_, notifyError_;
    std::optional<SleepSession> sleep_;
    bool asleep_ = false;
    std::optional<ClockMark> lastMark_;
    double lastStatus_ = -1;
    int64_t minutesWritten_ = 0;
};

} // namespace

int runRecorder(const RecordOptions& options, Machine& thisMachine)
{
    // Blocked before any thread starts, so that only the run loop receives them.
    RunLoop::blockSignals({SIGTERM, SIGINT, SIGHUP});
    std::signal(SIGPIPE, SIG_IGN);

    // The clock: at the machine's speed, never ahead of the present.
    const ClockPlan plan = planClock(thisMachine.speed(), options.duration, options.endNow, Date::now());
    if (plan.refusal) {
        std::fprintf(stderr, "tarvona record: %s\n", plan.refusal->c_str());
        return exitcode::usage;
    }
    MachineClock clock(thisMachine.speed(), plan.start, plan.wall);

    Backends machine(thisMachine);
    // In the user's runtime folder where there is one; else (and on the virtual Mac, inside the
    // machine, whose user is the one recorded) in the cache folder. Never in the data folder:
    // the legacy migration moves an earlier edition's folder there only while it does not exist.
    const auto runtime = thisMachine.userRuntime();
    const auto lockFile = runtime ? *runtime / "tarvona-record.lock" : machine.folders.userCache / "record.lock";
    auto lock = InstanceLock::acquire(lockFile, 0600);
    if (!lock) {
        const auto& e = lock.error();
        if (e.held)
            std::fprintf(stderr, "tarvona record: another recorder is already running for this user%s; it holds %s\n",
                         e.holder ? (" (pid " + std::to_string(*e.holder) + ")").c_str() : "", lockFile.c_str());
        else
            std::fprintf(stderr, "tarvona record: cannot lock %s\n", e.message.c_str());
        return exitcode::alreadyRunning;
    }

    auto created = RunLoop::create();
    if (!created) {
        std::fprintf(stderr, "tarvona record: run loop unavailable: %s\n", created.error().c_str());
        return exitcode::recordFailed;
    }
    RunLoop& loop = **created;

    // Earlier editions' data moves before the store is opened, which would create the folder.
    PlistDefaultsStore defaultsStore(machine.folders.userPreferences);
    Defaults defaults(defaultsStore, std::string(HelperConstants::clientRequirement.identifiers[0]));
    LegacyMigration::run(defaults, machine.folders);

    auto store = openHistory(HistoryStore::defaultURL(machine.folders), Date::now());
    if (!store) {
        std::fprintf(stderr, "tarvona record: %s\n", store.error().c_str());
        return exitcode::history;
    }

    log(format("tarvona record: recording %s into %s%s", std::string(thisMachine.name()).c_str(),
               HistoryStore::defaultURL(machine.folders).c_str(),
               machine.speed != 1 ? format(" at %gx speed", machine.speed).c_str() : ""));

    auto signals = std::vector<RunLoop::Source>{};
    for (int signo : {SIGTERM, SIGINT, SIGHUP}) signals.push_back(loop.onSignal(signo, [&loop] { loop.exit(exitcode::ok); }));

    Loop recording(loop, machine, *store, options, clock);
    recording.start();
    const int code = loop.run();
    recording.stopping();
    log("tarvona record: stopped");
    return code;
}

} // namespace tarvona::record
