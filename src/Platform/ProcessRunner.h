// ProcessRunner: runs a program by path, without a shell, and collects what it prints.
//
// Used for the system tools the product calls (pmset, system_profiler, their Linux
// stand-ins). Arguments go straight to execve, so nothing in them is interpreted. The child
// gets /dev/null as standard input (and as standard error unless asked to keep it); standard
// output is captured up to a size bound; on time-out
// the child is killed with SIGKILL and always reaped, so no zombie is left behind. The child
// starts with no signal blocked and every signal at its default action, whatever the caller
// blocks or ignores.
//
// `spawn` is that start on its own, for callers that do not wait for the child (the tray's
// spawner, the URL opener's hand-over): they reap what they start.
// Thread-safe: no shared state (a caller must not also reap arbitrary children with wait(-1)).
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace tarvona {

// How a child starts: what its standard streams are, and how its program is found.
struct SpawnOptions {
    bool inputFromNull = true; // false: it shares ours
    int output = -1;           // a descriptor that becomes its standard output; -1: it shares ours
    bool errorToNull = true;   // false: it shares ours
    bool searchPath = false;   // a name without a slash is looked up on PATH (else: a path)
};

struct ProcessResult {
    // Exit status when the program exited normally; absent when killed by a signal or not run.
    std::optional<int> exitStatus;
    std::optional<int> signal;
    bool timedOut = false;
    bool launched = false;     // false: the program could not be started (see error)
    std::string output;        // standard output, possibly cut at the bound or by the time-out
    std::string error;         // why it could not be started
    [[nodiscard]] bool succeeded() const { return exitStatus && *exitStatus == 0; }
};

struct ProcessRunner {
    // Runs `path` with `args` (argv[1...]); waits at most `timeout`.
    [[nodiscard]] static ProcessResult run(const std::string& path, const std::vector<std::string>& args,
                                           std::chrono::milliseconds timeout,
                                           size_t maxOutputBytes = 4 << 20,
                                           bool keepStandardError = false);

    // Starts `path` with `args` and returns its pid without waiting; the caller reaps it. The
    // error is why it could not start (strerror of posix_spawn's result).
    [[nodiscard]] static std::expected<pid_t, std::string> spawn(const std::string& path, const std::vector<std::string>& args,
                                                                 const SpawnOptions& options = {});
};

} // namespace tarvona
