// tarvona: the command-line client of the charge-control daemon.
//
//   tarvona status [--json]
//   tarvona set limit 80 | sail 5 | discharge 50|off | led system|off | heat 40|off
//               topup mon,fri 08:30 100 | topup off | boost 100 [--hours 4] | boost off
//               calibration start|stop | lowpower 20|off
#include <cstdio>
#include <functional>
#include <string>

#include <CLI/CLI.hpp>

#include "ChargeControl/AppleLimitSync.h"
#include "ChargeControl/HelperClient.h"
#include "Platform/linux/LinuxPowerUIClient.h"
#include "Platform/sim/VirtualMacPowerUIClient.h"
#include "ConfigEdit.h"
#include "ExitCodes.h"
#include "Foundation/Calendar.h"
#include "StatusText.h"
#include "record/RecordCommand.h"
#include "views/ViewCommands.h"

using namespace tarvona;

namespace {

int clientFailure(const HelperClient::ClientError& e)
{
    std::fprintf(stderr, "tarvona: %s\n", e.description().c_str());
    return e.kind == HelperClient::ClientError::Kind::notInstalled ? exitcode::unreachable : exitcode::refused;
}

int showStatus(HelperClient& client, bool asJson)
{
    auto status = client.status();
    if (!status) return clientFailure(status.error());
    if (asJson) std::printf("%s\n", status->encode().c_str());
    else std::fputs(statusText(*status, Calendar::current()).c_str(), stdout);
    return exitcode::ok;
}

std::unique_ptr<PowerUIClient> chargeLimitClient(const Folders& folders)
{
    return folders.vmacRoot ? VirtualMacPowerUIClient::make(*folders.vmacRoot) : LinuxPowerUIClient::make("/");
}

// Reads the configuration in force, edits it, and hands the result to the daemon, keeping the
// system's own charge limit in step.
int change(HelperClient& client, const Folders& folders, const std::function<ConfigEdit::Result(ChargeConfig)>& edit)
{
    auto before = client.status();
    if (!before) return clientFailure(before.error());
    auto edited = edit(before->config);
    if (!edited) {
        std::fprintf(stderr, "tarvona: %s\n", edited.error().c_str());
        return exitcode::usage;
    }
    const ChargeConfig old = before->config;
    ChargeConfig next = *edited;
    AppleLimitSync::willApply(next, old);
    if (auto r = client.apply(next); !r) return clientFailure(r.error());
    auto limitClient = chargeLimitClient(folders);
    const bool managed = old.nativeHold.has_value() || next.nativeHold.has_value();
    if (!AppleLimitSync::reconcile(next, managed, Date::now(), Calendar::current(), limitClient.get()) &&
        next.nativeHold) {
        // The system would not hold the limit: leave the holding to the daemon, which otherwise
        // would wait for a system limit that never comes.
        next.nativeHold.reset();
        if (auto r = client.apply(next); !r) return clientFailure(r.error());
    }
    return showStatus(client, false);
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Tarvona: keeps the battery at its charge limit through the cellwarden daemon."};
    app.require_subcommand(1);

    bool asJson = false;
    auto* status = app.add_subcommand("status", "Show the daemon's status and the settings in force");
    status->add_flag("--json", asJson, "Print the status as the daemon sends it (JSON)");

    auto* set = app.add_subcommand("set", "Change a setting (the daemon stores it and acts at once)");
    set->require_subcommand(1);
    std::function<ConfigEdit::Result(ChargeConfig)> edit;
    std::string value, days, at, target;
    double hours = 4;

    auto simple = [&](const char* name, const char* help, const char* valueHelp,
                      ConfigEdit::Result (*fn)(ChargeConfig, const std::string&)) {
        auto* cmd = set->add_subcommand(name, help);
        cmd->add_option("value", value, valueHelp)->required();
        cmd->callback([&, fn] { edit = [&, fn](ChargeConfig c) { return fn(std::move(c), value); }; });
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
    topup->add_option("days", days, "mon,wed,... or weekdays or daily; or off")->required();
    topup->add_option("time", at, "HH:MM");
    topup->add_option("target", target, "percent to reach by then");
    topup->callback([&] {
        if (days == "off") edit = [](ChargeConfig c) { return ConfigEdit::topUpOff(std::move(c)); };
        else if (at.empty() || target.empty()) throw CLI::ValidationError("topup", "give days, time and target, or off");
        else edit = [&](ChargeConfig c) { return ConfigEdit::topUp(std::move(c), days, at, target); };
    });

    auto* boost = set->add_subcommand("boost", "Raise the limit once for some hours");
    boost->add_option("target", target, "percent, or off")->required();
    boost->add_option("--hours", hours, "for how long (at most 48)")->capture_default_str();
    boost->callback([&] { edit = [&](ChargeConfig c) { return ConfigEdit::boost(std::move(c), target, hours, Date::now()); }; });

    ViewCommands views = registerViewCommands(app);
    RecordCommand record = registerRecordCommand(app);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? exitcode::ok : exitcode::usage;
    }

    if (auto code = views.run()) return *code;
    if (auto code = record.run()) return *code;

    const Folders folders = Folders::forThisProcess();
    HelperClient client(HelperClient::socketPath(folders));
    if (*status) return showStatus(client, asJson);
    return change(client, folders, edit);
}
