// How `tarvona` is put together: every subcommand lives in a file of its own and registers
// itself with one call, so adding a command never means editing main.cpp:
//
//   // ReportCommand.cpp
//   static void registerReport(CLI::App& app, AppContext& ctx)
//   {
//       auto* cmd = app.add_subcommand("report", "Show the battery report");
//       ctx.runs(cmd, [&ctx] { ...; return exitcode::ok; });
//   }
//   [[maybe_unused]] static const bool registered = Subcommands::add("report", registerReport);
//
// main() builds the CLI::App, asks the registry to add every subcommand (in name order, so the
// help text is stable), parses, and runs the action of the subcommand that was chosen.
// `AppContext` carries what commands share: the machine and its folders, the daemon's client (made
// on first use, so commands that never talk to the daemon never connect), the clock and the
// calendar. Registration happens during static initialisation and main() only; the context is
// used on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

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

    // The chosen subcommand's action: set by `runs`, run by main() after parsing.
    void runs(CLI::App* command, std::function<int()> action)
    {
        command->callback([this, action = std::move(action)] { action_ = action; });
    }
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

using RegisterSubcommand = void (*)(CLI::App& app, AppContext& ctx);

struct Subcommands {
    // Records a subcommand; returns true so it can initialise a static. `name` orders the help.
    static bool add(std::string_view name, RegisterSubcommand registerFn);
    // Adds every recorded subcommand to `app`.
    static void registerAll(CLI::App& app, AppContext& ctx);
};

// Prints a client failure and gives the exit code for it.
[[nodiscard]] int clientFailure(const HelperClient::ClientError& e);

} // namespace tarvona
