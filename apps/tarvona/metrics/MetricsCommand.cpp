/*
 * Implements `export metrics`. It gathers a battery snapshot, the user figures from a history file
 * and the daemon's status, then renders them as Prometheus text, either to stdout or atomically
 * into a textfile folder. The history is read first, possibly in a child running as the console
 * user, and its figures come back as encoded text that is decoded here. The daemon is asked last,
 * with a bounded wait, and its status yields the limit in force. A failed history read only
 * narrows the output to the machine's figures, while a failed write ends with the output exit
 * code.
 */
#include "metrics/MetricsCommand.h"

#include <condition_variable>
#include <memory>
#include <cstdio>
#include <mutex>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include "BatteryCore/Battery/BatteryReader.h"
#include "ChargeControl/ChargePolicy.h"
#include "ChargeControl/HelperClient.h"
#include "ChargeControl/HelperConstants.h"
#include "Foundation/AtomicFile.h"
#include "Machine/Machine.h"
#include "Platform/Folders.h"
#include "command/ExitCodes.h"
#include "metrics/MetricsText.h"
#include "metrics/UserFigures.h"
#include "metrics/UserHistory.h"

namespace tarvona {

using namespace metrics;

namespace {

// How long the daemon may take to answer before it counts as unreachable: the export runs
// once a minute and must never hang on a daemon that accepts but does not answer.
constexpr auto kDaemonWait = std::chrono::seconds(5);

void warn(const std::string& message) { std::fprintf(stderr, "tarvona: %s\n", message.c_str()); }

// The daemon's reachability and, when it answered, its status; the defaults mean unreachable with
// no status.
struct Daemon {
    DaemonReach reach = DaemonReach::unreachable;
    std::optional<HelperStatus> status;
};

Daemon askDaemon(const Folders& folders)
{
    struct Answer {
        std::mutex lock;
        std::condition_variable done;
        std::optional<std::expected<HelperStatus, HelperClient::ClientError>> result;
    };
    // The answer is shared with the callback, so a reply that arrives after the wait has given up
    // still writes into live memory.
    auto answer = std::make_shared<Answer>();
    HelperClient client(HelperClient::socketPath(folders));
    client.status([answer](std::expected<HelperStatus, HelperClient::ClientError> r) {
        std::lock_guard g(answer->lock);
        answer->result = std::move(r);
        answer->done.notify_all();
    });
    std::unique_lock g(answer->lock);
    // When no reply comes within kDaemonWait, the defaults are returned: unreachable, with no
    // status.
    if (!answer->done.wait_for(g, kDaemonWait, [&] { return answer->result.has_value(); })) return {};
    const auto& r = *answer->result;
    if (r) return {DaemonReach::answered, *r};
    using Kind = HelperClient::ClientError::Kind;
    // A daemon that is not installed, where no program was refused, counts as unreachable; every
    // other error counts as refused.
    if (r.error().kind == Kind::notInstalled && !r.error().programRefused) return {};
    return {DaemonReach::refused, std::nullopt};
}

// The figures of the history at `file`, read-only; a missing file is no history.
std::expected<std::string, std::string> readHistory(const std::filesystem::path& file,
                                                    const std::optional<BatterySnapshot>& battery, Date now,
                                                    const Calendar& calendar)
{
    const HistoryStore* history = nullptr;
    auto store = HistoryStore::open(file, {.readOnly = true});
    // A missing file leaves history null, which userFigures takes as no history; any other open
    // failure comes back as a message.
    if (store) {
        history = &*store;
    } else if (store.error().kind != HistoryStore::OpenError::Kind::missing) {
        return std::unexpected("the history " + file.string() + " could not be read: " + store.error().description());
    }
    auto figures = userFigures(history, battery, now, calendar);
    if (!figures) return std::unexpected(figures.error());
    // The figures are encoded to text so that the caller can carry them back from a child process
    // and decode them there.
    return encode(*figures);
}

// Whose history this export reads, and the names no label may show.
struct HistorySource {
    std::optional<std::filesystem::path> file;
    std::optional<HistoryOwner> readAs;   // set: read in a child that has become this user
    std::vector<std::string> userNames;
};

// `perUser`: whether each user keeps a history of their own (else the one history is everyone's).
HistorySource historySource(const Folders& folders, bool perUser)
{
    HistorySource source;
    // Without per-user histories, or when not running as root, the process's own default history
    // is read, and its account name and home folder name are the names listed.
    if (!perUser || ::geteuid() != 0) {
        source.file = HistoryStore::defaultURL(folders);
        if (auto me = lookUpUser(::geteuid())) source.userNames.push_back(me->name);
        source.userNames.push_back(folders.home.filename().string());
        return source;
    }
    const auto uid = consoleUser();
    if (!uid) return source;   // nobody at the console: the machine's figures only
    auto owner = lookUpUser(*uid);
    // A console uid with no account also leaves no file, so only the machine's figures are
    // exported.
    if (!owner) return source;
    source.userNames.push_back(owner->name);
    source.userNames.push_back(owner->home.filename().string());
    // When the console user is root, the default history is read directly, with no child.
    if (*uid == 0) {
        source.file = HistoryStore::defaultURL(folders);
        return source;
    }
    source.file = defaultHistoryOf(*owner);
    // Any other console user's history is read as that user.
    source.readAs = std::move(owner);
    return source;
}

int exportMetrics(Machine& machine, const std::optional<std::filesystem::path>& folder)
{
    const Date now = Date::now();
    const Calendar calendar = Calendar::current();
    const Folders& folders = machine.folders();

    MetricsInput in;
    in.now = now;
    in.version = std::string(HelperConstants::version);
    if (auto b = BatteryReader(machine.battery()).snapshot(std::nullopt, now)) in.battery = *b;

    // The history before the daemon: its reader may fork, which must happen before the daemon's
    // client starts a thread.
    HistorySource source = historySource(folders, machine.historyPerUser());
    in.userNames = source.userNames;
    std::optional<UserFigures> figures;
    if (source.file) {
        const auto read = [&] { return readHistory(*source.file, in.battery, now, calendar); };
        // With readAs set, the read goes through runAsUser; otherwise it runs in this process.
        auto bytes = source.readAs ? runAsUser(*source.readAs, read) : read();
        if (!bytes) {
            warn(bytes.error() + "; the machine's figures only");
        } else if (auto decoded = decodeUserFigures(*bytes); !decoded) {
            warn("the history's figures were unusable (" + decoded.error().message + "); the machine's figures only");
        } else {
            figures = *decoded;
        }
    }
    if (!figures) {
        // Without a history the forecast and the time left rest on the battery alone.
        if (auto alone = userFigures(nullptr, in.battery, now, calendar)) figures = *alone;
    }
    if (figures) fill(in, *figures);

    const Daemon daemon = askDaemon(folders);
    in.daemon = daemon.reach;
    in.status = daemon.status;
    if (daemon.status) {
        // A status without a percent is given to the policy as 0.
        const ChargePolicy::Inputs policy{.percent = daemon.status->percent.value_or(0),
                                          .pluggedIn = daemon.status->pluggedIn,
                                          .adapterCut = daemon.status->adapterCut,
                                          .now = now,
                                          .calendar = calendar};
        in.limitInForce = ChargePolicy::effectiveLimit(daemon.status->config.sanitized(now), policy);
    }

    const std::string text = render(in);
    if (!folder) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        // A failed flush of stdout gives exitcode::output rather than success.
        return std::fflush(stdout) == 0 ? exitcode::ok : exitcode::output;
    }
    const std::filesystem::path file = *folder / textfileName;
    // The file is written atomically with mode 0644.
    if (auto w = writeFileAtomically(file, text, 0644); !w) {
        warn("could not write " + file.string() + ": " + w.error());
        return exitcode::output;
    }
    return exitcode::ok;
}

} // namespace

void addMetricsCommand(CLI::App& app, AppContext& ctx)
{
    // Owned by the action, which outlives the parse.
    auto textfile = std::make_shared<std::string>();
    // The views add `export` before this runs; reusing it puts metrics beside the views' own
    // export commands rather than creating a second `export`.
    const auto named = app.get_subcommands([](CLI::App* sub) { return sub->get_name() == "export"; });
    CLI::App* exportCmd = named.empty() ? app.add_subcommand("export", "Write the history out") : named.front();
    auto* cmd = exportCmd->add_subcommand(
        "metrics", "Print the battery, the charge limit and the history as Prometheus metrics (text exposition format)");
    cmd->add_option("--textfile", *textfile,
                    "Write them to DIR/tarvona.prom atomically instead, for node_exporter's textfile collector")
        ->type_name("DIR")
        ->check([](const std::string& dir) -> std::string {
            std::error_code ec;
            // Checked during the parse: the folder must exist and must be writable by the
            // process's real user, which is the user access tests.
            if (!std::filesystem::is_directory(dir, ec)) return "no folder " + dir;
            if (::access(dir.c_str(), W_OK) != 0) return "cannot write into " + dir;
            return "";
        });
    ctx.runs(cmd, [textfile, &ctx] {
        // An empty textfile option means the flag was not given, so the metrics go to stdout.
        if (textfile->empty()) return exportMetrics(ctx.machine(), std::nullopt);
        return exportMetrics(ctx.machine(), std::filesystem::path(*textfile));
    });
}

} // namespace tarvona
