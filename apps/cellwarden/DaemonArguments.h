// The daemon's command line. As a service it takes no arguments; by hand it answers --help and
// --version, and --restore puts the charge keys back to normal and exits (what the service
// manager runs after the daemon stopped, however it stopped). Anything else is a usage error.
// Pure; thread-safe.
#pragma once

#include <string>
#include <vector>

namespace tarvona {

struct DaemonArguments {
    enum class Mode { run, help, version, restore, usageError };
    Mode mode = Mode::run;
    std::string problem; // usageError: what was wrong

    [[nodiscard]] static DaemonArguments parse(const std::vector<std::string>& args);
    [[nodiscard]] static std::string usage();
};

inline DaemonArguments DaemonArguments::parse(const std::vector<std::string>& args)
{
    if (args.empty()) return {};
    if (args.size() > 1) return {Mode::usageError, "one option at most, not " + std::to_string(args.size())};
    const std::string& a = args[0];
    if (a == "--help" || a == "-h") return {Mode::help, {}};
    if (a == "--version") return {Mode::version, {}};
    if (a == "--restore") return {Mode::restore, {}};
    return {Mode::usageError, "unknown option '" + a + "'"};
}

inline std::string DaemonArguments::usage()
{
    return "Usage: cellwarden [--restore | --version | --help]\n"
           "\n"
           "The root charge-control daemon; the service manager starts it without options.\n"
           "\n"
           "  --restore   put the charger and the charge light back to normal and exit\n"
           "              (run after the daemon stopped, however it stopped)\n"
           "  --version   print the version and exit\n"
           "  --help      print this text and exit\n";
}

} // namespace tarvona
