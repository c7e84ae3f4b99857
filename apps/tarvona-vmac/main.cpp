// tarvona-vmac: the virtual Mac. `run` creates a machine under a root folder and serves it;
// `ctl` changes or inspects a running one. Installed into the machine as /usr/bin/pmset and
// /usr/sbin/system_profiler, the same program acts as those tools (chosen by its name).
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <unistd.h>

#include "Machine.h"
#include "NotificationLog.h"
#include "SystemModel.h"
#include "Server.h"
#include "Platform/sim/VirtualMac.h"

using namespace tarvona;

namespace {

// Splits on commas and drops empty items, so "a,,b," gives {"a","b"} and an empty string gives an
// empty list.
std::vector<std::string> splitList(const std::string& s)
{
    std::vector<std::string> out;
    std::stringstream in(s);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty()) out.push_back(item);
    return out;
}

// "5000x3000,9000x3000": mV x mA per profile.
std::optional<std::vector<MachineOptions::Profile>> parseProfiles(const std::string& s)
{
    // An input of only commas yields an empty list rather than a failure; any malformed or
    // out-of-range item rejects the whole string.
    std::vector<MachineOptions::Profile> out;
    for (const auto& item : splitList(s)) {
        long long mv = 0, ma = 0;
        char x = 0;
        int used = 0;
        // The %n conversion does not count toward sscanf's return of 3, and requiring `used` to
        // equal the item length rejects trailing text. For example, "5000x3000" consumes all 9
        // characters, while "5000x3000v" stops at 9 of 10 and fails. Voltage must be 1 to 48000 mV
        // and current 1 to 10000 mA.
        if (std::sscanf(item.c_str(), "%lld%c%lld%n", &mv, &x, &ma, &used) != 3 || x != 'x' ||
            used != static_cast<int>(item.size()) || mv <= 0 || ma <= 0 || mv > 48000 || ma > 10000)
            return std::nullopt;
        out.push_back({mv, ma});
    }
    return out;
}

// Reads the whole file as raw bytes; absent only when the file cannot be opened.
std::optional<std::string> readFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) return std::nullopt;
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

int runMachine(const std::filesystem::path& root, const MachineOptions& options)
{
    // Errors from creating ROOT/.vmac are deliberately collected in `ec` and not reported. The
    // .vmac folder is the marker that toolRoot looks for later.
    std::error_code ec;
    std::filesystem::create_directories(root / ".vmac", ec);
    const auto absRoot = std::filesystem::absolute(root, ec);
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        std::cerr << "tarvona-vmac: cannot find its own executable\n";
        return 1;
    }
    self[n] = '\0';
    Machine machine(absRoot, options);
    // The server listens on the socket path derived from the absolute root, the same path
    // VirtualMac::request derives when ctl or the tools connect.
    Server server(machine, VirtualMac::socketPath(absRoot));
    // Listening happens before install, so a socket failure returns early without installing this
    // executable into the machine.
    if (auto e = server.listen()) {
        std::cerr << "tarvona-vmac: " << *e << "\n";
        return 1;
    }
    // Hands this executable's own path to the machine, which installs it as the tool programs;
    // main then picks pmset or system_profiler behaviour from the name it is run under.
    if (auto e = machine.install(self)) {
        std::cerr << "tarvona-vmac: " << *e << "\n";
        return 1;
    }
    std::cerr << "tarvona-vmac: machine running at " << absRoot.string() << "\n";
    // Blocks in the server loop; its return value becomes the process exit code.
    return server.run();
}

// `print`: the member of the answer to print as JSON, or empty.
int sendCtl(const std::filesystem::path& root, const json::Json& request, const std::string& print)
{
    // The 20 s limit is longer than the 5 s acknowledgement wait that the sleep command's help
    // text gives.
    auto answer = VirtualMac::request(root, request, std::chrono::seconds(20));
    // Transport or machine errors give exit status 1, unlike the 2 used for a bad command line.
    if (!answer) {
        std::cerr << "tarvona-vmac: " << answer.error() << "\n";
        return 1;
    }
    if (!print.empty()) std::cout << (*answer)[print].dump(2) << "\n";
    // For sleep, prints a summary such as "acknowledged by 2 of 3 (timed out)", or "already
    // asleep" when the answer says so.
    if (request.value("op", std::string()) == "sleep") {
        if (answer->value("alreadyAsleep", false)) std::cout << "already asleep\n";
        else
            std::cout << "acknowledged by " << answer->value("acknowledged", 0) << " of " << answer->value("subscribers", 0)
                      << (answer->value("timedOut", false) ? " (timed out)" : "") << "\n";
    }
    return 0;
}

// The machine a tool link belongs to: ROOT/usr/bin/pmset -> ROOT.
std::optional<std::filesystem::path> toolRoot(const char* argv0)
{
    std::filesystem::path p = argv0;
    // A bare name such as "pmset" means the shell found the tool through PATH. The first PATH
    // directory holding an executable of that name wins, and empty PATH entries are skipped.
    if (std::string(argv0).find('/') == std::string::npos) {
        const char* path = std::getenv("PATH");
        std::optional<std::filesystem::path> found;
        if (path) {
            std::stringstream in(path);
            std::string dir;
            while (std::getline(in, dir, ':'))
                if (!dir.empty() && ::access((std::filesystem::path(dir) / argv0).c_str(), X_OK) == 0) {
                    found = std::filesystem::path(dir) / argv0;
                    break;
                }
        }
        // No PATH match, or no PATH at all, falls back to the root named by the environment.
        if (!found) return VirtualMac::rootFromEnvironment();
        p = *found;
    }
    std::error_code ec;
    // absolute does not resolve links, so the path is used as the tool was invoked. Three
    // parent_path steps map ROOT/usr/bin/pmset and ROOT/usr/sbin/system_profiler both to ROOT.
    p = std::filesystem::absolute(p, ec);
    const auto root = p.parent_path().parent_path().parent_path();
    // The guessed root counts only if it holds the .vmac folder that runMachine creates; otherwise
    // the environment decides.
    if (std::filesystem::exists(root / ".vmac", ec)) return root;
    return VirtualMac::rootFromEnvironment();
}

int toolMain(const std::string& tool, int argc, char** argv)
{
    auto root = toolRoot(argv[0]);
    if (!root) {
        std::cerr << tool << ": not on a virtual Mac\n";
        return 1;
    }
    json::Json args = json::Json::array();
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    // Every argument after the program name is forwarded unchanged. system_profiler is sent as the
    // "profiler" op.
    auto answer = VirtualMac::request(*root, {{"op", tool == "pmset" ? "pmset" : "profiler"}, {"args", args}});
    if (!answer) {
        std::cerr << tool << ": " << answer.error() << "\n";
        return 1;
    }
    if (answer->value("hang", false))
        for (;;) ::pause(); // told to hang: wait to be killed
    const std::string out = answer->value("stdout", std::string());
    const std::string err = answer->value("stderr", std::string());
    // The output strings are written as raw bytes, and the answer's status becomes the tool's exit
    // code (0 if absent).
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fwrite(err.data(), 1, err.size(), stderr);
    return static_cast<int>(answer->value("status", 0));
}

} // namespace

int main(int argc, char** argv)
{
    // The program's file name decides between tool mode and the run/ctl command line, so the
    // installed copies never reach CLI parsing.
    const std::string name = std::filesystem::path(argv[0]).filename().string();
    if (name == "pmset" || name == "system_profiler") return toolMain(name, argc, argv);

    CLI::App app{"tarvona-vmac: a virtual Mac for Tarvona (simulated SMC, battery, adapter, sleep and system tools)"};
    // Exactly one of run or ctl must be given, or parsing fails with status 2.
    app.require_subcommand(1);

    // run
    auto* run = app.add_subcommand("run", "Create a machine under ROOT and serve it until SIGTERM or SIGINT");
    std::string runRoot;
    // Options not given keep MachineOptions' own defaults; the range checks reject values before
    // the machine is built.
    MachineOptions o;
    bool unplugged = false;
    std::string profiles, keys;
    run->add_option("--root", runRoot, "The machine's root folder (created if needed)")->required();
    run->add_option("--percent", o.percent, "Starting charge in percent")->check(CLI::Range(0.0, 100.0));
    run->add_flag("--unplugged", unplugged, "Start without the power adapter");
    run->add_option("--adapter-watts", o.adapterWatts, "Adapter rating in W")->check(CLI::Range(1, 500));
    run->add_option("--adapter-description", o.adapterDescription, "The adapter's description text");
    run->add_option("--profiles", profiles, "USB-PD profiles as mVxmA,... (e.g. 5000x3000,20000x4700)");
    run->add_option("--temperature", o.temperature, "Battery temperature in °C")->check(CLI::Range(-40.0, 120.0));
    run->add_option("--load", o.systemLoad, "System load in W while awake")->check(CLI::Range(0.0, 300.0));
    run->add_option("--cycles", o.cycleCount, "Cycle count")->check(CLI::Range(0, 100000));
    run->add_option("--design-capacity", o.designCapacity, "Design capacity in mAh")->check(CLI::Range(100, 100000));
    run->add_option("--full-charge-capacity", o.fullChargeCapacity, "Full-charge capacity in mAh")->check(CLI::Range(100, 100000));
    run->add_option("--keys", keys, "SMC keys that exist, comma-separated (default: CHTE,CHIE,ACLC,AC-W,TB0T,TB1T,TB2T,BC1V,BC2V,BC3V,PSTR,PDTR)");
    run->add_option("--speed", o.speed, "Simulated seconds per real second")->check(CLI::Range(0.001, 10000.0));

    // ctl
    auto* ctl = app.add_subcommand("ctl", "Change or inspect a running machine");
    std::string ctlRoot;
    ctl->add_option("--root", ctlRoot, "The machine's root folder (default: $TARVONA_VMAC_ROOT)");
    ctl->require_subcommand(1);
    // Each ctl subcommand's callback fills `request` while parsing. `printState` names the answer
    // member that sendCtl prints, and it stays empty for commands whose answer is not printed.
    json::Json request;
    std::string printState;

    auto* plug = ctl->add_subcommand("plug", "Connect the power adapter");
    double watts = 0;
    std::string description, plugProfiles;
    plug->add_option("--watts", watts, "Adapter rating in W")->check(CLI::Range(1.0, 500.0));
    plug->add_option("--description", description, "The adapter's description text");
    plug->add_option("--profiles", plugProfiles, "USB-PD profiles as mVxmA,...");
    ctl->add_subcommand("unplug", "Disconnect the power adapter")->callback([&] { request = {{"op", "unplug"}}; });
    ctl->add_subcommand("sleep", "Put the machine to sleep (waits for every subscriber's acknowledgement, at most 5 s)")
        ->callback([&] { request = {{"op", "sleep"}}; });
    ctl->add_subcommand("wake", "Wake the machine")->callback([&] { request = {{"op", "wake"}}; });
    ctl->add_subcommand("state", "Print the machine as JSON")->callback([&] { request = {{"op", "state"}}; printState = "state"; });

    double value = 0;
    // Every setter shares the one `value`, which is fine because only one subcommand is parsed.
    // `field` is copied into the callback because the setter's parameters no longer exist when the
    // callback runs.
    auto setter = [&](const char* cmd, const char* field, const char* help) {
        auto* s = ctl->add_subcommand(cmd, help);
        s->add_option("value", value, "The new value")->required();
        s->callback([&, field] { request = {{"op", "set"}, {field, value}}; });
    };
    setter("set-percent", "percent", "Set the charge in percent");
    setter("set-temperature", "temperature", "Set the battery temperature in °C");
    setter("set-load", "load", "Set the system load in W");
    setter("set-speed", "speed", "Set the simulated seconds per real second");
    auto* gpuLoad = ctl->add_subcommand("set-gpu-load", "Fix the GPU's draw in W while awake, or auto (15 % of the system load)");
    std::string gpuWatts;
    // The check admits a number or the word "auto", so the std::stod call below cannot meet
    // non-numeric text.
    gpuLoad->add_option("watts", gpuWatts, "W, or auto")->required()->check(CLI::Number | CLI::IsMember({"auto"}));
    gpuLoad->callback([&] {
        request = gpuWatts == "auto" ? json::Json{{"op", "set-gpu-load"}, {"auto", true}}
                                     : json::Json{{"op", "set-gpu-load"}, {"watts", std::stod(gpuWatts)}};
    });

    auto* setLimit = ctl->add_subcommand("set-limit", "Hold the battery at a built-in limit (a charging policy)");
    // `limit` and `reason` are only defaults for the help text and request; `limit` is required on
    // the command line.
    int limit = 80;
    std::string reason = "optimizedCharging";
    setLimit->add_option("limit", limit, "Limit in percent")->required()->check(CLI::Range(1, 100));
    setLimit->add_option("--reason", reason, "The policy's reason text");
    setLimit->callback([&] { request = {{"op", "set-limit"}, {"limit", limit}, {"reason", reason}}; });
    ctl->add_subcommand("clear-limit", "Remove every built-in limit policy")->callback([&] { request = {{"op", "clear-limit"}}; });

    auto* failKey = ctl->add_subcommand("fail-key", "Make an SMC key's reads or writes fail");
    std::string key, what, codeText, resultText, hex;
    failKey->add_option("key", key, "The four-character key")->required();
    failKey->add_option("what", what, "read or write")->required()->check(CLI::IsMember({"read", "write"}));
    failKey->add_option("--code", codeText, "IOKit return code to fail with (hex, default e00002bc)");
    failKey->add_option("--result", resultText, "Controller result byte to fail with instead (hex)");
    auto* clearFailure = ctl->add_subcommand("clear-failure", "Let an SMC key work again");
    clearFailure->add_option("key", key, "The four-character key")->required();
    clearFailure->callback([&] { request = {{"op", "clear-failure"}, {"key", key}}; });
    auto* setKey = ctl->add_subcommand("set-key", "Set an SMC key's bytes directly (as the firmware would)");
    setKey->add_option("key", key, "The four-character key")->required();
    setKey->add_option("hex", hex, "The bytes in hex (as many as the key holds)")->required();
    setKey->callback([&] { request = {{"op", "set-key"}, {"key", key}, {"hex", hex}}; });

    // `mode` is shared by battery, powerui and profiler-hang, each validated against its own list.
    std::string mode;
    auto* battery = ctl->add_subcommand("battery", "Make the battery readable (ok), unreadable, or absent");
    battery->add_option("mode", mode)->required()->check(CLI::IsMember({"ok", "unreadable", "absent"}));
    battery->callback([&] { request = {{"op", "battery-mode"}, {"mode", mode}}; });
    auto* powerui = ctl->add_subcommand("powerui", "The built-in charge-limit client: ok, missing or failing");
    powerui->add_option("mode", mode)->required()->check(CLI::IsMember({"ok", "missing", "failing"}));
    powerui->callback([&] { request = {{"op", "powerui-mode"}, {"mode", mode}}; });

    std::string file;
    auto* bluetooth = ctl->add_subcommand("set-bluetooth", "Replace system_profiler's Bluetooth JSON with a file's");
    bluetooth->add_option("file", file)->required()->check(CLI::ExistingFile);
    auto* hid = ctl->add_subcommand("set-hid", "Replace the HID peripherals with a JSON array of {Product, BatteryPercent}");
    hid->add_option("file", file)->required()->check(CLI::ExistingFile);
    auto* hang = ctl->add_subcommand("profiler-hang", "Make system_profiler hang (on) or answer (off)");
    hang->add_option("mode", mode)->required()->check(CLI::IsMember({"on", "off"}));
    hang->callback([&] { request = {{"op", "profiler-hang"}, {"on", mode == "on"}}; });

    // The simulated process table (ProcessTable.h).
    auto* proc = ctl->add_subcommand("proc", "The simulated processes: list, start NAME, stop PID, load PID PERCENT");
    proc->require_subcommand(1);
    std::string procName;
    int procPid = 0;
    double procLoad = 0;
    proc->add_subcommand("list", "Print the process table as JSON")->callback([&] { request = {{"op", "proc-list"}}; printState = "processes"; });
    auto* procStart = proc->add_subcommand("start", "Start a stopped process by name, or a new application of that name");
    procStart->add_option("name", procName)->required();
    procStart->callback([&] { request = {{"op", "proc-start"}, {"name", procName}}; printState = "process"; });
    auto* procStop = proc->add_subcommand("stop", "Make a process exit");
    procStop->add_option("pid", procPid)->required();
    procStop->callback([&] { request = {{"op", "proc-stop"}, {"pid", procPid}}; });
    auto* procLoadCmd = proc->add_subcommand("load", "Set a process's CPU load in percent of one core (0 to 800)");
    procLoadCmd->add_option("pid", procPid)->required();
    procLoadCmd->add_option("percent", procLoad)->required()->check(CLI::Range(0.0, 800.0));
    procLoadCmd->callback([&] { request = {{"op", "proc-load"}, {"pid", procPid}, {"percent", procLoad}}; printState = "process"; });
    // The system model adds its own ctl commands, which write into the same `request`.
    SystemModel::addCommands(*ctl, request);
    auto* notifications = ctl->add_subcommand("notifications", "Print the notifications shown so far, one JSON object a line");

    try {
        // Subcommand callbacks run during this parse, so by its end `request` is set for every
        // command that has one.
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help is a success; every other parse error is a bad command line (2).
        return app.exit(e) == 0 ? 0 : 2;
    }

    if (run->parsed()) {
        // The adapter starts connected unless --unplugged is given.
        o.pluggedIn = !unplugged;
        if (!profiles.empty()) {
            auto p = parseProfiles(profiles);
            if (!p) {
                std::cerr << "tarvona-vmac: --profiles must look like 5000x3000,20000x4700\n";
                return 2;
            }
            o.profiles = *p;
        }
        if (!keys.empty()) {
            o.keys = splitList(keys);
            for (const auto& k : o.keys)
                if (k.size() != 4 || k == "#KEY") {
                    std::cerr << "tarvona-vmac: '" << k << "' is not a four-character SMC key\n";
                    return 2;
                }
        }
        // This compares the final values, defaults included. For example, a design capacity of
        // 5000 allows a full-charge capacity of up to 10000, and 10001 is refused.
        if (o.fullChargeCapacity > o.designCapacity * 2) {
            std::cerr << "tarvona-vmac: the full-charge capacity is implausibly above the design capacity\n";
            return 2;
        }
        return runMachine(runRoot, o);
    }

    std::filesystem::path root = ctlRoot;
    // Without --root, the environment must name the machine; otherwise the status is 2 before
    // anything is sent.
    if (root.empty()) {
        auto env = VirtualMac::rootFromEnvironment();
        if (!env) {
            std::cerr << "tarvona-vmac: give --root or set TARVONA_VMAC_ROOT\n";
            return 2;
        }
        root = *env;
    }
    if (notifications->parsed()) return printNotificationLog(root);
    if (plug->parsed()) {
        request = {{"op", "plug"}};
        // The watts option is range-checked to 1 to 500, so 0 means it was not given and the field
        // is left out. The same goes for an empty description.
        if (watts > 0) request["watts"] = watts;
        if (!description.empty()) request["description"] = description;
        if (!plugProfiles.empty()) {
            auto p = parseProfiles(plugProfiles);
            if (!p) {
                std::cerr << "tarvona-vmac: --profiles must look like 5000x3000,20000x4700\n";
                return 2;
            }
            json::Json list = json::Json::array();
            // Each profile is sent as a two-element array of [voltage in mV, current in mA].
            for (const auto& prof : *p) list.push_back({prof.voltage, prof.maxCurrent});
            request["profiles"] = list;
        }
    } else if (failKey->parsed()) {
        request = {{"op", "fail-key"}, {"key", key}, {"what", what}};
        // strtoll in base 16 also accepts leading whitespace, a sign and a "0x" prefix. Text left
        // over sets `*end` and is refused, and overflow sets errno.
        auto hexNumber = [](const std::string& s) -> std::optional<long long> {
            errno = 0;
            char* end = nullptr;
            const long long v = std::strtoll(s.c_str(), &end, 16);
            if (s.empty() || errno || *end) return std::nullopt;
            return v;
        };
        if (!codeText.empty()) {
            auto c = hexNumber(codeText);
            if (!c || *c < 0 || *c > 0xFFFFFFFFLL) { std::cerr << "tarvona-vmac: --code must be hex\n"; return 2; }
            // The code is kept as 32 bits and sent as a signed value. For example, e00002bc
            // (3758097084) becomes -536870212.
            request["code"] = static_cast<int32_t>(static_cast<uint32_t>(*c));
        }
        if (!resultText.empty()) {
            auto r = hexNumber(resultText);
            // A result byte must be 1 to 0xFF; zero is refused.
            if (!r || *r < 1 || *r > 0xFF) { std::cerr << "tarvona-vmac: --result must be one hex byte\n"; return 2; }
            request["result"] = *r;
        }
    } else if (bluetooth->parsed() || hid->parsed()) {
        auto bytes = readFile(file);
        // An unopenable file is turned into a decode error with the message "unreadable", so both
        // failures are reported on the same path.
        auto doc = bytes ? json::parse(*bytes) : std::unexpected(json::DecodeError{"unreadable"});
        if (!doc) {
            std::cerr << "tarvona-vmac: " << file << ": " << doc.error().message << "\n";
            return 2;
        }
        // The Bluetooth file travels whole as "document", and the HID file as "devices".
        request = bluetooth->parsed() ? json::Json{{"op", "set-bluetooth"}, {"document", *doc}}
                                      : json::Json{{"op", "set-hid"}, {"devices", *doc}};
    }
    // Every remaining ctl command, including those handled by SystemModel, reaches the machine
    // through this one call.
    return sendCtl(root, request, printState);
}
