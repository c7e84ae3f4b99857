// The fleet's push path end to end with the real programs: a virtual Mac held at 80 % by
// cellwarden, its history recorded by `tarvona record`, the textfile written by `tarvona export
// metrics`, served by prometheus-node-exporter, scraped by Prometheus in agent mode (the shipped
// agent configuration, pointed at local ports) and remote-written to a second Prometheus with
// its remote-write receiver, which evaluates the shipped alerting rules. Its HTTP API must
// return the battery's health and the heaviest application's power, and the limit-not-held
// alert (its 30 minutes shortened for the test) must come up once the machine is driven over
// its limit with the adapter switch failing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "Foundation/Json.h"
#include "Platform/sim/VirtualMacProcess.h"
#include "apps/tarvona-metrics/FleetHarness.h"
#include "apps/tarvona-views/Spawn.h"
#include "support/Skip.h"
#include "support/TempFolder.h"

using namespace tarvona;
using namespace std::chrono_literals;
using tarvona::testing::Program;
using tarvona::testing::TempFolder;

namespace {

const std::string kBin = TARVONA_BIN_DIR;

std::string readAll(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeText(const std::filesystem::path& p, const std::string& text) { std::ofstream(p) << text; }

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    if (at == std::string::npos) throw std::runtime_error("\"" + from + "\" not found");
    return text.replace(at, from.size(), to);
}

bool onPath(const std::string& program) { return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0; }

// Polls `probe` every 200 ms until it gives a value; absent after `limit`.
template <class F> auto within(std::chrono::milliseconds limit, F probe) -> decltype(probe())
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (auto v = probe()) return v;
        if (std::chrono::steady_clock::now() > end) return {};
        std::this_thread::sleep_for(200ms);
    }
}

// One instant query against a Prometheus: the result vector, or absent while it has none.
std::optional<json::Json> query(int port, const std::string& promql)
{
    auto reply = tarvona::testing::httpGet(port, "/api/v1/query?query=" + tarvona::testing::urlEncode(promql));
    if (!reply || reply->status != 200) return std::nullopt;
    auto doc = json::parse(reply->body);
    if (!doc || (*doc)["status"] != "success" || (*doc)["data"]["result"].empty()) return std::nullopt;
    return (*doc)["data"]["result"];
}

double valueOf(const json::Json& sample) { return std::stod(sample["value"][1].get<std::string>()); }

// The series of a metrics text.
std::map<std::string, double> series(const std::string& text)
{
    std::map<std::string, double> out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        const size_t space = line.rfind(' ');
        out[line.substr(0, space)] = std::stod(line.substr(space + 1));
    }
    return out;
}

} // namespace

TEST(Fleet, ALaptopsFiguresReachTheFleetsPrometheusAndItsAlerts)
{
    for (const char* program : {"prometheus", "prometheus-node-exporter"})
        if (!onPath(program)) TARVONA_SKIP_BECAUSE(std::string(program) + " is not installed (scripts/setup installs it)");
    TempFolder dir;

    // The laptop: a virtual Mac charging at 50 %, the daemon holding 80 %, ten minutes recorded.
    auto machine = VirtualMacProcess::start(kBin + "/tarvona-vmac", {"--percent", "50", "--speed", "600", "--design-capacity",
                                                                      "5000", "--full-charge-capacity", "4450"});
    ASSERT_TRUE(machine) << machine.error();
    const auto root = machine->root();
    const std::vector<std::string> env = {"TARVONA_VMAC_ROOT=" + root.string()};
    const auto tarvona = [&](const std::vector<std::string>& args) {
        std::vector<std::string> all{"TARVONA_VMAC_ROOT=" + root.string(), "TZ=UTC", "PATH=/usr/bin:/bin"};
        return tarvona::testing::spawnProgram(kBin + "/tarvona", args, all, dir / "tarvona.out");
    };
    std::vector<std::string> daemonArgs{kBin + "/cellwarden"};
    if (::geteuid() != 0) daemonArgs.insert(daemonArgs.begin(), {"unshare", "--map-root-user"});
    Program daemon(daemonArgs, dir / "cellwarden.log", env);
    const bool daemonUp = within(20s, [&] { return daemon.running() && tarvona({"set", "limit", "80"}).exitStatus == 0; });
    if (!daemonUp) TARVONA_SKIP_BECAUSE("cellwarden could not start here: " + daemon.log());
    Program recorder({kBin + "/tarvona", "record", "--for", "10m", "--end-now", "--quiet"}, dir / "record.log", env);
    ASSERT_EQ(recorder.wait(60s), 0) << recorder.log();

    const auto textfiles = dir / "node-exporter";
    std::filesystem::create_directories(textfiles);
    const auto exportMetrics = [&] {
        auto r = tarvona({"export", "metrics", "--textfile", textfiles.string()});
        EXPECT_EQ(r.exitStatus, 0) << r.output;
        return series(readAll(textfiles / "tarvona.prom"));
    };
    const auto written = exportMetrics();
    ASSERT_TRUE(written.contains("tarvona_battery_health_ratio"));
    std::string topApp;
    double topWatts = -1;
    for (const auto& [key, value] : written)
        if (key.starts_with("tarvona_app_power_watts{app=\"") && value > topWatts) {
            topApp = key.substr(29, key.size() - 31);
            topWatts = value;
        }
    ASSERT_FALSE(topApp.empty()) << readAll(textfiles / "tarvona.prom");

    // node_exporter serving the folder; the fleet's Prometheus receiving and evaluating; the
    // laptop's agent in between, with the shipped configuration pointed at them.
    const int nodePort = tarvona::testing::freePort(), centralPort = tarvona::testing::freePort(),
              agentPort = tarvona::testing::freePort();
    Program node({"prometheus-node-exporter", "--web.listen-address=127.0.0.1:" + std::to_string(nodePort),
                  "--collector.disable-defaults", "--collector.textfile", "--collector.textfile.directory=" + textfiles.string()},
                 dir / "node.log");

    std::string rules = readAll(std::string(TARVONA_SOURCE_DIR) + "/packaging/prometheus/tarvona-rules.yml");
    const size_t limitRule = rules.find("alert: TarvonaChargeLimitNotHeld");
    ASSERT_NE(limitRule, std::string::npos);
    rules.replace(rules.find("for: 30m", limitRule), 8, "for: 2s");
    writeText(dir / "rules.yml", rules);
    writeText(dir / "central.yml", "global:\n  evaluation_interval: 1s\nrule_files:\n  - " + (dir / "rules.yml").string() + "\n");
    Program central({"prometheus", "--config.file=" + (dir / "central.yml").string(),
                     "--storage.tsdb.path=" + (dir / "central").string(),
                     "--web.listen-address=127.0.0.1:" + std::to_string(centralPort), "--web.enable-remote-write-receiver"},
                    dir / "central.log");

    std::string agentConfig = readAll(std::string(TARVONA_SOURCE_DIR) + "/packaging/prometheus/prometheus-agent.yml");
    agentConfig = replaced(agentConfig, "scrape_interval: 1m", "scrape_interval: 1s");
    agentConfig = replaced(agentConfig, "scrape_timeout: 10s", "scrape_timeout: 1s");
    agentConfig = replaced(agentConfig, "'localhost:9100'", "'127.0.0.1:" + std::to_string(nodePort) + "'");
    agentConfig = replaced(agentConfig, "https://prometheus.example.org/api/v1/write",
                           "http://127.0.0.1:" + std::to_string(centralPort) + "/api/v1/write");
    agentConfig = replaced(agentConfig, "batch_send_deadline: 60s", "batch_send_deadline: 1s");
    agentConfig = replaced(agentConfig, "min_backoff: 1s", "min_backoff: 100ms");
    agentConfig = replaced(agentConfig, "max_backoff: 5m", "max_backoff: 1s");
    writeText(dir / "agent.yml", agentConfig);
    Program agent({"prometheus", "--enable-feature=agent,expand-external-labels", "--config.file=" + (dir / "agent.yml").string(),
                   "--storage.agent.path=" + (dir / "agent").string(),
                   "--web.listen-address=127.0.0.1:" + std::to_string(agentPort)},
                  dir / "agent.log", {"TARVONA_MACHINE=e2e-laptop"});

    const auto serving = [](Program& p, int port, const char* path) {
        return within(20s, [&] {
            return p.running() && tarvona::testing::httpGet(port, path).value_or(tarvona::testing::HttpReply{}).status == 200;
        });
    };
    if (!serving(node, nodePort, "/metrics")) TARVONA_SKIP_BECAUSE("prometheus-node-exporter could not start here: " + node.log());
    if (!serving(central, centralPort, "/-/ready")) TARVONA_SKIP_BECAUSE("prometheus could not start here: " + central.log());
    if (!serving(agent, agentPort, "/-/ready")) TARVONA_SKIP_BECAUSE("prometheus (agent) could not start here: " + agent.log());

    // What the laptop wrote arrives, under the laptop's own name.
    auto health = within(30s, [&] { return query(centralPort, "tarvona_battery_health_ratio{machine=\"e2e-laptop\"}"); });
    ASSERT_TRUE(health) << "nothing arrived\nagent:\n" << agent.log() << "\ncentral:\n" << central.log();
    EXPECT_DOUBLE_EQ(valueOf((*health)[0]), written.at("tarvona_battery_health_ratio"));
    EXPECT_DOUBLE_EQ(valueOf((*health)[0]), 0.89);
    auto top = query(centralPort, "topk(1, tarvona_app_power_watts{machine=\"e2e-laptop\"})");
    ASSERT_TRUE(top);
    EXPECT_EQ((*top)[0]["metric"]["app"], topApp);
    EXPECT_DOUBLE_EQ(valueOf((*top)[0]), topWatts);
    auto held = query(centralPort, "ALERTS{alertname=\"TarvonaChargeLimitNotHeld\"}");
    EXPECT_FALSE(held) << "the limit is held, yet: " << held->dump();

    // Driven over its limit with the adapter switch failing: charging goes on past 80 %.
    ASSERT_TRUE(machine->request({{"op", "fail-key"}, {"key", "CHIE"}, {"what", "write"}}));
    ASSERT_TRUE(machine->request({{"op", "set"}, {"percent", 90}}));
    auto alert = within(40s, [&]() -> std::optional<std::string> {
        exportMetrics();
        auto a = query(centralPort, "ALERTS{alertname=\"TarvonaChargeLimitNotHeld\",machine=\"e2e-laptop\"}");
        if (!a) return std::nullopt;
        return (*a)[0]["metric"]["alertstate"].get<std::string>();
    });
    ASSERT_TRUE(alert) << readAll(textfiles / "tarvona.prom") << "\ncentral:\n" << central.log();
    EXPECT_THAT(*alert, ::testing::AnyOf("pending", "firing"));
}
