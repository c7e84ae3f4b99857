/*
 * Registers the view subcommands on the CLI11 parser and runs the chosen one. A single shared
 * ViewOptions is filled by the parser and read by the actions. Most actions go through
 * `historyView`, which opens the history, then call a gather function and a page builder, and
 * `printPage` writes the page's text or its JSON to standard output. Failures go to standard error
 * through `fail` with an exit code: usage for bad arguments, history for store or gathering
 * errors, output when writing fails. `export` is set up on its own, with an output file and a
 * progress line.
 */
#include "views/ViewCommands.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include "BatteryCore/Battery/BatteryReader.h"
#include "BatteryCore/Devices/DeviceBatteries.h"
#include "BatteryCore/SMC/SMC.h"
#include "BatteryCore/System/Conflicts.h"
#include "ChargeControl/HelperClient.h"
#include "Foundation/AtomicFile.h"
#include "Foundation/CommandLine.h"
#include "Machine/Machine.h"
#include "command/ExitCodes.h"
#include "views/Export.h"
#include "views/Gather.h"
#include "views/HtmlReport.h"
#include "views/OutputFile.h"
#include "views/Pages.h"

namespace tarvona {

using namespace views;

namespace {

// What the views read of the machine now: the battery, and the daemon's limit when asked.
LiveState liveState(Machine& machine, Date now, bool askDaemon)
{
    // Fields left unfilled keep LiveState's defaults: when there is no battery snapshot, when the
    // daemon is not asked, or when its status call fails.
    LiveState l;
    l.noun = machine.noun();
    if (auto b = BatteryReader(machine.battery()).snapshot(std::nullopt, now)) l.battery = *b;
    // Report and health pass false, so they never contact the daemon.
    if (askDaemon) {
        HelperClient client(HelperClient::socketPath(machine.folders()));
        if (auto s = client.status()) {
            l.limit = s->config.limit;
            l.adapterCut = s->adapterCut;
        }
    }
    return l;
}

int fail(int code, const std::string& message)
{
    std::fprintf(stderr, "tarvona: %s\n", message.c_str());
    return code;
}

// Writes `bytes` where the output goes: standard output, or the file replaced atomically. The
// target is checked again just before writing, so what the command line was checked for is
// what is written to.
int writeOutput(const std::optional<std::string>& name, const std::string& bytes, const char* what)
{
    // With no name the bytes go to standard output, and a failed flush there gives
    // exitcode::output.
    auto target = outputTarget(name.value_or("-"));
    if (!target) return fail(exitcode::usage, target.error());
    if (!target->file) {
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
        return std::fflush(stdout) == 0 ? exitcode::ok : exitcode::output;
    }
    if (auto w = writeFileAtomically(*target->file, bytes); !w)
        return fail(exitcode::output, "could not write " + target->file->string() + ": " + w.error());
    // The confirmation goes to standard output and only for callers passing `what`. Export passes
    // null and reports on standard error instead.
    if (what) std::printf("Wrote %s to %s\n", what, target->file->c_str());
    return exitcode::ok;
}

// A CLI11 validator: an empty string accepts the name, and anything else is the message the parser
// refuses it with.
std::string outputProblem(const std::string& name)
{
    auto target = outputTarget(name);
    return target ? std::string() : target.error();
}


// The options of the view commands, filled by the parser and read by the chosen command.
struct ViewOptions {
    bool asJson = false;
    int days = kReportDays;
    std::string html, out, appName, exportWhat, since;
    // Needed because an empty `html` cannot tell "not given" from the default. `--html -` gives
    // "-", which means standard output.
    const CLI::Option* htmlOption = nullptr;   // given at least once: count() > 0
    const CLI::Option* outOption = nullptr;
    std::string startRecorder;                 // how recording starts here, said while there is no history

    // Returns the value only when the option appeared on the command line, and nothing otherwise,
    // whatever the field holds.
    [[nodiscard]] static std::optional<std::string> given(const CLI::Option* option, const std::string& value)
    {
        return option && option->count() > 0 ? std::optional(value) : std::nullopt;
    }
};

// A page that found no history also says how recording starts on this machine.
int printPage(Page page, const ViewOptions& s)
{
    // Applies only to pages whose JSON object has "history" set to false, and only when the
    // machine gave a start command; other pages print unchanged. The page is taken by value so
    // that both forms can be extended.
    if (page.json.is_object() && page.json.contains("history") && page.json["history"] == false && !s.startRecorder.empty()) {
        page.text += "  Start recording with: " + s.startRecorder + "\n";
        page.json["startRecording"] = s.startRecorder;
    }
    const std::string out = s.asJson ? json::dump(page.json) + "\n" : page.text;
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::fflush(stdout) == 0 ? exitcode::ok : exitcode::output;
}

} // namespace

void addViewCommands(CLI::App& app, AppContext& ctx)
{
    // Owned by the actions, which outlive the parse.
    auto options = std::make_shared<ViewOptions>();
    // The lambdas below capture `s` by reference. It stays valid because every run closure also
    // holds `options`.
    ViewOptions& s = *options;
    Machine& machine = ctx.machine();
    // Read once while the commands are set up, before any of them runs.
    s.startRecorder = machine.startRecorderCommand();

    // Runs a view over the history: opens it (never creating it), gathers, prints.
    using HistoryView = std::function<int(const HistoryAccess&, Machine&, Date, const Calendar&, const Terminal&)>;
    // Wraps a view into a run action. The time, the calendar and the terminal (standard output)
    // are taken when the command runs, and a history that fails to open ends it with
    // exitcode::history. An opened history may still hold no store, which the views test with
    // `h.get()`.
    const auto historyView = [&s, &machine](HistoryView view) {
        return [&s, &machine, view] {
            const Date now = Date::now();
            auto history = openHistory(HistoryStore::defaultURL(machine.folders()), now);
            if (!history) return fail(exitcode::history, history.error());
            return view(*history, machine, now, Calendar::current(), Terminal::detect(1));
        };
    };
    // Every subcommand made here binds its --json to the same `s.asJson`, and its run closure
    // holds `options` to keep it alive.
    const auto add = [&app, &ctx, &s, options](const char* name, const char* help, std::function<int()> run) {
        auto* cmd = app.add_subcommand(name, help);
        cmd->add_flag("--json", s.asJson, "Print the page as JSON");
        ctx.runs(cmd, [options, run] { return run(); });
        return cmd;
    };

    auto* report = add("report", "The battery report: drain, the weekday-by-hour heat map, top apps, daily energy",
                       historyView([&s](const HistoryAccess& h, Machine& m, Date now, const Calendar& cal, const Terminal& t) {
                           // The report reads the battery without asking the daemon.
                           const LiveState live = liveState(m, now, false);
                           auto input = gatherReport(h.get(), s.days, live, now, cal);
                           if (!input) return fail(exitcode::history, input.error());
                           const auto htmlFile = ViewOptions::given(s.htmlOption, s.html);
                           // Without --html the page is printed. With it, the HTML goes through
                           // `writeOutput`, so `--html -` prints HTML and a file gets a
                           // confirmation line.
                           if (!htmlFile) return printPage(reportPage(*input, cal, t), s);
                           // `hours` is moved out because `input` is not used again.
                           const HtmlReportInput html{input->report, std::move(input->hours), input->estimatedApps, s.days, now};
                           return writeOutput(htmlFile, htmlReport(html, cal), "the report");
                       }));
    // Values outside 1…366 are refused by the parser before any history is read.
    report->add_option("--days", s.days, "How many days back (1-366)")->check(wholeNumberFrom(1, 366))->capture_default_str();
    auto* html = report->add_option("--html", s.html, "Write the report as one self-contained HTML page to this file (- for standard output)");
    // Checked at parse time so that a bad path fails as a usage error before anything is gathered.
    html->check(outputProblem);
    s.htmlOption = html;
    // The parser refuses --html and --json together.
    html->excludes("--json");

    add("insights", "Cards about the battery, the apps and your habits",
        historyView([&s](const HistoryAccess& h, Machine& m, Date now, const Calendar& cal, const Terminal& t) {
            auto cards = gatherInsights(h.get(), liveState(m, now, true), now, cal);
            if (!cards) return fail(exitcode::history, cards.error());
            return printPage(insightsPage(*cards, h.get() != nullptr, t), s);
        }));

    add("today", "Today against a usual day, and why",
        historyView([&s](const HistoryAccess& h, Machine&, Date now, const Calendar& cal, const Terminal& t) {
            std::optional<TodayDiff> diff;
            // With no store the diff stays empty, gathering is skipped, and `todayPage` is told
            // there is no history.
            if (h.get()) {
                auto d = gatherToday(*h.get(), now, cal);
                if (!d) return fail(exitcode::history, d.error());
                diff = *d;
            }
            return printPage(todayPage(diff, h.get() != nullptr, t), s);
        }));

    add("predict", "Time left on battery with its range and basis; time to the limit while charging",
        historyView([&s](const HistoryAccess& h, Machine& m, Date now, const Calendar& cal, const Terminal& t) {
            auto input = gatherPredict(h.get(), liveState(m, now, true), now, cal);
            if (!input) return fail(exitcode::history, input.error());
            return printPage(predictPage(*input, t), s);
        }));

    add("advise", "Whether the charge limit covers your next stretch away from the charger",
        historyView([&s](const HistoryAccess& h, Machine& m, Date now, const Calendar& cal, const Terminal& t) {
            const LiveState live = liveState(m, now, true);
            auto advice = gatherAdvice(h.get(), live, now, cal);
            if (!advice) return fail(exitcode::history, advice.error());
            return printPage(advicePage(*advice, live.limit, h.get() != nullptr, t), s);
        }));

    add("health", "Battery health now and how fast it wears",
        historyView([&s](const HistoryAccess& h, Machine& m, Date now, const Calendar& cal, const Terminal& t) {
            // Health reads only the battery; the daemon is not asked.
            const LiveState live = liveState(m, now, false);
            auto forecast = gatherHealth(h.get(), live, now);
            if (!forecast) return fail(exitcode::history, forecast.error());
            return printPage(healthPage(*forecast, live.battery, cal, t), s);
        }));

    auto* appCmd = add("app", "One app's energy over the last seven days",
                       historyView([&s](const HistoryAccess& h, Machine&, Date now, const Calendar& cal, const Terminal& t) {
                           auto input = gatherApp(h.get(), s.appName, now, cal);
                           if (!input) return fail(exitcode::history, input.error());
                           return printPage(appPage(*input, cal, t), s);
                       }));
    // A required positional name of 1…1024 bytes, checked by the parser.
    appCmd->add_option("name", s.appName, "The app's name as the report lists it")
        ->required()
        ->check([](const std::string& name) -> std::string {
            if (name.empty()) return "the app's name is empty";
            if (name.size() > 1024) return "the app's name is longer than 1024 bytes";
            return "";
        });

    add("devices", "Battery levels of wireless mice, keyboards and headphones", [&s, &machine] {
        // Reads live devices only: no history is opened, so the terminal is detected here rather
        // than by `historyView`.
        const auto devices = DeviceBatteries::merge(DeviceBatteries::readHID(*machine.deviceRegistry()),
                                                    DeviceBatteries::readBluetooth(machine.folders(), std::chrono::seconds(10)));
        return printPage(devicesPage(devices, Terminal::detect(1)), s);
    });

    add("conflicts", "Other charge-control tools that would fight this one", [&s, &machine] {
        return printPage(conflictsPage(machine.conflictingTools(), Terminal::detect(1)), s);
    });

    add("charger", "Whether the charger plugged in suits this machine",
        historyView([&s](const HistoryAccess& h, Machine& m, Date now, const Calendar&, const Terminal& t) {
            const LiveState live = liveState(m, now, true);
            auto check = gatherCharger(h.get(), live, now);
            if (!check) return fail(exitcode::history, check.error());
            return printPage(chargerPage(live.battery, *check, t), s);
        }));

    add("probe", "Which charge controls this machine offers (SMC keys, or the kernel's sysfs attributes)", [&s, &machine] {
        // Starts as an error only because the variable needs a value; both branches below
        // overwrite it.
        std::expected<std::vector<ProbeResult>, std::string> results = std::unexpected(std::string());
        auto transport = machine.smc();
        // With no SMC transport, the kernel's sysfs charge attributes are shown instead.
        if (!transport) return printPage(sysfsProbePage(machine.chargeAttributes(), machine.batteryFolder(), Terminal::detect(1)), s);
        // A controller that will not open becomes the page's message rather than a failing exit
        // code.
        if (auto smc = SMC::open(std::move(transport))) results = smc->probeChargeControl();
        else results = std::unexpected("Could not open the controller: " + smc.error().description());
        return printPage(probePage(results, Terminal::detect(1)), s);
    });

    // Added with `app.add_subcommand` rather than `add`, so it has no --json and writes CSV.
    auto* exportCmd = app.add_subcommand("export", "Write the history as CSV: samples, hours or apps (or metrics)");
    // Not required by the parser, so that a subcommand of its own (`export metrics`) can follow.
    exportCmd->add_option("what", s.exportWhat, "samples, hours or apps")->check([](const std::string& what) {
        return exportKind(what) ? std::string() : "unknown export \"" + what + "\": choose samples, hours or apps";
    });
    exportCmd->add_option("--since", s.since, "From a date (2025-03-01), a date and time (2025-03-01T08:30) or an age (7d)");
    s.outOption = exportCmd->add_option("--out", s.out, "Write to this file instead of standard output (- for standard output)")
                      ->check(outputProblem);
    ctx.runs(exportCmd, [&s, &machine, options] {
        // The parser leaves the positional optional, so its absence is caught here as a usage
        // error.
        if (s.exportWhat.empty()) return fail(exitcode::usage, "export: say what to export: samples, hours, apps or metrics");
        const Date now = Date::now();
        const Calendar calendar = Calendar::current();
        // Without --since the export starts at the Unix epoch, which takes in the whole history.
        Date since = Date::fromUnix(0);
        if (!s.since.empty()) {
            auto parsed = parseSince(s.since, now, calendar);
            if (!parsed) return fail(exitcode::usage, parsed.error());
            since = *parsed;
        }
        auto history = openHistory(HistoryStore::defaultURL(machine.folders()), now);
        if (!history) return fail(exitcode::history, history.error());
        // A missing store is only a warning: the export still runs, with a null history.
        if (!history->get())
            std::fprintf(stderr, "tarvona: %s The export holds the header line only. Start recording with: %s\n", kNoHistory,
                         s.startRecorder.c_str());
        // A progress line only where someone watches it, and only for long exports.
        const bool showProgress = ::isatty(2) == 1;
        // -1 means no progress line has been printed yet.
        int shown = -1;
        const ExportProgress progress = [&](double f) {
            // `f` is a fraction, so 0.537 gives 53. A line is printed only when the whole percent
            // changes, and the carriage return makes each line overwrite the last.
            const int percent = static_cast<int>(f * 100);
            if (!showProgress || percent == shown) return;
            shown = percent;
            std::fprintf(stderr, "\rExporting %s: %d%%", s.exportWhat.c_str(), percent);
        };
        auto result = exportCSV(history->get(), *exportKind(s.exportWhat), since, progress);
        // Clears the progress line (carriage return, then erase to end of line) so that later
        // messages start on a clean line.
        if (shown >= 0) std::fprintf(stderr, "\r\x1b[K");
        if (!result) return fail(exitcode::history, result.error());
        const auto outFile = ViewOptions::given(s.outOption, s.out);
        const int written = writeOutput(outFile, result->csv, nullptr);
        // The row count is reported only after a successful write to a named file, and only when
        // standard error is a terminal. "-" counts as standard output and gets no count.
        if (written == exitcode::ok && outFile && *outFile != "-" && showProgress)
            std::fprintf(stderr, "Exported %lld %s to %s\n", static_cast<long long>(result->rows),
                         result->rows == 1 ? "row" : "rows", outFile->c_str());
        return written;
    });
}

} // namespace tarvona
