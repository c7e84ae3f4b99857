// tarvona set limit 80 | sail 5 | discharge 50|off | led system|off | heat 40|off
//             topup mon,fri 08:30 100 | topup off | boost 100 [--hours 4] | boost off
//             calibration start|stop | lowpower 20|off
//
// Every value is checked before the daemon is asked anything (exit 2, nothing sent); then one
// configuration goes to the daemon (ConfigChange).
#include <cstdio>

#include "command/ExitCodes.h"
#include "control/ConfigChange.h"
#include "control/ControlCommands.h"

namespace tarvona {

namespace {

// The words of whichever `set` subcommand ran; all subcommands share one instance, and `target`
// serves both topup and boost. The options write into these fields at parse time and the callbacks
// read them at run time.
struct SetWords {
    std::string value, days, at, target;
    double hours = 4;
};

// Checks the edit before anything reaches the daemon: a problem is printed and exits 2 with
// nothing sent; only an edit that passes goes to ConfigChange::run.
int runEdit(AppContext& ctx, const ConfigChange::Edit& edit)
{
    if (auto problem = ConfigChange::precheck(edit)) {
        std::fprintf(stderr, "tarvona: %s\n", problem->c_str());
        return exitcode::usage;
    }
    return ConfigChange::run(ctx, edit);
}

} // namespace

void addSetCommand(CLI::App& app, AppContext& ctx)
{
    auto* set = app.add_subcommand("set", "Change a setting (the daemon stores it and acts at once)");
    set->require_subcommand(1);
    // The options hold references into this object and the callbacks copy the pointer, so it lives
    // as long as the commands do, not just this function.
    auto w = std::make_shared<SetWords>();

    // Builds a subcommand with one required word that goes unparsed to `fn`, which checks and
    // applies it; `w->value` is read when the edit runs, after parsing has filled it.
    auto simple = [&](const char* name, const char* help, const char* valueHelp,
                      ConfigEdit::Result (*fn)(ChargeConfig, const std::string&)) {
        auto* cmd = set->add_subcommand(name, help);
        cmd->add_option("value", w->value, valueHelp)->required();
        ctx.runs(cmd, [&ctx, w, fn] { return runEdit(ctx, [w, fn](ChargeConfig c) { return fn(std::move(c), w->value); }); });
    };
    simple("limit", "Charge limit", "percent, 20-100", ConfigEdit::limit);
    simple("sail", "How far the battery may fall below the limit before charging resumes", "percentage points, 1-20",
           ConfigEdit::sailRange);
    simple("discharge", "Run on battery down to a level once", "percent, 15-100, or off", ConfigEdit::dischargeTo);
    simple("led", "Charge light", "system or off", ConfigEdit::led);
    simple("heat", "Pause charging while the battery is this hot", "°C, 30-50, or off", ConfigEdit::heatLimit);
    simple("lowpower", "Turn Low Power Mode on at or below this level while on battery", "percent, 5-100, or off",
           ConfigEdit::lowPowerAt);
    simple("calibration", "Start or stop a calibration run (down to 15%, up to 100%, an hour's rest)",
           "start or stop", ConfigEdit::calibration);

    auto* topup = set->add_subcommand("topup", "Weekly top-up: reach a higher level by a time on given days");
    // Time and target are optional to the parser so that "topup off" alone parses; the callback
    // demands both for any other days.
    topup->add_option("days", w->days, "mon,wed,... or weekdays or daily; or off")->required();
    topup->add_option("time", w->at, "HH:MM");
    topup->add_option("target", w->target, "percent to reach by then");
    ctx.runs(topup, [&ctx, w] {
        // Only the exact word "off" turns the top-up off.
        if (w->days == "off") return runEdit(ctx, [](ChargeConfig c) { return ConfigEdit::topUpOff(std::move(c)); });
        if (w->at.empty() || w->target.empty()) {
            std::fprintf(stderr, "tarvona: topup takes days, time and target, or off\n");
            return exitcode::usage;
        }
        return runEdit(ctx, [w](ChargeConfig c) { return ConfigEdit::topUp(std::move(c), w->days, w->at, w->target); });
    });

    auto* boost = set->add_subcommand("boost", "Raise the limit once for some hours");
    boost->add_option("target", w->target, "percent, or off")->required();
    // Defaults to 4 hours, and the help shows that default.
    boost->add_option("--hours", w->hours, "for how long (at most 48)")->capture_default_str();
    ctx.runs(boost, [&ctx, w] {
        // `now` is read once and captured, so every call of the edit, in the precheck and in the
        // run, starts from the same moment.
        const Date now = ctx.now();
        return runEdit(ctx, [w, now](ChargeConfig c) { return ConfigEdit::boost(std::move(c), w->target, w->hours, now); });
    });
}

} // namespace tarvona
