/*
 * Builds status-bar lines from a GlanceInput made of the widget snapshot and the daemon's status
 * or the reason it has none. printStatusLine asks the helper client once and prints one line.
 * followStatusLine runs a loop in which a DesktopFeed calls back on each change. The callback
 * prints a line only when it differs from the last one printed, and the loop ends when output
 * fails or on SIGTERM, SIGINT or SIGHUP.
 */
#include "glance/StatusLine.h"

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "Platform/RunLoop.h"
#include "glance/DesktopFeed.h"

namespace tarvona::desktop {

namespace {

// False when the reader has gone (the bar restarted or quit).
bool emit(const std::string& line)
{
    // The flush makes a reader that has gone show up as a failure now, rather than when the buffer
    // later fills.
    return std::fprintf(stdout, "%s\n", line.c_str()) >= 0 && std::fflush(stdout) == 0;
}

} // namespace

int printStatusLine(const Folders& folders, Wording wording, HelperClient& client, BarFormat format)
{
    GlanceInput in;
    in.now = Date::now();
    in.wording = wording;
    in.snapshot = WidgetSnapshot::load(WidgetSnapshot::fileURL(folders));
    if (auto status = client.status()) {
        in.daemon = {Daemon::Kind::following, {}};
        in.status = std::move(*status);
    } else {
        // A failed status call becomes the Daemon state the line reports, so the bar shows it
        // instead of going blank.
        in.daemon = DesktopFeed::daemonFrom(status.error());
    }
    return emit(barLine(glance(in), format)) ? 0 : 1;
}

int followStatusLine(const Folders& folders, Wording wording, BarFormat format)
{
    // Blocked before the loop exists, so none of these signals can end the process through its
    // default action before the loop's handlers are in place.
    RunLoop::blockSignals({SIGTERM, SIGINT, SIGHUP});
    // With SIGPIPE ignored, writing to a closed bar makes emit() return false, so the loop exits
    // with 0 instead of the process being killed.
    std::signal(SIGPIPE, SIG_IGN);
    auto created = RunLoop::create();
    if (!created) {
        std::fprintf(stderr, "tarvona: run loop unavailable: %s\n", created.error().c_str());
        return 1;
    }
    RunLoop& loop = **created;
    std::vector<RunLoop::Source> signals;
    for (int signo : {SIGTERM, SIGINT, SIGHUP}) signals.push_back(loop.onSignal(signo, [&loop] { loop.exit(0); }));

    std::string last;
    // Stays null until the feed is built, so a callback made during DesktopFeed's construction
    // does nothing.
    DesktopFeed* feedPtr = nullptr;
    auto changed = [&] {
        if (!feedPtr) return;
        GlanceInput in = feedPtr->input();
        // Until the daemon has answered or said no, the snapshot alone would be a guess.
        if (in.daemon.kind == Daemon::Kind::connecting) return;
        const std::string line = barLine(glance(in), format);
        if (line == last) return;
        last = line;
        if (!emit(line)) loop.exit(0); // nobody reads any more
    };
    DesktopFeed feed(loop, folders, wording, changed);
    feedPtr = &feed;
    feed.start();
    // Prints the first line at once if the daemon's state is already known; otherwise the feed's
    // later callbacks print it.
    changed();
    return loop.run();
}

} // namespace tarvona::desktop
