// The daemon's command line. As a service it takes no arguments; by hand it answers --help and
// --version, and --restore puts charging back to normal and exits (what the service manager
// runs after the daemon stopped, however it stopped); --restore --thresholds also puts back the
// charge thresholds as they were before the daemon first changed them (what the package's
// removal runs). Anything else is a usage error. Pure; thread-safe.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace tarvona {

struct DaemonArguments {
    enum class Mode { run, help, version, restore, usageError };
    Mode mode = Mode::run;
    bool thresholds = false; // restore: the charge thresholds too
    std::string problem;     // usageError: what was wrong

    [[nodiscard]] static DaemonArguments parse(const std::vector<std::string>& args);
    [[nodiscard]] static std::string usage();
};

inline DaemonArguments DaemonArguments::parse(const std::vector<std::string>& args)
{
    if (args.empty()) return {};
    for (const auto& a : args)
        if (a != "--help" && a != "-h" && a != "--version" && a != "--restore" && a != "--thresholds")
            return {Mode::usageError, false, "unknown option '" + a + "'"};
    const bool restore = std::find(args.begin(), args.end(), "--restore") != args.end();
    const bool thresholds = std::find(args.begin(), args.end(), "--thresholds") != args.end();
    if (restore && thresholds && args.size() == 2) return {Mode::restore, true, {}};
    if (args.size() > 1) return {Mode::usageError, false, "one option at most, or --restore --thresholds"};
    const std::string& a = args[0];
    if (a == "--help" || a == "-h") return {Mode::help, false, {}};
    if (a == "--version") return {Mode::version, false, {}};
    if (a == "--restore") return {Mode::restore, false, {}};
    return {Mode::usageError, false, "--thresholds goes with --restore"};
}

inline std::string DaemonArguments::usage()
{
    return "Usage: cellwarden [--restore [--thresholds] | --version | --help]\n"
           "\n"
           "The root charge-control daemon; the service manager starts it without options.\n"
           "\n"
           "  --restore   put charging and the charge light back to normal and exit\n"
           "              (run after the daemon stopped, however it stopped)\n"
           "  --thresholds\n"
           "              with --restore: also put the battery's charge thresholds back as\n"
           "              they were before cellwarden first changed them (run on removal)\n"
           "  --version   print the version and exit\n"
           "  --help      print this text and exit\n";
}

} // namespace tarvona
