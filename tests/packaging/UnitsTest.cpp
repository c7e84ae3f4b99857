#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "Package.h"
#include "support/Skip.h"

using namespace tarvona::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

struct Unit {
    fs::path file;
    bool user = false;
};

// Every unit the package installs, system and user ones alike: a unit added later is checked
// as these are.
std::vector<Unit> unitsOf(const Unpacked& pkg)
{
    std::vector<Unit> units;
    for (const auto& [folder, user] : {std::pair{"usr/lib/systemd/system", false}, std::pair{"usr/lib/systemd/user", true}}) {
        if (!fs::exists(pkg / folder)) continue;
        for (const auto& e : fs::directory_iterator(pkg / folder)) units.push_back({e.path(), user});
    }
    std::sort(units.begin(), units.end(), [](const Unit& a, const Unit& b) { return a.file < b.file; });
    return units;
}

// The unit with the package's programs named where they were unpacked, so systemd-analyze
// finds them on this machine; the rest as it is.
fs::path relocated(const Unit& unit, const Unpacked& pkg, const fs::path& folder)
{
    const std::string text = readText(unit.file);
    const std::regex exec(R"(^(Exec[A-Za-z]*=[-@+!:]*)/usr/)", std::regex::multiline);
    const fs::path out = folder / unit.file.filename();
    std::ofstream(out) << std::regex_replace(text, exec, "$1" + pkg.root().string() + "/usr/");
    return out;
}

std::map<std::string, std::string> userManagerEnvironment(const TempFolder& runtime)
{
    ::chmod(runtime.path().c_str(), 0700);
    return {{"XDG_RUNTIME_DIR", runtime.path().string()}};
}

} // namespace

// Each unit passes `systemd-analyze verify` without a word (it warns about unknown keys and bad
// values on standard error, yet exits 0), and the manual pages its Documentation= names are in
// the package.
TEST(Units, VerifyCleanlyAndDocumentThemselves)
{
    const Unpacked pkg(Package::built().deb);
    const auto units = unitsOf(pkg);
    ASSERT_FALSE(units.empty());
    const TempFolder folder, runtime;
    for (bool user : {false, true}) {
        std::vector<std::string> args;
        if (user) args.push_back("--user");
        args.insert(args.end(), {"verify", "--man=no"});
        for (const auto& u : units)
            if (u.user == user) args.push_back(relocated(u, pkg, folder.path()).string());
        if (args.size() == (user ? 3u : 2u)) continue;
        const auto r = runTool("systemd-analyze", args, {.environment = user ? userManagerEnvironment(runtime) : std::map<std::string, std::string>{}});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.err, "") << (user ? "user units" : "system units");
    }
    const std::regex page(R"(man:([A-Za-z0-9._-]+)\(([1-8])\))");
    for (const auto& u : units) {
        const std::string text = readText(u.file);
        for (auto it = std::sregex_iterator(text.begin(), text.end(), page); it != std::sregex_iterator(); ++it) {
            const std::string name = (*it)[1], section = (*it)[2];
            EXPECT_TRUE(fs::exists(pkg / ("usr/share/man/man" + section) / (name + "." + section + ".gz")))
                << u.file.filename() << " names " << it->str() << ", which the package does not hold";
        }
    }
}

// Services the bar below does not hold for, and why: a sandbox would be inherited by what they
// start. Their exposure is still printed.
const std::map<std::string, std::string> kStartsTheUsersPrograms = {
    {"tarvona-tray.service", "it opens the report in the user's browser (xdg-open) and starts the widget's window"},
};

// Every service's exposure, as `systemd-analyze security --offline` rates it, is 3.0 or lower.
TEST(Units, ServicesAreSandboxed)
{
    const Unpacked pkg(Package::built().deb);
    const TempFolder folder, runtime;
    int services = 0;
    for (const auto& u : unitsOf(pkg)) {
        if (u.file.extension() != ".service") continue;
        ++services;
        std::vector<std::string> args;
        if (u.user) args.push_back("--user");
        args.insert(args.end(), {"security", "--offline=true", "--no-pager", relocated(u, pkg, folder.path()).string()});
        const auto r = runTool("systemd-analyze", args, {.environment = userManagerEnvironment(runtime)});
        std::smatch m;
        static const std::regex overall(R"(Overall exposure level for [^:]+: ([0-9]+\.[0-9]))");
        ASSERT_TRUE(std::regex_search(r.out, m, overall)) << u.file.filename() << "\n" << r.out << r.err;
        const std::string name = u.file.filename().string();
        std::printf("%s: exposure %s\n", name.c_str(), m[1].str().c_str());
        if (kStartsTheUsersPrograms.contains(name)) continue;
        EXPECT_LE(std::stod(m[1]), 3.0) << name << "\n" << r.out;
    }
    EXPECT_GT(services, 0);
}

// The daemon under its service's sandbox, on a test tree: it must start, hold the limit (cut
// the charger at 90 % with a limit of 80), and restore on stop, all with its system calls
// filtered, its capabilities dropped and the file system read-only around it. Only where
// systemd is the service manager of this machine.
TEST(Units, DaemonRunsUnderItsSandbox)
{
    if (!fs::is_directory("/run/systemd/system"))
        TARVONA_SKIP_BECAUSE("systemd is not this machine's service manager (PID 1), so no unit can be started here");
    if (::geteuid() != 0) TARVONA_SKIP_BECAUSE("starting a system service needs root");

    const Unpacked pkg(Package::built().deb);
    // Beside the build, and bound into the service (which has a private /tmp and a read-only
    // file system).
    const fs::path tree = fs::path(TARVONA_PACKAGE_DIR) / ("sandbox-tree-" + std::to_string(::getpid()));
    fs::remove_all(tree);
    const auto attr = [&](const std::string& supply, const std::string& name, const std::string& value) {
        fs::create_directories(tree / "sys/class/power_supply" / supply);
        std::ofstream(tree / "sys/class/power_supply" / supply / name) << value << "\n";
    };
    attr("AC", "type", "Mains");
    attr("AC", "online", "1");
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"type", "Battery"}, {"present", "1"}, {"status", "Charging"}, {"capacity", "90"},
             {"energy_now", "45000000"}, {"energy_full", "50000000"}, {"energy_full_design", "52000000"},
             {"voltage_now", "12000000"}, {"voltage_min_design", "11400000"}, {"power_now", "10000000"},
             {"charge_behaviour", "[auto] inhibit-charge force-discharge"}})
        attr("BAT0", name, value);
    fs::create_directories(tree / "var/lib/tarvona");
    fs::create_directories(tree / "run/tarvona");
    std::ofstream(tree / "var/lib/tarvona/helper-config.json") << R"({"limit":80})";

    // The [Service] settings of the installed unit, as properties of a transient one.
    std::vector<std::string> args = {"--unit=tarvona-sandbox-test-" + std::to_string(::getpid()),
                                     "--setenv=TARVONA_LINUX_ROOT=" + tree.string(), "--property=BindPaths=" + tree.string()};
    bool inService = false;
    for (std::istringstream in(readText(pkg / "usr/lib/systemd/system/cellwarden.service")); !in.eof();) {
        std::string line;
        std::getline(in, line);
        if (line.starts_with("[")) inService = line == "[Service]";
        if (!inService || line.empty() || line.starts_with("#") || line.starts_with("[")) continue;
        const std::string key = line.substr(0, line.find('='));
        // Paths of this machine's real daemon; the test tree stands in for them.
        if (key.starts_with("Exec") || key == "Restart" || key == "RestartSec" || key == "ReadWritePaths") continue;
        args.push_back("--property=" + line);
    }
    args.push_back((pkg / "usr/sbin/cellwarden").string());
    const std::string unit = args[0].substr(7) + ".service";
    const auto started = runTool("systemd-run", args);
    ASSERT_EQ(started.status, 0) << started.err;

    const auto behaviour = [&] {
        std::string text = readText(tree / "sys/class/power_supply/BAT0/charge_behaviour");
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        return text;
    };
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (behaviour() != "force-discharge" && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50ms);
    const auto journal = [&] { return runTool("journalctl", {"--no-pager", "-u", unit}).out; };
    EXPECT_EQ(behaviour(), "force-discharge") << journal();
    const auto stopped = runTool("systemctl", {"stop", unit});
    EXPECT_EQ(stopped.status, 0) << stopped.err;
    EXPECT_EQ(behaviour(), "auto") << journal();
    // Killed by the system call filter or for a missing capability, it would not end in success.
    const auto result = runTool("systemctl", {"show", "--property=Result", unit});
    EXPECT_EQ(result.out, "Result=success\n") << journal();
    (void)runTool("systemctl", {"reset-failed", unit});
    fs::remove_all(tree);
}

// The recorder under its user unit's sandbox records a minute into a history: it may write its
// data and lock, read the machine, and reach the buses it needs. Only where a user manager of
// systemd's runs for the user running the tests.
TEST(Units, RecorderRunsUnderItsSandbox)
{
    if (!fs::is_directory("/run/systemd/system"))
        TARVONA_SKIP_BECAUSE("systemd is not this machine's service manager (PID 1), so no user manager runs here");
    if (runTool("systemctl", {"--user", "is-system-running"}).status != 0 &&
        runTool("systemctl", {"--user", "show-environment"}).status != 0)
        TARVONA_SKIP_BECAUSE("no systemd user manager runs for this user");

    const Unpacked pkg(Package::built().deb);
    // Beside the build, bound into the service (its file system is read-only but for the home
    // and runtime folders).
    const fs::path data = fs::path(TARVONA_PACKAGE_DIR) / ("recorder-data-" + std::to_string(::getpid()));
    fs::remove_all(data);
    fs::create_directories(data);
    std::vector<std::string> args = {"--user", "--wait", "--collect", "--quiet", "--setenv=XDG_DATA_HOME=" + data.string(),
                                     "--property=BindPaths=" + data.string()};
    bool inService = false;
    for (std::istringstream in(readText(pkg / "usr/lib/systemd/user/tarvona-record.service")); !in.eof();) {
        std::string line;
        std::getline(in, line);
        if (line.starts_with("[")) inService = line == "[Service]";
        if (!inService || line.empty() || line.starts_with("#") || line.starts_with("[")) continue;
        const std::string key = line.substr(0, line.find('='));
        if (key.starts_with("Exec") || key == "Restart" || key == "RestartSec") continue;
        args.push_back("--property=" + line);
    }
    args.insert(args.end(), {(pkg / "usr/bin/tarvona").string(), "record", "--for", "1m", "--quiet"});
    const auto r = runTool("systemd-run", args, {.timeout = std::chrono::seconds(240)});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(fs::exists(data / "tarvona/history.sqlite")) << r.err;
    fs::remove_all(data);
}
