/*
 * Registers the `apps` and `act` subcommands on the parser and binds each to an action through the
 * context. Every option lands in one LiveOptions held by a shared pointer, and the action lambdas
 * that read it capture that pointer, so the reference `s` the parser fills stays valid when an
 * action runs after parsing. Validators on the options refuse bad text during the parse, before
 * any action starts. The actions then sample apps, edit the charge configuration through
 * ConfigChange, switch the keyboard light off, or signal a process.
 */
#include "live/LiveCommands.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include "Foundation/Calendar.h"
#include "Machine/Machine.h"
#include "command/ExitCodes.h"
#include "Foundation/CommandLine.h"
#include "control/ConfigChange.h"
#include "live/Actions.h"
#include "live/AppsCommand.h"
#include "live/TopUpTime.h"

namespace tarvona {

using namespace live;

namespace {

// Prints the message on stderr after a "tarvona: " prefix and hands back the code, so an action
// can fail in a single return.
int fail(int code, const std::string& message)
{
    std::fprintf(stderr, "tarvona: %s\n", message.c_str());
    return code;
}

// The options of the live commands, filled by the parser and read by the chosen command.
struct LiveOptions {
    AppsOptions apps;
    std::string until, target = "100", quitTarget;
    bool yes = false;
};

} // namespace

void addLiveCommands(CLI::App& app, AppContext& ctx)
{
    // Owned by the actions, which outlive the parse.
    auto options = std::make_shared<LiveOptions>();
    LiveOptions& s = *options;
    Machine& machine = ctx.machine();

    auto* apps = app.add_subcommand("apps", "The applications using power now, refreshed like top on a terminal");
    auto* once = apps->add_flag("--once", s.apps.once, "Print one page and end, even on a terminal");
    apps->add_flag("--json", s.apps.json, "Print the page as JSON (one document a line)");
    apps->add_option("--interval", s.apps.interval, "Seconds between samples (0.2-3600)")
        ->check(numberFrom(0.2, 3600, " seconds"))
        ->capture_default_str();
    // --count cannot be combined with --once, which already means a single page.
    apps->add_option("--count", s.apps.count, "Pages to show, then end (1-100000)")->check(wholeNumberFrom(1, 100000))->excludes(once);
    ctx.runs(apps, [&s, &machine, options] {
        // The machine's speed is raised to at least 1.0 before it reaches the apps command.
        return runApps(s.apps, AppsMachine{machine.root(), machine.homeInsideRoot(), std::max(1.0, machine.speed())});
    });

    auto* act = app.add_subcommand("act", "Carry out an insight card's remedy: top-up, keyboard-light-off, quit-app");
    act->require_subcommand(1);

    auto* topUp = act->add_subcommand("top-up", "Charge past the limit until a time, then go back to it (a boost)");
    topUp->add_option("until", s.until, "A time today or tomorrow (08:30) or a date and time (2025-03-01T08:30, Z for UTC)")
        ->required();
    topUp->add_option("--target", s.target, "Percent to charge to (default 100; at least the limit)")
        ->check([](const std::string& text) -> std::string {
            // As `set boost` words it; the limit in force is checked once the daemon has been asked.
            auto refused = ConfigChange::precheck(
                [&text](ChargeConfig c) { return ConfigEdit::boost(std::move(c), text, 1, Date::now()); });
            // An empty string tells CLI11 the value passes, and precheck's refusal text otherwise
            // becomes the parse error. The boost is tried with one hour and the current time, so
            // only the target text is judged here.
            return refused.value_or("");
        });
    ctx.runs(topUp, [&s, &ctx, options] {
        const Date now = Date::now();
        auto until = parseTopUpUntil(s.until, now, Calendar::current());
        if (!until) return fail(exitcode::usage, until.error());
        // Seconds turned into hours: with now at 22:00 and until at 08:30 the next day, 37800
        // seconds give 10.5 hours.
        const double hours = (*until - now) / 3600;
        // The same edit as `tarvona set boost TARGET --hours H`, ending at the time asked for.
        return ConfigChange::run(
            ctx, [&s, hours, now](ChargeConfig c) { return ConfigEdit::boost(std::move(c), s.target, hours, now); });
    });

    auto* keyboard = act->add_subcommand("keyboard-light-off", "Switch the keyboard light off");
    ctx.runs(keyboard, [&machine] { return keyboardLightOff(machine.keyboardLight()); });

    auto* quit = act->add_subcommand("quit-app", "Ask an app of yours to quit (SIGTERM), after you confirm");
    quit->add_option("app", s.quitTarget, "The app's name as `tarvona apps` lists it, or a pid")
        ->required()
        ->check([](const std::string& target) -> std::string {
            if (target.empty()) return "the app's name is empty";
            if (target.size() > 1024) return "the app's name is longer than 1024 bytes";
            // Only a target that targetPid reads as a pid must be positive, so "0" or "-3" are
            // refused while other text passes as a name.
            if (auto pid = targetPid(target); pid && *pid <= 0) return "a pid is a positive number";
            return "";
        });
    quit->add_flag("--yes", s.yes, "Do not ask (needed when not on a terminal)");
    ctx.runs(quit, [&s, &machine, options] {
        // Confirmation can be asked only when both stdin and stdout are terminals; that flag goes
        // to quitApp with the target and --yes.
        QuitRequest request{s.quitTarget, s.yes, ::isatty(0) == 1 && ::isatty(1) == 1, std::nullopt};
        auto signaller = machine.processSignaller();
        // Without a signaller on this machine the command ends with the usage exit code, before
        // any process is read.
        if (!signaller) return fail(exitcode::usage, "quit-app: " + signaller.error());
        auto quitter = processQuitter(std::move(*signaller));
        return quitApp(request, *quitter);
    });
}

} // namespace tarvona
