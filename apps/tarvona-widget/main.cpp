// tarvona-widget: the battery widget on a desktop without a widget host. It builds the
// timeline from the snapshot file, renders the widget to PNG or SVG, keeps pictures current
// for a panel that shows an image, and runs the three controls.
//
// Exit status: 0 done; 1 the action failed (a picture could not be written, a URL could not be
// opened); 2 the command line is wrong, or `show` found no display; 3 the controls are not
// available on this platform.
#include <csignal>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "Foundation/Calendar.h"
#include "Foundation/Json.h"
#include "Foundation/CommandLine.h"
#include "Machine/Machine.h"
#include "TarvonaShared/WidgetSnapshot.h"
#include "TarvonaWidget/Controls.h"
#include "TarvonaWidget/IconImage.h"
#include "TarvonaWidget/Renderer.h"
#include "TarvonaWidget/TimeArgument.h"
#include "TarvonaWidget/Watch.h"
#include "TarvonaWidget/WidgetSet.h"
#include "LiveWindow.h"

using namespace tarvona;
using namespace tarvona::widget;

namespace {

// Exit statuses as listed in the help footer; success is 0.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitUnavailable = 3;

// Members are initialised in declaration order, so machine must stay first: folders and
// snapshotFile are derived from it.
struct Program {
    std::unique_ptr<Machine> machine = Machine::forThisProcess();
    Folders folders = machine->folders();
    Calendar calendar = Calendar::current();
    std::filesystem::path snapshotFile = WidgetSnapshot::fileURL(folders);

    std::unique_ptr<PlatformVersion> platformVersion() const { return machine->platformVersion(); }
    std::unique_ptr<UrlOpener> urlOpener() const { return machine->urlOpener(); }
    // The virtual Mac keeps the product's own words for the empty widget.
    std::string startRecorder() const
    {
        // An empty command is passed when the machine's wording is mac; any other wording gets the
        // machine's recorder command.
        return machine->wording() == Wording::mac ? std::string() : std::string(machine->startRecorderCommand());
    }
    IconLoader icons() const
    {
        // The loader captures its own copy of folders, so it stays valid after the Program is
        // gone; it returns nullptr when the snapshot names no icon URL for the file.
        return [folders = folders](std::string_view file) -> std::shared_ptr<const Bitmap> {
            const auto url = WidgetSnapshot::iconURL(folders, file);
            return url ? loadIcon(*url) : nullptr;
        };
    }
};

// Defaults shared by render, gallery and watch: light at scale 2. Any appearance other than "dark"
// maps to light.
struct RenderSettings {
    std::string appearance = "light";
    double scale = 2;
    [[nodiscard]] RenderOptions options() const
    {
        RenderOptions o;
        o.appearance = appearance == "dark" ? Appearance::dark : Appearance::light;
        o.scale = scale;
        return o;
    }
};

// Prefixes the program name on standard error and returns the status, so callers can write return
// fail(...).
int fail(const std::string& message, int status = kExitFailed)
{
    std::cerr << "tarvona-widget: " << message << "\n";
    return status;
}

// An empty --at means now; otherwise nullopt when the text cannot be parsed, which every caller
// turns into exit status 2.
std::optional<Date> timeOption(const std::string& at, const Calendar& calendar)
{
    if (at.empty()) return Date::now();
    return parseTimeArgument(at, calendar);
}

// The extension is checked first, so a bad output name exits 2 before anything is rendered; render
// and write failures exit 1 with the library's description, and the path is added for write
// failures.
int renderEntry(const Program& p, const Entry& entry, Family family, Date now, const std::filesystem::path& out,
                const RenderSettings& settings, const Renderer& renderer)
{
    const auto format = imageFormatFor(out);
    if (!format) return fail("the output file must end in .png or .svg: " + out.string(), kExitUsage);
    const ViewEnvironment env{family, now, p.calendar, p.icons(), p.startRecorder()};
    const View view = TarvonaWidgetView{entry, env}.body();
    const auto bytes = renderer.render(view, familySize(family), *format, settings.options());
    if (!bytes) return fail(std::string(description(bytes.error())));
    if (auto w = writeFileAtomically(out, *bytes); !w)
        return fail(std::string(description(w.error())) + " (" + out.string() + ")");
    return 0;
}

// Produces entries as date and percent pairs, a reload object, and a snapshot taken from the first
// entry only. Dates are seconds since 1970, and snapshot is left out when the timeline is empty or
// its first entry has none.
json::Json timelineJson(const Timeline& t)
{
    json::Json j = json::Json::object();
    json::Json entries = json::Json::array();
    for (const auto& e : t.entries) {
        json::Json o = json::Json::object();
        o["date"] = e.date.sinceUnix();
        o["percent"] = e.percent;
        entries.push_back(std::move(o));
    }
    j["entries"] = std::move(entries);
    if (!t.entries.empty() && t.entries.front().snapshot) j["snapshot"] = t.entries.front().snapshot->encode();
    json::Json reload = json::Json::object();
    // Any policy kind other than atEnd prints as "after".
    reload["policy"] = t.policy.kind == ReloadPolicy::Kind::atEnd ? "atEnd" : "after";
    reload["date"] = t.reloadDate().sinceUnix();
    j["reload"] = std::move(reload);
    return j;
}

// Describes the battery widget's fixed metadata and families, plus the controls the platform set
// offers, tagged with the running platform version.
json::Json widgetsJson(const TarvonaWidgets& set, const PlatformVersion& version)
{
    json::Json j = json::Json::object();
    j["platformVersion"] = version.current().text();
    json::Json battery = json::Json::object();
    battery["kind"] = std::string(BatteryWidget::kind);
    battery["displayName"] = std::string(BatteryWidget::displayName);
    battery["description"] = std::string(BatteryWidget::description);
    json::Json families = json::Json::array();
    for (Family f : BatteryWidget::supportedFamilies) families.push_back(std::string(familyName(f)));
    battery["families"] = std::move(families);
    j["widget"] = std::move(battery);
    json::Json controls = json::Json::array();
    // The list is empty when the platform is too old for controls, which is the same test the
    // control command uses to refuse.
    for (const auto& c : set.controls) {
        json::Json o = json::Json::object();
        o["name"] = std::string(c.name);
        o["kind"] = std::string(c.kind);
        o["displayName"] = std::string(c.displayName);
        o["description"] = std::string(c.description);
        controls.push_back(std::move(o));
    }
    j["controls"] = std::move(controls);
    return j;
}

volatile std::sig_atomic_t gStop = 0;

// Sleeps until `until` or a signal. Returns the signal (0 on time-out).
int sleepUntil(Date until, const sigset_t& signals)
{
    // A deadline already past gives 0 seconds, so sigtimedwait only collects a signal already
    // pending.
    const double seconds = std::max(until - Date::now(), 0.0);
    timespec ts{};
    // Whole seconds are capped at one day and the fraction goes to nanoseconds: 2.25 s becomes 2 s
    // and 250000000 ns.
    ts.tv_sec = static_cast<time_t>(std::min(seconds, 86400.0));
    ts.tv_nsec = static_cast<long>((seconds - std::floor(seconds)) * 1e9);
    // A time-out or interruption returns -1, reported as 0, so the caller simply re-plans.
    const int sig = sigtimedwait(&signals, nullptr, &ts);
    return sig > 0 ? sig : 0;
}

// Keeps one picture per family in dir. It renders them all whenever the current entry changes,
// sleeps until the next wake, and starts a fresh timeline when the planner asks for a reload or
// SIGHUP arrives. It returns 0 on SIGINT or SIGTERM and the first failing render's status
// otherwise; there is no other way out.
int watch(const Program& p, const std::filesystem::path& dir, const std::vector<Family>& families,
          const std::string& extension, const RenderSettings& settings)
{
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail("cannot create " + dir.string() + ": " + ec.message());
    // Termination and reload requests are taken synchronously while waiting.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    // Blocked before the loop so sigtimedwait receives them rather than their default actions
    // ending the process.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    const Renderer renderer;
    const Provider provider(p.snapshotFile);
    for (;;) {
        Timeline timeline = provider.getTimeline({}, Date::now());
        // Reset for each new timeline, so the pictures are rewritten after every reload even when
        // the entry index stays the same.
        std::optional<size_t> shown;
        for (;;) {
            const Date now = Date::now();
            const WatchStep step = planWatch(timeline, now);
            if (step.reload) break;
            // Skips rewriting the files when woken without a change of entry.
            if (shown != step.entryIndex) {
                for (Family f : families) {
                    const auto out = dir / (std::string(familyName(f)) + extension);
                    if (int rc = renderEntry(p, timeline.entries[step.entryIndex], f, now, out, settings, renderer); rc != 0)
                        return rc;
                }
                shown = step.entryIndex;
            }
            const int sig = sleepUntil(step.wakeAt, signals);
            if (sig == SIGINT || sig == SIGTERM) return 0;
            if (sig == SIGHUP) break; // the snapshot changed: read it again now
        }
    }
}

} // namespace

// Parses exactly one subcommand, then runs the first branch whose subcommand was given. Help and
// version requests exit through CLI11's own status, while any other parse error prints its message
// and returns 2 whatever CLI11 would have returned.
int main(int argc, char** argv)
{
    CLI::App app{"Renders Tarvona's battery widget from the widget snapshot and runs its controls.", "tarvona-widget"};
    app.set_version_flag("--version", "tarvona-widget " TARVONA_VERSION);
    app.require_subcommand(1);
    app.failure_message(commandLineFailure);
    app.footer("Exit status: 0 done, 1 the action failed, 2 wrong command line, 3 controls unavailable on this "
               "platform.\nFiles: the snapshot is read from the user's Tarvona/Widget folder (under "
               "TARVONA_VMAC_ROOT on the virtual Mac).");

    Program program;
    std::string at, snapshotPath, familyText, outPath, formatText = "png";
    bool preview = false;
    RenderSettings settings;
    auto addRenderOptions = [&](CLI::App* cmd) {
        cmd->add_option("--appearance", settings.appearance, "light or dark")->check(CLI::IsMember({"light", "dark"}));
        cmd->add_option("--scale", settings.scale, "PNG pixels per point")->check(numberFrom(0.25, 8));
    };
    auto addSnapshotOptions = [&](CLI::App* cmd) {
        cmd->add_option("--at", at, "the time to show (seconds since 1970 or ISO 8601); default now");
        cmd->add_option("--snapshot", snapshotPath, "read this snapshot file instead of the widget folder's");
    };

    auto* timelineCmd = app.add_subcommand("timeline", "Print the timeline's entries and reload policy as JSON");
    addSnapshotOptions(timelineCmd);

    auto* renderCmd = app.add_subcommand("render", "Render the widget to a PNG or SVG file");
    renderCmd->add_option("--family", familyText, "small, medium or large")
        ->required()
        ->check(CLI::IsMember({"small", "medium", "large"}));
    renderCmd->add_option("--out", outPath, "the picture to write (.png or .svg)")->required();
    renderCmd->add_flag("--preview", preview, "show the built-in sample, as the widget gallery does");
    addSnapshotOptions(renderCmd);
    addRenderOptions(renderCmd);

    auto* galleryCmd = app.add_subcommand("gallery", "Render the gallery preview in all three sizes into a folder");
    galleryCmd->add_option("--out", outPath, "the folder to write small, medium and large into")->required();
    galleryCmd->add_option("--format", formatText, "png or svg")->check(CLI::IsMember({"png", "svg"}));
    galleryCmd->add_option("--at", at, "the time to show; default now");
    addRenderOptions(galleryCmd);

    auto* watchCmd = app.add_subcommand(
        "watch", "Keep pictures of the widget current in a folder, following the timeline (SIGHUP re-reads the snapshot)");
    std::vector<std::string> watchFamilies = {"small", "medium", "large"};
    watchCmd->add_option("--out", outPath, "the folder to keep the pictures in")->required();
    watchCmd->add_option("--family", watchFamilies, "the sizes to keep (default all)")
        ->check(CLI::IsMember({"small", "medium", "large"}));
    watchCmd->add_option("--format", formatText, "png or svg")->check(CLI::IsMember({"png", "svg"}));
    watchCmd->add_option("--snapshot", snapshotPath, "follow this snapshot file instead of the widget folder's");
    addRenderOptions(watchCmd);

    auto* controlCmd = app.add_subcommand("control", "Run a control: limit on|off, full, open");
    controlCmd->require_subcommand(1);
    std::string limitState;
    auto* limitCmd = controlCmd->add_subcommand("limit", "Turn the charge limit on or off");
    limitCmd->add_option("state", limitState, "on or off")->required()->check(CLI::IsMember({"on", "off"}));
    auto* fullCmd = controlCmd->add_subcommand("full", "Charge to 100% once (a second press cancels)");
    auto* openCmd = controlCmd->add_subcommand("open", "Open Tarvona");

    auto* stateCmd = app.add_subcommand("control-state", "Print a control's current state");
    stateCmd->require_subcommand(1);
    bool statePreview = false;
    auto* stateLimitCmd = stateCmd->add_subcommand("limit", "Whether the charge limit toggle reads on or off");
    stateLimitCmd->add_flag("--preview", statePreview, "the state shown in the control gallery");

    auto* widgetsCmd = app.add_subcommand("widgets", "List the widget and the controls offered on this platform as JSON");

    auto* showCmd = app.add_subcommand("show", "Show the widget live in a small window, its controls beneath (X11 or XWayland)");
    std::string showFamily = "medium", showAppearance = "dark";
    double showScale = 1;
    showCmd->add_option("--family", showFamily, "small, medium or large (default medium)")
        ->check(CLI::IsMember({"small", "medium", "large"}));
    showCmd->add_option("--appearance", showAppearance, "light or dark (default dark)")->check(CLI::IsMember({"light", "dark"}));
    showCmd->add_option("--scale", showScale, "pixels per point (default 1)")->check(numberFrom(0.5, 4));
    showCmd->add_option("--snapshot", snapshotPath, "follow this snapshot file instead of the widget folder's");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        (void)app.exit(e);
        return kExitUsage;
    }

    // Applied before the Provider is built, so every subcommand, show and watch included, reads
    // the same file.
    if (!snapshotPath.empty()) program.snapshotFile = snapshotPath;
    const Provider provider(program.snapshotFile);

    if (*timelineCmd) {
        const auto now = timeOption(at, program.calendar);
        if (!now) return fail("cannot read the time '" + at + "'", kExitUsage);
        std::cout << json::dump(timelineJson(provider.getTimeline({}, *now))) << "\n";
        return 0;
    }
    if (*renderCmd) {
        const auto now = timeOption(at, program.calendar);
        if (!now) return fail("cannot read the time '" + at + "'", kExitUsage);
        // With --preview, the built-in sample entry is rendered at the chosen time, as gallery
        // does; otherwise the first entry of the timeline at that time.
        const Entry entry = preview ? provider.getSnapshot({true}, *now) : provider.getTimeline({}, *now).entries.front();
        return renderEntry(program, entry, *familyNamed(familyText), *now, outPath, settings, Renderer());
    }
    if (*galleryCmd) {
        const auto now = timeOption(at, program.calendar);
        if (!now) return fail("cannot read the time '" + at + "'", kExitUsage);
        std::error_code ec;
        std::filesystem::create_directories(outPath, ec);
        if (ec) return fail("cannot create " + outPath + ": " + ec.message());
        const Renderer renderer;
        const Entry entry = provider.getSnapshot({true}, *now);
        for (Family f : BatteryWidget::supportedFamilies) {
            // Each picture is named after its family plus the format's extension, for example
            // medium.png inside the output folder.
            const auto out = std::filesystem::path(outPath) / (std::string(familyName(f)) + "." + formatText);
            if (int rc = renderEntry(program, entry, f, *now, out, settings, renderer); rc != 0) return rc;
        }
        return 0;
    }
    if (*watchCmd) {
        std::vector<Family> families;
        for (const auto& f : watchFamilies) families.push_back(*familyNamed(f));
        return watch(program, outPath, families, "." + formatText, settings);
    }
    if (*controlCmd) {
        const auto version = program.platformVersion();
        // No controls means the platform is older than kControlsMinimumVersion; the command exits
        // 3 before any URL is opened.
        if (TarvonaWidgets::forPlatform(*version).controls.empty())
            return fail("the controls need platform version " + kControlsMinimumVersion.text() + " or later (this is "
                            + version->current().text() + ")",
                        kExitUnavailable);
        const auto opener = program.urlOpener();
        std::expected<void, IntentError> done;
        std::string url;
        if (*limitCmd) {
            const SetChargeLimitControlIntent intent{limitState == "on"};
            url = intent.url();
            done = intent.perform(*opener);
        } else {
            const OpenTarvonaLinkIntent intent{*fullCmd ? "full" : "open"};
            url = intent.url();
            done = intent.perform(*opener);
        }
        (void)openCmd;
        // A failed intent exits 1, naming the URL it tried.
        if (!done) return fail(std::string(description(done.error())) + " (" + url + ")");
        std::cout << "Opened " << url << "\n";
        return 0;
    }
    if (*stateCmd) {
        // --preview reports the gallery's fixed value instead of reading the snapshot file.
        const bool on = statePreview ? LimitProvider::previewValue() : LimitProvider::currentValue(program.snapshotFile);
        std::cout << (on ? "on" : "off") << "\n";
        return 0;
    }
    if (*showCmd) {
        LiveWindowOptions o;
        o.family = *familyNamed(showFamily);
        // Anything other than "light" is dark, matching show's dark default, unlike the light
        // default of the render commands.
        o.appearance = showAppearance == "light" ? Appearance::light : Appearance::dark;
        o.scale = showScale;
        o.snapshotFile = program.snapshotFile;
        o.startRecorder = program.startRecorder();
        const auto opener = program.urlOpener();
        // Returns the window's own status: 0 when closed, 2 when no display or visual is usable.
        return showLiveWindow(o, *opener, program.icons());
    }
    if (*widgetsCmd) {
        const auto version = program.platformVersion();
        std::cout << json::dump(widgetsJson(TarvonaWidgets::forPlatform(*version), *version)) << "\n";
        return 0;
    }
    // Fallback when none of the branches above matched.
    return kExitUsage;
}
