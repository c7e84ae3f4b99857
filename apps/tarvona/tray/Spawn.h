// Spawn: starts a program without waiting for it, and hears of its end on the loop (a pidfd
// becomes readable), so the tray stays responsive while a report is written or an app quits.
// No shell: arguments go straight to the program (started by ProcessRunner::spawn, so with no
// signal blocked or ignored, and with our standard streams).
// Loop thread only; children still running when the Spawner goes are left to run (and to
// init to reap).
#pragma once

#include <filesystem>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/FileDescriptor.h"
#include "Platform/RunLoop.h"

namespace tarvona::desktop {

class Spawner {
public:
    explicit Spawner(RunLoop& loop) : loop_(loop) {}
    // `done` gets the exit status (absent when killed by a signal). False when it could not start.
    bool spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
               std::function<void(std::optional<int> status)> done = {});

private:
    struct Child {
        pid_t pid = -1;
        UniqueFd pidfd;
        RunLoop::Source source;
        std::function<void(std::optional<int>)> done;
    };
    RunLoop& loop_;
    std::list<Child> children_;
};

// A program of ours: beside this executable when it is there (a build tree, an install),
// else by name on PATH.
[[nodiscard]] std::filesystem::path siblingProgram(const std::string& name);

} // namespace tarvona::desktop
