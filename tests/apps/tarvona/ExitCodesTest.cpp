// The exit codes scripts rely on are listed twice, in command/ExitCodes.h and in the user's
// documentation; they must not drift apart.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "command/ExitCodes.h"

namespace {

std::string read(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

TEST(ExitCodes, TheDocumentedTableIsTheHeadersTable)
{
    const std::string header = read(TARVONA_SOURCE_DIR "/apps/tarvona/command/ExitCodes.h");
    std::map<int, std::string> coded;
    const std::regex constant(R"(inline constexpr int (\w+) = (\d+);)");
    for (std::sregex_iterator it(header.begin(), header.end(), constant), end; it != end; ++it)
        EXPECT_TRUE(coded.emplace(std::stoi((*it)[2]), (*it)[1]).second) << "two names for " << (*it)[2];
    ASSERT_FALSE(coded.empty());

    const std::string doc = read(TARVONA_SOURCE_DIR "/docs/application.md");
    const auto section = doc.find("## Exit status and faults");
    ASSERT_NE(section, std::string::npos);
    const std::string table = doc.substr(section, doc.find("\n## ", section + 1) - section);
    std::map<int, std::string> documented;
    const std::regex row(R"(\n\| (\d+) \| ([^|\n]+))");
    for (std::sregex_iterator it(table.begin(), table.end(), row), end; it != end; ++it)
        documented.emplace(std::stoi((*it)[1]), (*it)[2]);

    for (const auto& [code, name] : coded) EXPECT_TRUE(documented.contains(code)) << code << " (" << name << ") is not documented";
    for (const auto& [code, meaning] : documented) EXPECT_TRUE(coded.contains(code)) << code << " (" << meaning << ") has no name";
    // The names in code are the ones the programs use.
    EXPECT_EQ(coded.at(tarvona::exitcode::unreachable), "unreachable");
    EXPECT_EQ(coded.at(tarvona::exitcode::usage), "usage");
}
