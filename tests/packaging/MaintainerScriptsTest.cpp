#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "Package.h"
#include "support/Skip.h"

using namespace tarvona::testing;
namespace fs = std::filesystem;

namespace {

// Stand-ins for the programs that would act on this machine's services: each writes its name
// and arguments as one line to $STUB_LOG.
fs::path stubs(const TempFolder& folder, const std::vector<std::string>& names)
{
    const fs::path dir = folder / "stubs";
    fs::create_directories(dir);
    for (const auto& name : names) {
        std::ofstream(dir / name) << "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> \"$STUB_LOG\"\n";
        fs::permissions(dir / name, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    }
    return dir;
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The unit files' links below the unpacked root's /etc/systemd/system, as "wants-folder/unit".
std::set<std::string> enabledLinks(const Unpacked& pkg)
{
    std::set<std::string> links;
    const fs::path etc = pkg / "etc/systemd/system";
    if (!fs::exists(etc)) return links;
    for (const auto& e : fs::recursive_directory_iterator(etc))
        if (e.is_symlink() && e.path().filename().string().starts_with("cellwarden."))
            links.insert(e.path().lexically_relative(etc).string());
    return links;
}

} // namespace

// Against an unpacked root (DPKG_ROOT), with Debian's real deb-systemd-helper: installing
// enables the socket and the service, an administrator's disable survives an upgrade, and
// removal then purge leave no link, no helper state and no state folder behind. Nothing is
// started or stopped for another root.
TEST(MaintainerScripts, EnableOnInstallAndLeaveNothingAfterPurge)
{
    const Unpacked pkg(Package::built().deb);
    const TempFolder folder;
    const fs::path log = folder / "calls.log";
    const fs::path stubDir = stubs(folder, {"deb-systemd-invoke", "systemctl"});
    RunOptions options{.environment = {{"DPKG_ROOT", pkg.root().string()},
                                       {"STUB_LOG", log.string()},
                                       {"PATH", stubDir.string() + ":" + std::getenv("PATH")}}};
    auto script = [&](const std::string& name, std::vector<std::string> args) {
        args.insert(args.begin(), pkg.control(name).string());
        // As dpkg calls them (deb-systemd-helper acts only then).
        options.environment["DPKG_MAINTSCRIPT_PACKAGE"] = "tarvona";
        options.environment["DPKG_MAINTSCRIPT_NAME"] = name;
        const auto r = runTool("sh", args, options);
        EXPECT_EQ(r.status, 0) << name << " " << ::testing::PrintToString(args) << r.out << r.err;
    };

    script("postinst", {"configure"});
    EXPECT_EQ(enabledLinks(pkg),
              (std::set<std::string>{"multi-user.target.wants/cellwarden.service", "sockets.target.wants/cellwarden.socket"}));

    fs::remove(pkg / "etc/systemd/system/multi-user.target.wants/cellwarden.service"); // systemctl disable
    script("postinst", {"configure", "0.1.0"});
    EXPECT_EQ(enabledLinks(pkg), (std::set<std::string>{"sockets.target.wants/cellwarden.socket"}));

    fs::create_directories(pkg / "var/lib/tarvona");
    std::ofstream(pkg / "var/lib/tarvona/helper-config.json") << R"({"limit":80})";
    script("prerm", {"remove"});
    script("postrm", {"remove"});
    EXPECT_TRUE(fs::exists(pkg / "var/lib/tarvona/helper-config.json")) << "removal keeps the configuration";
    script("postrm", {"purge"});
    EXPECT_EQ(enabledLinks(pkg), std::set<std::string>{});
    EXPECT_FALSE(fs::exists(pkg / "var/lib/tarvona"));
    for (const char* state : {"var/lib/systemd/deb-systemd-helper-enabled", "var/lib/systemd/deb-systemd-helper-masked"}) {
        if (!fs::exists(pkg / state)) continue;
        for (const auto& e : fs::recursive_directory_iterator(pkg / state))
            EXPECT_EQ(e.path().filename().string().find("cellwarden"), std::string::npos) << e.path();
    }
    EXPECT_EQ(readText(log), "") << "nothing is started or stopped for another root";
}

// Where systemd runs, installing starts the daemon, upgrading restarts it (the old one restores
// normal charging as it stops), removing stops it and an upgrade's prerm leaves it running;
// where systemd does not run, nothing is started or stopped. The scripts run in a mount
// namespace whose /run says whether systemd runs, with the helpers stubbed out.
TEST(MaintainerScripts, StartRestartAndStopOnlyWhereSystemdRuns)
{
    const Unpacked pkg(Package::built().deb);
    const TempFolder folder;
    const fs::path log = folder / "calls.log";
    const fs::path stubDir = stubs(folder, {"deb-systemd-invoke", "systemctl", "deb-systemd-helper"});
    const std::vector<std::string> asRoot = ::geteuid() == 0 ? std::vector<std::string>{"unshare", "--mount"}
                                                             : std::vector<std::string>{"unshare", "--map-root-user", "--mount"};
    std::vector<std::string> probe(asRoot.begin() + 1, asRoot.end());
    probe.push_back("true");
    if (runTool(asRoot[0], probe).status != 0)
        TARVONA_SKIP_BECAUSE("no mount namespace can be made here (needs root or user namespaces)");

    const std::string start = "deb-systemd-invoke start cellwarden.socket cellwarden.service";
    const std::string restart = "deb-systemd-invoke restart cellwarden.socket cellwarden.service";
    const std::string stop = "deb-systemd-invoke stop cellwarden.service cellwarden.socket";
    const std::string reload = "systemctl --system daemon-reload";
    struct Case {
        const char* script;
        std::vector<std::string> args;
        bool systemd;
        std::vector<std::string> calls; // of deb-systemd-invoke and systemctl, in order
    } cases[] = {
        {"postinst", {"configure"}, true, {reload, start}},
        {"postinst", {"configure", "0.0.9"}, true, {reload, restart}},
        {"prerm", {"upgrade", "0.2.0"}, true, {}},
        {"prerm", {"remove"}, true, {stop}},
        {"postrm", {"remove"}, true, {reload}},
        {"postinst", {"configure"}, false, {}},
        {"prerm", {"remove"}, false, {}},
        {"postrm", {"purge"}, false, {}},
    };
    for (const auto& c : cases) {
        fs::remove(log);
        std::string command = "mount -t tmpfs tmpfs /run && ";
        if (c.systemd) command += "mkdir -p /run/systemd/system && ";
        command += "exec sh \"$0\" \"$@\"";
        std::vector<std::string> args(asRoot.begin() + 1, asRoot.end());
        args.insert(args.end(), {"sh", "-c", command, pkg.control(c.script).string()});
        args.insert(args.end(), c.args.begin(), c.args.end());
        // A package installed on this machine must not act on its batteries: an empty tree.
        const auto r = runTool(asRoot[0], args,
                               {.environment = {{"STUB_LOG", log.string()},
                                                {"DPKG_MAINTSCRIPT_PACKAGE", "tarvona"},
                                                {"DPKG_MAINTSCRIPT_NAME", c.script},
                                                {"TARVONA_LINUX_ROOT", (folder / "no-machine").string()},
                                                {"PATH", stubDir.string() + ":" + std::getenv("PATH")}}});
        const std::string name = std::string(c.script) + " " + ::testing::PrintToString(c.args) +
                                 (c.systemd ? " with systemd" : " without systemd");
        ASSERT_EQ(r.status, 0) << name << r.out << r.err;
        std::vector<std::string> calls;
        for (const auto& line : linesOf(readText(log)))
            if (!line.starts_with("deb-systemd-helper ")) calls.push_back(line);
        EXPECT_EQ(calls, c.calls) << name;
    }
}
