/*
 * Checks the bash, zsh and fish completion scripts shipped in the built .deb. The fixture unpacks
 * the package, seeds a history database with apps whose names include a space, a quote and a
 * command substitution, and runs each shell with PATH, XDG_DATA_HOME and HOME pointed at the
 * package and a temporary home. Each shell helper takes partial command lines and returns, for
 * each line, the set of words offered. The tests compare the first line's words with the commands
 * that the program's --help lists, and finally check that the command substitution never ran, by
 * testing whether its marker file exists.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <set>
#include <sstream>

#include "BatteryCore/Storage/HistoryStore.h"
#include "Package.h"

using namespace tarvona;
using namespace tarvona::testing;
namespace fs = std::filesystem;

namespace {

// One word per line; a set, so order and repeats are not compared.
std::set<std::string> wordsOf(const std::string& text)
{
    std::set<std::string> words;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        line = line.substr(0, line.find('\t')); // fish adds a description after a tab
        if (!line.empty()) words.insert(line);
    }
    return words;
}

// The commands a program's --help lists.
std::set<std::string> helpCommands(const fs::path& program)
{
    // Only the help output is used; the exit status is not checked.
    const auto r = runTool(program.string(), {"--help"});
    std::set<std::string> commands;
    bool inCommands = false;
    std::istringstream in(r.out);
    // Needs a letter right after exactly two spaces, so deeper-indented lines and option lines are
    // skipped; "  export  Write…" yields "export".
    static const std::regex command(R"(^  ([a-z][a-z0-9-]*)(\s|$))");
    for (std::string line; std::getline(in, line);) {
        // Any line starting with a non-space is a heading: it switches the command section on only
        // when it is a Subcommands heading and off for any other. Empty lines leave the state as
        // it is.
        if (!line.empty() && line[0] != ' ') inCommands = line == "Subcommands:" || line == "SUBCOMMANDS:";
        std::smatch m;
        if (inCommands && std::regex_search(line, m, command)) commands.insert(m[1]);
    }
    return commands;
}

struct Completion : ::testing::Test {
    void SetUp() override
    {
        // The recent history holds apps with awkward names: a space, a quote, and shell syntax
        // that would run if a completion script expanded the names it reads.
        auto store = HistoryStore::open(data / "tarvona/history.sqlite");
        ASSERT_TRUE(store) << store.error().description();
        // Floors now to a whole minute, then steps back an hour: 7230 s gives 7200 - 3600 = 3600.
        const Date minute = Date::fromUnix(std::floor(Date::now().sinceUnix() / 60) * 60 - 3600);
        PowerSample sample;
        sample.time = minute;
        sample.percent = 80;
        ASSERT_TRUE(store->insert(sample));
        std::vector<AppEnergy> rows;
        // Every app gets an identical row at the same minute, so only the names differ.
        for (const auto* app : {"Firefox", "Google Chrome", "say \"hi\"", injection.c_str()})
            rows.push_back({minute, app, 90, 2, 5, false});
        ASSERT_TRUE(store->insert(rows));
    }

    RunOptions environment() const
    {
        // The package's bin folder comes first on PATH, so programs a completion script calls by
        // name resolve to the packaged ones; XDG_DATA_HOME makes the seeded history the one found.
        return {.environment = {{"PATH", (pkg / "usr/bin").string() + ":" + std::getenv("PATH")},
                                {"XDG_DATA_HOME", data.string()},
                                {"HOME", home.path().string()}},
                .directory = home.path()};
    }
    std::vector<std::set<std::string>> bash(const std::string& program, const std::vector<std::string>& lines) const
    {
        std::vector<std::set<std::string>> out;
        for (const auto& line : lines) {
            // One bash process per line, sourcing the harness with the completion file and that
            // line.
            const auto r = runTool("bash", {"--norc", "--noprofile", sourceFile("tests/packaging/complete.bash").string(),
                                            (pkg / "usr/share/bash-completion/completions" / program).string(), line},
                                   environment());
            // Each line must complete with status 0 and nothing on stderr.
            EXPECT_EQ(r.status, 0) << line << r.err;
            EXPECT_EQ(r.err, "") << line;
            out.push_back(wordsOf(r.out));
        }
        return out;
    }
    std::vector<std::set<std::string>> zsh(const std::vector<std::string>& lines) const
    {
        // zsh runs once for all lines and writes files 1.done to n.done, numbered from 1 in line
        // order.
        const TempFolder out;
        std::vector<std::string> args = {"-f", sourceFile("tests/packaging/complete.zsh").string(),
                                         (pkg / "usr/share/zsh/vendor-completions").string(), out.path().string()};
        args.insert(args.end(), lines.begin(), lines.end());
        auto options = environment();
        // One zsh run covers every line, so the timeout is far longer than for the other shells.
        options.timeout = std::chrono::seconds(300);
        const auto r = runTool("zsh", args, options);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        std::vector<std::set<std::string>> words;
        for (size_t i = 1; i <= lines.size(); ++i)
            words.push_back(wordsOf(readText(out / (std::to_string(i) + ".done"))));
        return words;
    }
    std::vector<std::set<std::string>> fish(const std::string& program, const std::vector<std::string>& lines) const
    {
        std::string script = "source " + (pkg / "usr/share/fish/vendor_completions.d" / (program + ".fish")).string() + "\n";
        // Each line is quoted in single quotes, and each is followed by an '@@' marker line that
        // closes its chunk; any text after the last marker is dropped.
        for (const auto& line : lines) script += "complete -C '" + line + "'\necho '@@'\n";
        const auto r = runTool("fish", {"--no-config", "-c", script}, environment());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::vector<std::set<std::string>> words;
        std::string chunk;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) {
            if (line == "@@") {
                words.push_back(wordsOf(chunk));
                chunk.clear();
            } else {
                chunk += line + "\n";
            }
        }
        return words;
    }

    // Fields initialise in this order: data and marker come from home, and injection needs marker.
    const Unpacked pkg{Package::built().deb};
    const TempFolder home;
    const fs::path data = home / "data";
    const fs::path marker = home / "expanded";
    // If a script expands this name, touch creates the marker file, which the first test checks
    // for.
    const std::string injection = "$(touch " + marker.string() + ")";
};

} // namespace

// Each shell completes tarvona's commands (all that --help lists, nothing else), a setting's
// values, and the apps of the history for `app`, taken as plain text.
TEST_F(Completion, TarvonaInEachShell)
{
    const std::set<std::string> commands = helpCommands(pkg / "usr/bin/tarvona");
    // Guards against an empty or misread --help, which would otherwise compare empty sets.
    ASSERT_GT(commands.size(), 10u);
    // A trailing space asks for the next word; "--ht" and "--t" complete a partial option.
    const std::vector<std::string> lines = {"tarvona ", "tarvona set led ", "tarvona export ", "tarvona app ",
                                            "tarvona report --ht", "tarvona export metrics --t"};
    const std::set<std::string> apps = {"Firefox", "Google Chrome", "say \"hi\"", injection};
    // bash inserts words as typed: quoted for the shell.
    std::set<std::string> bashApps;
    // bash's own printf %q produces the quoted form a bash completion inserts for each name.
    for (const auto& a : apps) bashApps.insert(runTool("bash", {"-c", "printf '%q' \"$1\"", "-", a}).out);

    struct Result {
        const char* shell;
        std::vector<std::set<std::string>> words;
        std::set<std::string> expectedApps;
    } results[] = {
        {"bash", bash("tarvona", lines), bashApps},
        {"zsh", zsh(lines), apps},
        {"fish", fish("tarvona", lines), apps},
    };
    for (const auto& r : results) {
        // A missing chunk or file would shift every later comparison, so the count must match
        // first.
        ASSERT_EQ(r.words.size(), lines.size()) << r.shell;
        EXPECT_EQ(r.words[0], commands) << r.shell << ": the commands differ from what tarvona --help lists (the lists are "
                                        << "in packaging/completion/tarvona.bash, _tarvona and tarvona.fish)";
        EXPECT_EQ(r.words[1], (std::set<std::string>{"system", "off"})) << r.shell;
        EXPECT_EQ(r.words[2], (std::set<std::string>{"samples", "hours", "apps", "metrics"})) << r.shell;
        EXPECT_EQ(r.words[3], r.expectedApps) << r.shell;
        EXPECT_EQ(r.words[4], (std::set<std::string>{"--html"})) << r.shell;
        EXPECT_EQ(r.words[5], (std::set<std::string>{"--textfile"})) << r.shell;
    }
    // Checked once, after all three shells have completed the app names.
    EXPECT_FALSE(fs::exists(marker)) << "a completion script expanded an app's name";
}

TEST_F(Completion, TarvonaWidgetInEachShell)
{
    const std::set<std::string> commands = helpCommands(pkg / "usr/bin/tarvona-widget");
    // At least five commands, so an unreadable --help fails here.
    ASSERT_GT(commands.size(), 4u);
    const std::vector<std::string> lines = {"tarvona-widget ", "tarvona-widget render --family ",
                                            "tarvona-widget control limit "};
    struct Result {
        const char* shell;
        std::vector<std::set<std::string>> words;
    } results[] = {
        {"bash", bash("tarvona-widget", lines)},
        {"zsh", zsh(lines)},
        {"fish", fish("tarvona-widget", lines)},
    };
    for (const auto& r : results) {
        ASSERT_EQ(r.words.size(), lines.size()) << r.shell;
        EXPECT_EQ(r.words[0], commands) << r.shell << ": the commands differ from what tarvona-widget --help lists (the "
                                        << "lists are in packaging/completion/tarvona-widget.bash, _tarvona-widget and "
                                        << "tarvona-widget.fish)";
        EXPECT_EQ(r.words[1], (std::set<std::string>{"small", "medium", "large"})) << r.shell;
        EXPECT_EQ(r.words[2], (std::set<std::string>{"on", "off"})) << r.shell;
    }
}
