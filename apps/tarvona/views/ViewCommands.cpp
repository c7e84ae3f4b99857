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
#include "ExitCodes.h"
#include "Foundation/AtomicFile.h"
#include "Machine/Machine.h"
#include "views/Export.h"
#include "views/Gather.h"
#include "views/HtmlReport.h"
#include "views/Pages.h"

namespace tarvona {

using namespace views;

namespace {

// What the views read of the machine now: the battery, and the daemon's limit when asked.
LiveState liveState(Machine& machine, Date now, bool askDaemon)
{
    LiveState l;
    if (auto b = BatteryReader(machine.battery()).snapshot(std::nullopt, now)) l.battery = *b;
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

// An output file must go into an existing folder we may write to; checked before any work.
std::optional<std::string> unwritable(const std::filesystem::path& file)
{
    const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
    std::error_code ec;
    if (std::filesystem::is_directory(file, ec)) return file.string() + " is a folder";
    if (!std::filesystem::is_directory(folder, ec)) return "no folder " + folder.string();
    if (::access(folder.c_str(), W_OK) != 0) return "cannot write into " + folder.string();
    return std::nullopt;
}

int printPage(const Page& page, bool asJson)
{
    const std::string out = asJson ? json::dump(page.json) + "\n" : page.text;
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::fflush(stdout) == 0 ? exitcode::ok : exitcode::output;
}

} // namespace

struct ViewCommands::State {
    std::function<int()> chosen;
    bool asJson = false;
    int days = kReportDays;
    std::string html, appName, exportWhat, since, out;
};

ViewCommands::ViewCommands(std::unique_ptr<State> state) : state_(std::move(state)) {}
ViewCommands::ViewCommands(ViewCommands&&) noexcept = default;
ViewCommands::~ViewCommands() = default;

std::optional<int> ViewCommands::run()
{
    if (!state_->chosen) return std::nullopt;
    return state_->chosen();
}

ViewCommands registerViewCommands(CLI::App& app, Machine& machine)
{
    auto state = std::make_unique<ViewCommands::State>();
    ViewCommands::State& s = *state;

    // Runs a view over the history: opens it (never creating it), gathers, prints.
    using HistoryView = std::function<int(const HistoryAccess&, Machine&, Date, const Calendar&, const Terminal&)>;
    const auto historyView = [&s, &machine](HistoryView view) {
        return [&s, &machine, view] {
            const Date now = Date::now();
            auto history = openHistory(HistoryStore::defaultURL(machine.folders()), now);
            if (!history) return fail(exitcode::history, history.error());
            return view(*history, machine, now, Calendar::current(), Terminal::detect(1));
        };
    };
    const auto add = [&](const char* name, const char* help, std::function<int()> run) {
        auto* cmd = app.add_subcommand(name, help);
        cmd->add_flag("--json", s.asJson, "Print the page as JSON");
        cmd->callback([&s, run] { s.chosen = run; });
        return cmd;
    };

    auto* report = add("report", "The battery report: drain, the weekday-by-hour heat map, top apps, daily energy",
                       historyView([&s](const HistoryAccess& h, Machine& m, Date now, const Calendar& cal, const Terminal& t) {
                           const LiveState live = liveState(m, now, false);
                           auto input = gatherReport(h.get(), s.days, live, now, cal);
                           if (!input) return fail(exitcode::history, input.error());
                           if (s.html.empty()) return printPage(reportPage(*input, cal, t), s.asJson);
                           const HtmlReportInput html{input->report, std::move(input->hours), input->estimatedApps, s.days, now};
                           if (auto w = writeFileAtomically(s.html, htmlReport(html, cal)); !w)
                               return fail(exitcode::output, "could not write " + s.html + ": " + w.error());
                           std::printf("Wrote the report to %s\n", s.html.c_str());
                           return exitcode::ok;
                       }));
    report->add_option("--days", s.days, "How many days back (1-366)")->check(CLI::Range(1, 366))->capture_default_str();
    auto* html = report->add_option("--html", s.html, "Write the report as one self-contained HTML page to this file");
    html->check([](const std::string& file) { return unwritable(file).value_or(""); });
    html->excludes("--json");

    add("insights", "Cards about the battery, the apps and your habits",
        historyView([&s](const HistoryAccess& h, Machine& m, Date now, const Calendar& cal, const Terminal& t) {
            auto cards = gatherInsights(h.get(), liveState(m, now, true), now, cal);
            if (!cards) return fail(exitcode::history, cards.error());
            return printPage(insightsPage(*cards, h.get() != nullptr, t), s.asJson);
        }));

    add("today", "Today against a usual day, and why",
        historyView([&s](const HistoryAccess& h, Machine&, Date now, const Calendar& cal, const Terminal& t) {
            std::optional<TodayDiff> diff;
            if (h.get()) {
                auto d = gatherToday(*h.get(), now, cal);
                if (!d) return fail(exitcode::history, d.error());
                diff = *d;
            }
            return printPage(todayPage(diff, h.get() != nullptr, t), s.asJson);
        }));

    add("predict", "Time left on battery with its range and basis; time to the limit while charging",
        historyView([&s](const HistoryAccess& h, Machine& m, Date now, const Calendar& cal, const Terminal& t) {
            auto input = gatherPredict(h.get(), liveState(m, now, true), now, cal);
            if (!input) return fail(exitcode::history, input.error());
            return printPage(predictPage(*input, t), s.asJson);
        }));

    add("advise", "Whether the charge limit covers your next stretch away from the charger",
        historyView([&s](const HistoryAccess& h, Machine& m, Date now, const Calendar& cal, const Terminal& t) {
            const LiveState live = liveState(m, now, true);
            auto advice = gatherAdvice(h.get(), live, now, cal);
            if (!advice) return fail(exitcode::history, advice.error());
            return printPage(advicePage(*advice, live.limit, h.get() != nullptr, t), s.asJson);
        }));

    add("health", "Battery health now and how fast it wears",
        historyView([&s](const HistoryAccess& h, Machine& m, Date now, const Calendar& cal, const Terminal& t) {
            const LiveState live = liveState(m, now, false);
            auto forecast = gatherHealth(h.get(), live, now);
            if (!forecast) return fail(exitcode::history, forecast.error());
            return printPage(healthPage(*forecast, live.battery, cal, t), s.asJson);
        }));

    auto* appCmd = add("app", "One app's energy over the last seven days",
                       historyView([&s](const HistoryAccess& h, Machine&, Date now, const Calendar& cal, const Terminal& t) {
                           auto input = gatherApp(h.get(), s.appName, now, cal);
                           if (!input) return fail(exitcode::history, input.error());
                           return printPage(appPage(*input, cal, t), s.asJson);
                       }));
    appCmd->add_option("name", s.appName, "The app's name as the report lists it")
        ->required()
        ->check([](const std::string& name) -> std::string {
            if (name.empty()) return "the app's name is empty";
            if (name.size() > 1024) return "the app's name is longer than 1024 bytes";
            return "";
        });

    add("devices", "Battery levels of wireless mice, keyboards and headphones", [&s, &machine] {
        const auto devices = DeviceBatteries::merge(DeviceBatteries::readHID(*machine.deviceRegistry()),
                                                    DeviceBatteries::readBluetooth(machine.folders(), std::chrono::seconds(10)));
        return printPage(devicesPage(devices, Terminal::detect(1)), s.asJson);
    });

    add("conflicts", "Other charge-control tools that would fight this one", [&s, &machine] {
        return printPage(conflictsPage(machine.conflictingTools(), Terminal::detect(1)), s.asJson);
    });

    add("charger", "Whether the charger plugged in suits this machine",
        historyView([&s](const HistoryAccess& h, Machine& m, Date now, const Calendar&, const Terminal& t) {
            const LiveState live = liveState(m, now, true);
            auto check = gatherCharger(h.get(), live, now);
            if (!check) return fail(exitcode::history, check.error());
            return printPage(chargerPage(live.battery, *check, t), s.asJson);
        }));

    add("probe", "Which charge-control keys the controller knows", [&s, &machine] {
        std::expected<std::vector<ProbeResult>, std::string> results = std::unexpected(std::string());
        if (auto transport = machine.smc(); !transport) results = std::unexpected(machine.chargeControlSummary());
        else if (auto smc = SMC::open(std::move(transport))) results = smc->probeChargeControl();
        else results = std::unexpected("Could not open the controller: " + smc.error().description());
        return printPage(probePage(results, Terminal::detect(1)), s.asJson);
    });

    auto* exportCmd = app.add_subcommand("export", "Write the history as CSV: samples, hours or apps (or metrics)");
    // Not required by the parser, so that a subcommand of its own (`export metrics`) can follow.
    exportCmd->add_option("what", s.exportWhat, "samples, hours or apps")->check([](const std::string& what) {
        return exportKind(what) ? std::string() : "unknown export \"" + what + "\": choose samples, hours or apps";
    });
    exportCmd->add_option("--since", s.since, "From a date (2025-03-01), a date and time (2025-03-01T08:30) or an age (7d)");
    exportCmd->add_option("--out", s.out, "Write to this file instead of standard output")->check([](const std::string& file) {
        return unwritable(file).value_or("");
    });
    exportCmd->callback([&s, &machine, exportCmd] {
        if (!exportCmd->get_subcommands().empty()) return;   // `export metrics` runs instead
        if (s.exportWhat.empty()) throw CLI::RequiredError("what");
        s.chosen = [&s, &machine] {
            const Date now = Date::now();
            const Calendar calendar = Calendar::current();
            Date since = Date::fromUnix(0);
            if (!s.since.empty()) {
                auto parsed = parseSince(s.since, now, calendar);
                if (!parsed) return fail(exitcode::usage, parsed.error());
                since = *parsed;
            }
            auto history = openHistory(HistoryStore::defaultURL(machine.folders()), now);
            if (!history) return fail(exitcode::history, history.error());
            if (!history->get()) std::fprintf(stderr, "tarvona: %s The export holds the header line only.\n", kNoHistory);
            // A progress line only where someone watches it, and only for long exports.
            const bool showProgress = ::isatty(2) == 1;
            int shown = -1;
            const ExportProgress progress = [&](double f) {
                const int percent = static_cast<int>(f * 100);
                if (!showProgress || percent == shown) return;
                shown = percent;
                std::fprintf(stderr, "\rExporting %s: %d%%", s.exportWhat.c_str(), percent);
            };
            auto result = exportCSV(history->get(), *exportKind(s.exportWhat), since, progress);
            if (shown >= 0) std::fprintf(stderr, "\r\x1b[K");
            if (!result) return fail(exitcode::history, result.error());
            if (s.out.empty()) {
                std::fwrite(result->csv.data(), 1, result->csv.size(), stdout);
                return std::fflush(stdout) == 0 ? exitcode::ok : exitcode::output;
            }
            if (auto w = writeFileAtomically(s.out, result->csv); !w)
                return fail(exitcode::output, "could not write " + s.out + ": " + w.error());
            if (showProgress)
                std::fprintf(stderr, "Exported %lld %s to %s\n", static_cast<long long>(result->rows),
                             result->rows == 1 ? "row" : "rows", s.out.c_str());
            return exitcode::ok;
        };
    });

    return ViewCommands(std::move(state));
}

} // namespace tarvona
