// The exit codes scripts rely on are listed twice, in command/ExitCodes.h and in the user's
// documentation; they must not drift apart.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string_view>
#include <vector>
#include <cctype>

#include "command/ExitCodes.h"

namespace {

std::string read(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Lines of `text` that start with `prefix`, with the prefix removed. (No <regex>: GCC 12 warns
// inside it at -O1 with the sanitizers, and warnings fail the build.)
std::vector<std::string> linesAfter(const std::string& text, std::string_view prefix)
{
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (auto at = line.find_first_not_of(' '); at != std::string::npos && std::string_view(line).substr(at).starts_with(prefix))
            found.push_back(line.substr(at + prefix.size()));
    return found;
}

} // namespace

TEST(ExitCodes, TheDocumentedTableIsTheHeadersTable)
{
    const std::string header = read(TARVONA_SOURCE_DIR "/apps/tarvona/command/ExitCodes.h");
    std::map<int, std::string> coded;
    // "ok = 0;             // shown, written or done"
    for (const std::string& rest : linesAfter(header, "inline constexpr int ")) {
        const auto eq = rest.find(" = ");
        ASSERT_NE(eq, std::string::npos) << rest;
        const int code = std::stoi(rest.substr(eq + 3));
        EXPECT_TRUE(coded.emplace(code, rest.substr(0, eq)).second) << "two names for " << code;
    }
    ASSERT_FALSE(coded.empty());

    const std::string doc = read(TARVONA_SOURCE_DIR "/docs/application.md");
    const auto section = doc.find("## Exit status and faults");
    ASSERT_NE(section, std::string::npos);
    const std::string table = doc.substr(section, doc.find("\n## ", section + 1) - section);
    std::map<int, std::string> documented;
    // "| 3 | the daemon is not running ... |"; the heading and rule rows hold no number.
    for (const std::string& rest : linesAfter(table, "| ")) {
        if (rest.empty() || !std::isdigit(static_cast<unsigned char>(rest[0]))) continue;
        const auto bar = rest.find(" | ");
        if (bar == std::string::npos) continue;
        documented.emplace(std::stoi(rest), rest.substr(bar + 3, rest.find('|', bar + 3) - bar - 3));
    }

    for (const auto& [code, name] : coded) EXPECT_TRUE(documented.contains(code)) << code << " (" << name << ") is not documented";
    for (const auto& [code, meaning] : documented) EXPECT_TRUE(coded.contains(code)) << code << " (" << meaning << ") has no name";
    // The names in code are the ones the programs use.
    EXPECT_EQ(coded.at(tarvona::exitcode::unreachable), "unreachable");
    EXPECT_EQ(coded.at(tarvona::exitcode::usage), "usage");
}
