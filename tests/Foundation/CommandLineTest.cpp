/*
 * Builds a two-level command app like the program's, with range checks on options, and checks the
 * exact refusal text commandLineFailure gives. The cases cover missing and unknown commands at
 * each level, values out of range or of the wrong kind, and values at the edge of a range, which
 * must be accepted.
 */
#include <gtest/gtest.h>

#include "Foundation/CommandLine.h"

using namespace tarvona;

namespace {

// What a program of our shape says for `args`: two levels of commands and ranged options.
std::string refusal(std::vector<std::string> args)
{
    CLI::App app{"test", "prog"};
    app.require_subcommand(1);
    // Installs the same formatter that the catch below calls, so the app's own failure printing
    // and the returned text agree.
    app.failure_message(commandLineFailure);
    auto* control = app.add_subcommand("control", "Run a control");
    control->require_subcommand(1);
    control->add_subcommand("limit", "");
    control->add_subcommand("full", "");
    control->add_subcommand("open", "");
    auto* render = app.add_subcommand("render", "Render");
    double scale = 1;
    int days = 28;
    // The ends of the range are accepted: 0.25 passes and 9 is refused.
    render->add_option("--scale", scale)->check(numberFrom(0.25, 8));
    render->add_option("--days", days)->check(wholeNumberFrom(1, 366));
    // CLI11's vector overload of parse takes its arguments from the back, so the list is reversed
    // to be read in the order written.
    std::reverse(args.begin(), args.end());
    try {
        app.parse(args);
    } catch (const CLI::ParseError& e) {
        return commandLineFailure(&app, e);
    }
    // An empty string means the arguments were accepted.
    return "";
}

} // namespace

TEST(CommandLine, RefusalsNameTheCommandAndTheChoices)
{
    const std::string more = "\nRun with --help for more information.\n";
    struct Case { std::vector<std::string> args; std::string says; };
    const Case cases[] = {
        {{}, "say which: control or render" + more},
        {{"bogus"}, "unknown command \"bogus\": choose control or render" + more},
        {{"control"}, "control: say which: limit, full or open" + more},
        {{"control", "bogus"}, "control: unknown command \"bogus\": choose limit, full or open" + more},
        {{"render", "--scale", "9"}, "--scale: must be a number from 0.25 to 8, not \"9\"" + more},
        {{"render", "--scale", "nan"}, "--scale: must be a number from 0.25 to 8, not \"nan\"" + more},
        {{"render", "--days", "1.5"}, "--days: must be a whole number from 1 to 366, not \"1.5\"" + more},
        {{"render", "--days", "366"}, ""},
        {{"render", "--scale", "0.25"}, ""},
    };
    for (const Case& c : cases) {
        // Labels any failure with the arguments of that case.
        SCOPED_TRACE(::testing::PrintToString(c.args));
        EXPECT_EQ(refusal(c.args), c.says);
    }
}
