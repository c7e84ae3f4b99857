// `tarvona export metrics [--textfile DIR]`: this machine's battery, charge control and history
// as Prometheus metrics (MetricsText.h), printed, or written atomically to DIR/tarvona.prom for
// node_exporter's textfile collector (the system timer tarvona-metrics.timer does that as root
// once a minute; docs/fleet.md).
//
// The figures: the battery as the machine reads it (virtual Mac or sysfs), the daemon's status
// (asked with a time limit; absent or refusing is a state of its own), and the history of the
// user it belongs to (UserHistory.h: the caller's own, or as root the console user's, read as
// that user), opened read-only. Nothing of the machine or the history is changed.
//
// Exit codes: 0 written (whatever was missing), exitcode::usage for a bad folder,
// exitcode::output when the file could not be written (the previous file is then left as it
// was). Problems reading the history are warnings on standard error.
//
// `registerMetricsCommand` adds `metrics` under the `export` command; after parsing, `run()`
// carries it out when it was chosen (absent otherwise). Main thread only.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace tarvona {

class Machine;

class MetricsCommand {
public:
    struct State;
    explicit MetricsCommand(std::unique_ptr<State> state);
    MetricsCommand(MetricsCommand&&) noexcept;
    ~MetricsCommand();
    [[nodiscard]] std::optional<int> run();

private:
    std::unique_ptr<State> state_;
};

[[nodiscard]] MetricsCommand registerMetricsCommand(CLI::App& app, Machine& machine);

namespace metrics {
// The file node_exporter reads in the textfile folder.
inline constexpr const char* textfileName = "tarvona.prom";
} // namespace metrics

} // namespace tarvona
