// The shipped Prometheus files: every alerting rule against its cases in
// tarvona-rules.test.yml (`promtool test rules`: when it fires, when it must not, what it says),
// and the agent's example configuration as Prometheus reads it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

#include "support/Skip.h"

namespace {

const std::string kSource = TARVONA_SOURCE_DIR;

// Runs a shell command; its exit status and everything it printed.
std::pair<int, std::string> run(const std::string& command)
{
    std::string output;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return {-1, "cannot run " + command};
    char chunk[4096];
    while (size_t n = std::fread(chunk, 1, sizeof chunk, p)) output.append(chunk, n);
    const int status = ::pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

} // namespace

TEST(AlertRules, EachRuleFiresWhenItShouldAndOnlyThen)
{
    if (run("promtool --version").first != 0) TARVONA_SKIP_BECAUSE("promtool is not installed (scripts/setup installs prometheus)");
    const auto [status, output] = run("cd '" + kSource + "/tests/apps/tarvona-metrics' && promtool test rules tarvona-rules.test.yml");
    EXPECT_EQ(status, 0) << output;
    // Every rule in the file has a case of its own.
    for (const char* rule : {"TarvonaBatteryWornOut", "TarvonaChargeLimitNotHeld", "TarvonaDaemonDown", "TarvonaBatteryHot",
                             "TarvonaAppDrain", "TarvonaMetricsStale"}) {
        const auto [grepStatus, found] =
            run("grep -c 'alertname: " + std::string(rule) + "$' '" + kSource + "/tests/apps/tarvona-metrics/tarvona-rules.test.yml'");
        EXPECT_EQ(grepStatus, 0) << rule << " has no case";
    }
}

TEST(AlertRules, TheShippedFilesAreWhatPrometheusReads)
{
    if (run("promtool --version").first != 0) TARVONA_SKIP_BECAUSE("promtool is not installed (scripts/setup installs prometheus)");
    const auto rules = run("promtool check rules '" + kSource + "/packaging/prometheus/tarvona-rules.yml'");
    EXPECT_EQ(rules.first, 0) << rules.second;
    EXPECT_NE(rules.second.find("6 rules found"), std::string::npos) << rules.second;
    const auto agent = run("promtool check config --agent '" + kSource + "/packaging/prometheus/prometheus-agent.yml'");
    EXPECT_EQ(agent.first, 0) << agent.second;
}
