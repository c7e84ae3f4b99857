// AppsCommand: `tarvona apps`, the applications using power now.
//
// On a terminal (and without --once or --json) the page is redrawn in place every interval,
// like `top`: the screen is switched to the alternate buffer with the keyboard in
// character-at-a-time mode, "q" or Ctrl-C ends it, a resize redraws at the new size, and the
// terminal is put back as it was on every way out (keys, SIGINT, SIGTERM, SIGHUP). Otherwise it
// samples twice one interval apart and prints the page (or `count` pages, one interval apart;
// with --json one document a line).
//
// The sampler reads ROOT/proc: the virtual Mac's root, or this machine's (TARVONA_LINUX_ROOT,
// default "/"), with the energy library's "Energy Model" group as its energy source.
// Runs on the calling thread; signals are taken through a signalfd while it runs.
#pragma once

#include <filesystem>
#include <optional>

namespace tarvona::live {

struct AppsOptions {
    bool once = false;
    bool json = false;
    double interval = 2;  // s
    int count = 0;        // pages to show; 0: until ended (live) or 1 (printed)
};

struct AppsMachine {
    std::filesystem::path root = "/";
    std::optional<std::filesystem::path> home; // the user's home inside the root, where known
    double speed = 1;                          // a sped-up virtual Mac's simulated seconds per second
};

// The exit status.
[[nodiscard]] int runApps(const AppsOptions& options, const AppsMachine& machine);

} // namespace tarvona::live
