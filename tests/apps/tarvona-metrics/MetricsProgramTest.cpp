// `tarvona export metrics` as a whole process on every machine kind the tests know: Linux
// sysfs trees of real laptops, a machine without a battery, and a virtual Mac with a history;
// none of them with a daemon. Each output passes `promtool check metrics`, Prometheus's own
// reader and linter. The textfile is written whole, or not at all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "Platform/linux/SysfsMachine.h"
#include "Platform/sim/VirtualMacProcess.h"
#include "apps/tarvona-views/HistoryFixture.h"
#include "apps/tarvona-views/Spawn.h"
#include "support/Skip.h"
#include "support/TempFolder.h"

using namespace tarvona;
using tarvona::testing::TempFolder;
using ::testing::HasSubstr;

namespace {

const std::string kTarvona = std::string(TARVONA_BIN_DIR) + "/tarvona";

std::string readAll(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

bool havePromtool() { return std::system("promtool --version >/dev/null 2>&1") == 0; }

// promtool's verdict on a metrics text: empty when it has nothing to say.
std::string promtoolCheck(const std::filesystem::path& file)
{
    const std::filesystem::path out = file.string() + ".promtool";
    const std::string command = "promtool check metrics < '" + file.string() + "' > '" + out.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    const std::string said = readAll(out);
    return status == 0 ? said : "promtool exit " + std::to_string(status) + ": " + said;
}

// The series of a metrics text without their HELP and TYPE lines.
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

struct LinuxRun {
    TempFolder home;
    tarvona::testing::Spawned run(const std::filesystem::path& root, const std::vector<std::string>& args)
    {
        return tarvona::testing::spawnProgram(kTarvona, args,
                                              {"TARVONA_LINUX_ROOT=" + root.string(), "HOME=" + home.path().string(),
                                               "XDG_DATA_HOME=" + (home / "data").string(), "TZ=UTC", "LANG=C.UTF-8",
                                               "PATH=/usr/bin:/bin"},
                                              home / "output.txt");
    }
};

} // namespace

TEST(MetricsProgram, EveryLinuxMachineKindGivesMetricsPrometheusReads)
{
    if (!havePromtool()) TARVONA_SKIP_BECAUSE("promtool is not installed (scripts/setup installs prometheus)");
    struct Case {
        const char* name;
        std::function<void(tarvona::testing::SysfsMachine&)> lay;
        std::map<std::string, double> expected;
        std::vector<std::string> absent;
    };
    const Case cases[] = {
        {"ThinkPad", [](auto& m) { m.thinkpad(); },
         {{"tarvona_battery_charge_ratio", 0.8}, {"tarvona_charger_connected", 1}}, {}},
        {"ThinkPad with two batteries", [](auto& m) { m.dualBattery(); }, {{"tarvona_charger_connected", 0}}, {}},
        // Firmware that tells little: what it does not tell is left out, not made 0.
        {"Asus", [](auto& m) { m.asus(); }, {{"tarvona_battery_charge_ratio", 0.7}, {"tarvona_charger_connected", 1}},
         {"tarvona_battery_health_ratio", "tarvona_battery_cycles"}},
        {"Dell", [](auto& m) { m.dell(); }, {{"tarvona_battery_charge_ratio", 0.66}},
         {"tarvona_battery_health_ratio", "tarvona_battery_cycles"}},
        {"no battery", [](auto&) {}, {}, {"tarvona_battery_charge_ratio", "tarvona_charger_connected"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tarvona::testing::SysfsMachine machine;
        c.lay(machine);
        LinuxRun run;
        auto r = run.run(machine.root, {"export", "metrics"});
        ASSERT_EQ(r.exitStatus, 0) << r.output;
        const auto file = run.home / "metrics.prom";
        { std::ofstream(file) << r.output; }
        EXPECT_EQ(promtoolCheck(file), "") << r.output;
        const auto shown = series(r.output);
        for (const auto& [key, value] : c.expected) {
            ASSERT_TRUE(shown.contains(key)) << key << "\n" << r.output;
            EXPECT_DOUBLE_EQ(shown.at(key), value) << key;
        }
        // No daemon on these machines: said as a state, and no limit is made up.
        EXPECT_EQ(shown.at("tarvona_daemon_state{state=\"unreachable\"}"), 1);
        EXPECT_FALSE(shown.contains("tarvona_charge_limit_ratio"));
        for (const std::string& key : c.absent) EXPECT_FALSE(shown.contains(key)) << key << "\n" << r.output;
    }
}

TEST(MetricsProgram, AVirtualMacWithAHistory)
{
    if (!havePromtool()) TARVONA_SKIP_BECAUSE("promtool is not installed (scripts/setup installs prometheus)");
    auto machine = VirtualMacProcess::start(TARVONA_BIN_DIR "/tarvona-vmac",
                                            {"--percent", "64", "--unplugged", "--design-capacity", "5000",
                                             "--full-charge-capacity", "4600", "--cycles", "210"});
    ASSERT_TRUE(machine) << machine.error();
    const auto root = machine->root();
    {
        auto store = HistoryStore::open(HistoryStore::defaultURL(Folders::virtualMac(root)));
        ASSERT_TRUE(store) << store.error().description();
        tarvona::testing::writeHistory(*store, {Date::now(), 2, 2, 6, 1});
        PowerSample last;
        last.time = Date::now() - 30;
        last.percent = 64;
        ASSERT_TRUE(store->insert(last, {4321.5, 0}));
        // The fixture's nights have no apps: these minutes have them whatever the time of day.
        std::vector<AppEnergy> recent;
        for (const auto& name : tarvona::testing::fixtureApps(6)) recent.push_back({Date::now() - 120, name, 90, 1, 10, false});
        ASSERT_TRUE(store->insert(recent));
    }
    const auto run = [&](const std::vector<std::string>& args) {
        return tarvona::testing::spawnProgram(kTarvona, args, {"TARVONA_VMAC_ROOT=" + root.string(), "TZ=UTC", "PATH=/usr/bin:/bin"},
                                              root / "output.txt");
    };
    auto r = run({"export", "metrics"});
    ASSERT_EQ(r.exitStatus, 0) << r.output;
    { std::ofstream(root / "metrics.prom") << r.output; }
    EXPECT_EQ(promtoolCheck(root / "metrics.prom"), "") << r.output;
    const auto shown = series(r.output);
    EXPECT_DOUBLE_EQ(shown.at("tarvona_battery_health_ratio"), 0.92) << r.output;
    EXPECT_EQ(shown.at("tarvona_battery_cycles"), 210);
    EXPECT_EQ(shown.at("tarvona_charger_connected"), 0);
    EXPECT_EQ(shown.at("tarvona_battery_discharged_joules_total"), 4321.5);
    EXPECT_TRUE(shown.contains("tarvona_battery_time_left_seconds")) << r.output;
    size_t apps = 0;
    for (const auto& [key, value] : shown) apps += key.starts_with("tarvona_app_power_watts{");
    EXPECT_GT(apps, 0u) << r.output;
    // The fixture's "Zoom <Meetings> & \"Co\"" may not be a label; it is added up as "(other)".
    EXPECT_THAT(r.output, ::testing::Not(HasSubstr("Zoom")));
}

TEST(MetricsProgram, TheTextfileIsWrittenWholeOrNotAtAll)
{
    tarvona::testing::SysfsMachine machine;
    machine.thinkpad();
    LinuxRun run;
    const auto folder = run.home / "node-exporter";
    std::filesystem::create_directories(folder);
    { std::ofstream(folder / "tarvona.prom") << "# an older file\n"; }

    auto r = run.run(machine.root, {"export", "metrics", "--textfile", folder.string()});
    ASSERT_EQ(r.exitStatus, 0) << r.output;
    EXPECT_EQ(r.output, "");   // nothing on standard output: the file is the output
    const std::string text = readAll(folder / "tarvona.prom");
    EXPECT_THAT(text, HasSubstr("\ntarvona_battery_charge_ratio 0.8\n"));
    EXPECT_THAT(text, HasSubstr("\ntarvona_export_timestamp_seconds "));
    const auto mode = std::filesystem::status(folder / "tarvona.prom").permissions();
    EXPECT_EQ(mode & std::filesystem::perms::others_read, std::filesystem::perms::others_read);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"tarvona.prom"});   // no temporary left for the collector to read

    struct Case { const char* name; std::string folder; };
    for (const Case& c : {Case{"no such folder", (run.home / "missing").string()},
                          Case{"a file, not a folder", (folder / "tarvona.prom").string()}}) {
        SCOPED_TRACE(c.name);
        auto refused = run.run(machine.root, {"export", "metrics", "--textfile", c.folder});
        EXPECT_EQ(refused.exitStatus, 2) << refused.output;
        EXPECT_THAT(refused.output, HasSubstr("--textfile"));
        EXPECT_FALSE(std::filesystem::exists(run.home / "missing"));
    }
    EXPECT_EQ(readAll(folder / "tarvona.prom"), text);

    // The CSV exports are where they were.
    auto csv = run.run(machine.root, {"export", "samples"});
    EXPECT_EQ(csv.exitStatus, 0) << csv.output;
    auto none = run.run(machine.root, {"export"});
    EXPECT_EQ(none.exitStatus, 2) << none.output;
}
