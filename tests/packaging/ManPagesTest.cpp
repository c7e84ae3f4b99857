#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>

#include "Package.h"

using namespace tarvona::testing;
namespace fs = std::filesystem;

namespace {

// One level of a program's --help: the commands it lists and its long options (--help aside).
struct HelpLevel {
    std::vector<std::string> commands, options;
};

HelpLevel parseHelp(const std::string& text)
{
    HelpLevel level;
    enum class Part { other, commands, options } part = Part::other;
    static const std::regex heading(R"(^([A-Za-z]+):\s*$)");
    static const std::regex command(R"(^  ([a-z][a-z0-9-]*)(\s|$))");
    static const std::regex option(R"(--[a-z][a-z0-9-]*)");
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, heading)) {
            std::string name = m[1];
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            part = name == "subcommands" ? Part::commands : name == "options" ? Part::options : Part::other;
            continue;
        }
        if (line.empty()) continue;
        if (part == Part::commands && std::regex_search(line, m, command)) level.commands.push_back(m[1]);
        // An option's names lead its line ("  -h,--help", "  --days INT ..."); a hand-written usage
        // text lists them the same way.
        if ((part == Part::options || part == Part::other) && line.starts_with("  -")) {
            const std::string names = line.substr(0, line.find_first_of(" \t", 2));
            for (auto it = std::sregex_iterator(names.begin(), names.end(), option); it != std::sregex_iterator(); ++it)
                if (it->str() != "--help") level.options.push_back(it->str());
        }
    }
    return level;
}

// A command path ("set limit") with the options its own --help lists.
struct Command {
    std::vector<std::string> path;
    std::vector<std::string> options;
};

void walk(const fs::path& program, std::vector<std::string> path, std::vector<Command>& out)
{
    std::vector<std::string> args = path;
    args.push_back("--help");
    const auto r = runTool(program.string(), args);
    ASSERT_EQ(r.status, 0) << program.filename() << " " << ::testing::PrintToString(args) << "\n" << r.out << r.err;
    const HelpLevel level = parseHelp(r.out);
    out.push_back({path, level.options});
    for (const auto& c : level.commands) {
        auto sub = path;
        sub.push_back(c);
        walk(program, sub, out);
    }
}

// The page as text: roff's escapes for hyphens, quotes and fonts undone.
std::string plain(std::string text)
{
    static const std::regex font(R"(\\f[BIRP])");
    text = std::regex_replace(text, font, "");
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{{"\\-", "-"}, {"\\(dq", "\""}, {"\\&", ""}}) {
        for (size_t at = 0; (at = text.find(from, at)) != std::string::npos;) text.replace(at, from.size(), to);
    }
    return text;
}

struct Section {
    std::vector<std::string> words; // of its heading
    std::string text;
};

std::vector<Section> sections(const std::string& page)
{
    std::vector<Section> out;
    std::istringstream in(plain(page));
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(".SS ") || line.starts_with(".SH ")) {
            Section s;
            std::istringstream heading(line.substr(4));
            for (std::string w; heading >> w;) {
                w.erase(std::remove(w.begin(), w.end(), '"'), w.end());
                s.words.push_back(w);
            }
            if (line.starts_with(".SH ")) s.words.clear(); // not a command's section
            out.push_back(s);
            continue;
        }
        if (!out.empty()) out.back().text += line + "\n";
    }
    return out;
}

std::string joined(const std::vector<std::string>& words)
{
    std::string s;
    for (const auto& w : words) s += (s.empty() ? "" : " ") + w;
    return s;
}

} // namespace

// man --warnings has nothing to say about any page, and every page is installed compressed.
TEST(ManPages, PassManWarnings)
{
    const Unpacked pkg(Package::built().deb);
    int pages = 0;
    for (const auto& e : fs::recursive_directory_iterator(pkg / "usr/share/man")) {
        if (!e.is_regular_file()) continue;
        ++pages;
        EXPECT_EQ(e.path().extension(), ".gz") << e.path();
        const auto r = runTool("man", {"--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", e.path().string()},
                               {.environment = {{"LC_ALL", "C.UTF-8"}, {"MANROFFSEQ", ""}}});
        EXPECT_EQ(r.status, 0) << e.path().filename() << r.err;
        EXPECT_EQ(r.err, "") << e.path().filename();
    }
    EXPECT_GE(pages, 4);
}

// Each page documents every command its program's --help lists, each in a section whose
// heading begins with the command's words, with every option of the command in that section.
// A command someone adds fails here until its section is written.
TEST(ManPages, DocumentEveryCommandAndOptionThatHelpLists)
{
    const Unpacked pkg(Package::built().deb);
    struct Case {
        const char* program;
        const char* page;
    } cases[] = {
        {"usr/bin/tarvona", "usr/share/man/man1/tarvona.1.gz"},
        {"usr/bin/tarvona-widget", "usr/share/man/man1/tarvona-widget.1.gz"},
        {"usr/sbin/cellwarden", "usr/share/man/man8/cellwarden.8.gz"},
    };
    for (const auto& c : cases) {
        const auto page = runTool("gzip", {"-dc", (pkg / c.page).string()});
        ASSERT_EQ(page.status, 0) << c.page;
        const auto parts = sections(page.out);
        const std::string whole = plain(page.out);
        std::vector<Command> commands;
        ASSERT_NO_FATAL_FAILURE(walk(pkg / c.program, {}, commands));
        for (const auto& command : commands) {
            const std::string name = std::string(fs::path(c.program).filename()) +
                                     (command.path.empty() ? "" : " " + joined(command.path));
            std::string text;
            bool found = command.path.empty();
            for (const auto& s : parts) {
                if (command.path.empty() || s.words.size() < command.path.size() ||
                    !std::equal(command.path.begin(), command.path.end(), s.words.begin()))
                    continue;
                found = true;
                text += s.text;
            }
            if (command.path.empty()) text = whole;
            // The page's source, where the section is to be written.
            const std::string source = "packaging/man/" + fs::path(c.page).stem().string();
            EXPECT_TRUE(found) << source << " has no section for `" << name << "`: add one whose .SS heading begins \""
                               << joined(command.path) << "\"";
            if (!found) continue;
            for (const auto& option : command.options)
                EXPECT_NE(text.find(option), std::string::npos)
                    << source << " does not document " << option << " of `" << name << "` in its section";
        }
    }
}
