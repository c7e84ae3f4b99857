#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <unistd.h>

#include "ChargeControl/HelperClient.h"
#include "DaemonHarness.h"
#include "Package.h"
#include "Platform/Folders.h"

using namespace tarvona;
using namespace tarvona::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

} // namespace

// Lintian at its default level, read by its tags: "E: tarvona: tag ..." and "W: ..." fail; an
// overridden tag ("O: ...") passes only with a reason above it in the overrides file, and an
// override that no longer matches anything fails too, so none outlives its cause.
TEST(Package, IsLintianClean)
{
    const Package p = Package::built();
    // Niced, like the package's build: timing-sensitive tests may run beside it.
    std::vector<std::string> args = {"-n", "10", "lintian", "--display-info", "--show-overrides", "--tag-display-limit", "0",
                                     "--fail-on", "error,warning", p.deb.string()};
    if (p.dbgsym) args.push_back(p.dbgsym->string());
    const auto r = runTool("nice", args, {.timeout = 540s});
    ASSERT_NE(r.status, 124) << "lintian did not finish";
    // 1 is lintian's own failure; 2 the tags asked for with --fail-on, read below.
    ASSERT_NE(r.status, 1) << "lintian could not check the packages: " << r.err;
    const std::regex tag(R"(^([EWIOPXN]): ([a-z0-9.+-]+)(?: [a-z]+)?: ([a-z0-9.+-]+)(.*)$)");
    std::vector<std::string> failures;
    for (const auto& line : lines(r.out)) {
        std::smatch m;
        if (!std::regex_match(line, m, tag)) continue;
        const std::string severity = m[1], name = m[3];
        if (severity == "E" || severity == "W") failures.push_back(line);
        if (name == "unused-override" || name == "mismatched-override") failures.push_back(line);
    }
    EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures) << "\n" << r.out;
    EXPECT_EQ(r.status, 0) << r.out << r.err;

    // Every override carries its reason on the comment lines right above it.
    bool reason = false;
    for (const auto& line : lines(readText(sourceFile("packaging/debian/lintian-overrides")))) {
        if (line.starts_with("#")) {
            reason = line.size() > 2;
            continue;
        }
        if (line.empty()) {
            reason = false;
            continue;
        }
        EXPECT_TRUE(reason) << "the override \"" << line << "\" gives no reason";
        reason = false;
    }
}

// What goes where: runtime files only, in the places the daemon, systemd, man and the shells
// look, and the package's identity and relations.
TEST(Package, HoldsTheRuntimeFilesWhereTheyAreLookedFor)
{
    const Unpacked pkg(Package::built().deb);
    struct Case {
        const char* path;
        bool present;
    } cases[] = {
        {"usr/sbin/cellwarden", true},
        {"usr/bin/tarvona", true},
        {"usr/bin/tarvona-widget", true},
        {"usr/lib/tarvona/signatures/tarvona.sig", true},
        {"usr/libexec/tarvona/tarvona-record", true},
        {"usr/lib/tarvona/signatures/tarvona-record.sig", true},
        {"usr/lib/tarvona/libtarvona-energy-linux.so", true},
        {"usr/lib/systemd/system/cellwarden.service", true},
        {"usr/lib/systemd/system/cellwarden.socket", true},
        {"usr/lib/systemd/user/tarvona-record.service", true},
        {"usr/lib/systemd/user/tarvona-tray.service", true},
        {"usr/lib/systemd/system/tarvona-metrics.service", true},
        {"usr/lib/systemd/system/tarvona-metrics.timer", true},
        {"usr/share/tarvona/prometheus/tarvona-rules.yml", true},
        {"etc/xdg/autostart/tarvona-tray.desktop", true},
        {"usr/share/polkit-1/actions/org.tarvona.cellwarden.policy", true},
        {"usr/share/applications/tarvona-url-handler.desktop", true},
        {"usr/share/man/man1/tarvona.1.gz", true},
        {"usr/share/man/man1/tarvona-widget.1.gz", true},
        {"usr/share/man/man8/cellwarden.8.gz", true},
        {"usr/share/man/man5/cellwarden-config.5.gz", true},
        {"usr/share/bash-completion/completions/tarvona", true},
        {"usr/share/zsh/vendor-completions/_tarvona", true},
        {"usr/share/fish/vendor_completions.d/tarvona.fish", true},
        {"usr/share/doc/tarvona/copyright", true},
        {"usr/share/doc/tarvona/changelog.gz", true},
        {"usr/share/doc/tarvona/fleet.md", true},
        // Development tools and their pieces stay out, as does anything beside the programs.
        {"usr/bin/tarvona-vmac", false},
        {"usr/bin/tarvona-codesign", false},
        {"usr/lib/tarvona/libtarvona-energy-vmac.so", false},
        {"usr/bin/tarvona.sig", false},
        {"usr/share/doc/Tarvona", false},
        {"usr/local", false},
    };
    for (const auto& c : cases) EXPECT_EQ(fs::exists(pkg / c.path), c.present) << c.path;

    // Configured for /usr/local, packaged for /usr: the units name the programs installed.
    const std::string service = readText(pkg / "usr/lib/systemd/system/cellwarden.service");
    EXPECT_NE(service.find("\nExecStart=/usr/sbin/cellwarden\n"), std::string::npos) << service;
    EXPECT_NE(service.find("\nExecStopPost=/usr/sbin/cellwarden --restore\n"), std::string::npos) << service;
    EXPECT_NE(readText(pkg / "usr/lib/systemd/user/tarvona-record.service").find("\nExecStart=/usr/bin/tarvona record"),
              std::string::npos);
    EXPECT_NE(readText(pkg / "usr/lib/systemd/system/tarvona-metrics.service").find("\nExecStart=/usr/bin/tarvona export metrics"),
              std::string::npos);

    EXPECT_EQ(pkg.field("Package"), "tarvona");
    // The build's setting (-DTARVONA_MAINTAINER), a name and a reachable address.
    const std::string settings = readText(fs::path(TARVONA_BIN_DIR) / "../packaging/deb.conf");
    std::smatch configured;
    ASSERT_TRUE(std::regex_search(settings, configured, std::regex("\nmaintainer='([^']*)'\n"))) << settings;
    EXPECT_EQ(pkg.field("Maintainer"), configured[1].str());
    EXPECT_TRUE(std::regex_match(pkg.field("Maintainer"), std::regex(R"([^<>]+ <[^@<> ]+@[a-z0-9-]+(\.[a-z0-9-]+)+>)")))
        << pkg.field("Maintainer");
    EXPECT_EQ(pkg.field("Maintainer").find("localhost"), std::string::npos);
    EXPECT_NE(pkg.field("Depends").find("libc6"), std::string::npos) << pkg.field("Depends");
    for (const char* wanted : {"polkitd", "fonts-inter"})
        EXPECT_NE(pkg.field("Recommends").find(wanted), std::string::npos) << wanted;
    EXPECT_NE(pkg.field("Suggests").find("power-profiles-daemon"), std::string::npos);
    // Files under /etc are conffiles: an administrator's change survives upgrades.
    std::set<std::string> etc, conffiles;
    if (fs::exists(pkg / "etc"))
        for (const auto& e : fs::recursive_directory_iterator(pkg / "etc"))
            if (e.is_regular_file()) etc.insert("/" + e.path().lexically_relative(pkg.root()).string());
    if (fs::exists(pkg.control("conffiles")))
        for (const auto& line : lines(readText(pkg.control("conffiles")))) conffiles.insert(line);
    EXPECT_EQ(etc, conffiles);
}

// The packaged client is stripped after the build signed it, and signed again: the packaged
// daemon must still answer it, finding its signature where the package puts it.
TEST(Package, StrippedClientTalksToItsDaemon)
{
    const Unpacked pkg(Package::built().deb);
    for (const char* program : {"usr/bin/tarvona", "usr/sbin/cellwarden", "usr/bin/tarvona-widget"}) {
        const auto sections = runTool("readelf", {"-S", "-W", (pkg / program).string()});
        ASSERT_EQ(sections.status, 0) << program << sections.err;
        EXPECT_EQ(sections.out.find(".symtab"), std::string::npos) << program << " is not stripped";
        EXPECT_EQ(sections.out.find(".debug_"), std::string::npos) << program << " keeps debug sections";
    }
    ASSERT_NE(readText(pkg / "usr/bin/tarvona"), readText(builtProgram("tarvona"))) << "the packaged client was not stripped";

    auto vmac = VirtualMacProcess::start(builtProgram("tarvona-vmac"), {"--percent", "85"});
    ASSERT_TRUE(vmac) << vmac.error();
    Daemon daemon(vmac->root(), pkg / "usr/sbin/cellwarden");
    const auto status = tarvona::testing::run(pkg / "usr/bin/tarvona", {"status"}, vmac->root());
    EXPECT_EQ(status.status, 0) << status.output << daemon.log();
    EXPECT_NE(status.output.find("Battery: 85%"), std::string::npos) << status.output;
    const auto set = tarvona::testing::run(pkg / "usr/bin/tarvona", {"set", "limit", "80"}, vmac->root());
    EXPECT_EQ(set.status, 0) << set.output << daemon.log();
    EXPECT_TRUE(waitFor(*vmac, [](const json::Json& s) { return s["smc"]["CHIE"] == "08"; }, 10s)) << daemon.log();
}

// Debug information, where the build has any, is kept by build id for gdb before the program
// is stripped; a program without any is only stripped.
TEST(Package, DebugInformationIsKeptByBuildIdThenStripped)
{
    const TempFolder folder;
    const fs::path source = folder.write("main.c", "int main(void) { return 0; }\n");
    fs::create_directories(folder / "root/usr/bin");
    const fs::path withDebug = folder / "root/usr/bin/with-debug", without = folder / "root/usr/bin/without";
    ASSERT_EQ(runTool("cc", {"-g", "-O1", source.string(), "-o", withDebug.string()}).status, 0);
    ASSERT_EQ(runTool("cc", {"-O1", source.string(), "-o", without.string()}).status, 0);
    const auto buildId = [](const fs::path& f) {
        std::smatch m;
        const std::string notes = runTool("readelf", {"-n", f.string()}).out;
        static const std::regex id(R"(Build ID: ([0-9a-f]+))");
        return std::regex_search(notes, m, id) ? m[1].str() : std::string();
    };
    const std::string id = buildId(withDebug);
    ASSERT_GT(id.size(), 2u);

    const auto r = runTool(sourceFile("packaging/debian/strip-split").string(),
                           {(folder / "root").string(), (folder / "dbg").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, id + "\n");
    const fs::path debug = folder / "dbg/usr/lib/debug/.build-id" / id.substr(0, 2) / (id.substr(2) + ".debug");
    EXPECT_NE(runTool("readelf", {"-S", "-W", debug.string()}).out.find(" .debug_info "), std::string::npos);
    for (const auto& program : {withDebug, without}) {
        const std::string sections = runTool("readelf", {"-S", "-W", program.string()}).out;
        EXPECT_EQ(sections.find(".symtab"), std::string::npos) << program.filename();
        EXPECT_EQ(sections.find(".debug_"), std::string::npos) << program.filename();
    }
    EXPECT_EQ(buildId(withDebug), id) << "stripping keeps the build id gdb finds the symbols by";
}
