// How `tarvona`'s commands are put together. Each part of the application (control, views, live,
// record, ...) offers one function that adds its subcommands to the command line, and main()
// calls each of them once:
//
//   void addReportCommands(CLI::App& app, AppContext& ctx)
//   {
//       auto* cmd = app.add_subcommand("report", "Show the battery report");
//       ctx.runs(cmd, [&ctx] { ...; return exitcode::ok; });
//   }
//
// A command's action is what `runs` records when CLI11 parses that command; main() runs it
// after parsing and exits with what it returns (command/ExitCodes.h). Bad arguments are refused
// by CLI11's checks (exit 2) before any action runs.
//
// `AppContext` carries what commands share: the machine and its folders, the daemon's client (made
// on first use, so commands that never talk to the daemon never connect), the clock and the
// calendar. Registration and use happen on the main thread.
#pragma once

#include <functional>
#include <memory>

#include <CLI/CLI.hpp>

#include "ChargeControl/HelperClient.h"
#include "Foundation/Calendar.h"
#include "Foundation/Date.h"
#include "Machine/Machine.h"
#include "Platform/Folders.h"

namespace tarvona {

class AppContext {
public:
    explicit AppContext(Machine& machine) : folders(machine.folders()), machine_(machine) {}

    // Makes `action` the one to run when `command` is the command given (and none of its own
    // subcommands, such as `export metrics` under `export`).
    void runs(CLI::App* command, std::function<int()> action)
    {
        command->callback([this, command, action = std::move(action)] {
            if (command->get_subcommands().empty()) action_ = action;
        });
    }
    // The chosen command's action; empty when none was given.
    [[nodiscard]] const std::function<int()>& action() const { return action_; }

    // The daemon's client on this machine, connected on first use.
    [[nodiscard]] HelperClient& helper();
    [[nodiscard]] Date now() const { return Date::now(); }
    [[nodiscard]] Calendar calendar() const { return Calendar::current(); }
    [[nodiscard]] Machine& machine() const { return machine_; }

    const Folders folders;

private:
    Machine& machine_;
    std::function<int()> action_;
    std::unique_ptr<HelperClient> helper_;
};

// Prints a client failure and gives the exit code for it. A daemon that is not running is said
// so, with how to start it on this machine.
[[nodiscard]] int clientFailure(const HelperClient::ClientError& e, const AppContext& ctx);

} // namespace tarvona
