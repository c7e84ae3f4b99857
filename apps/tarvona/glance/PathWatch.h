// PathWatch: tells when a file may have appeared or changed, through inotify, with no polling.
//
// It watches the file's folder for the file being created, moved in, written and closed, or
// having its attributes changed (a socket is bound, then opened to all), and the folder itself
// being removed. Folders on the way that do not exist yet are waited for the same way, from the
// deepest one that does. `changed` runs on the loop for every such event; it may run when
// nothing of interest changed (the caller reads again and compares). Loop thread only.
#pragma once

#include <filesystem>
#include <functional>

#include "Foundation/FileDescriptor.h"
#include "Platform/RunLoop.h"

namespace tarvona::desktop {

class PathWatch {
public:
    PathWatch(RunLoop& loop, std::filesystem::path file, std::function<void()> changed);
    PathWatch(const PathWatch&) = delete;
    PathWatch& operator=(const PathWatch&) = delete;
    // False when inotify is unavailable (no watch: the caller says so).
    [[nodiscard]] bool watching() const { return watch_ >= 0; }

private:
    void arm();
    void drain();

    std::filesystem::path file_;
    std::function<void()> changed_;
    UniqueFd fd_;
    RunLoop::Source source_;
    int watch_ = -1;
    std::filesystem::path watched_; // the folder watched now: the file's, or an ancestor
};

} // namespace tarvona::desktop
