// DesktopFeed: keeps the battery's glance input current for the tray and `status --follow`,
// without polling: the daemon pushes its status on every change (HelperClient::follow), and the
// widget snapshot is read again when inotify says it was replaced.
//
// When the daemon is missing or ends the connection, the feed waits for its socket to appear
// or change (inotify) and then connects, trying a few times over about two seconds, since a
// socket is bound a moment before it listens. A daemon that went away is asked again at once,
// once (a restarted systemd service keeps its socket). `retry` asks again now, for a user who
// pressed "Try again". `changed` runs on the loop after every change of input.
// Loop thread only; the client's callbacks are moved onto the loop.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "ChargeControl/HelperClient.h"
#include "Platform/Folders.h"
#include "Platform/RunLoop.h"
#include "Platform/Wording.h"
#include "glance/Glance.h"
#include "glance/PathWatch.h"

namespace tarvona::desktop {

class DesktopFeed {
public:
    // `wording`: the machine's, for what the glance says about a missing daemon.
    DesktopFeed(RunLoop& loop, const Folders& folders, Wording wording, std::function<void()> changed);
    ~DesktopFeed();
    DesktopFeed(const DesktopFeed&) = delete;
    DesktopFeed& operator=(const DesktopFeed&) = delete;

    void start();
    void retry();
    [[nodiscard]] GlanceInput input() const;
    // For changes: the client of the same daemon.
    [[nodiscard]] HelperClient& client() { return client_; }

    // How a failure of the daemon's client reads as the daemon's state.
    [[nodiscard]] static Daemon daemonFrom(const HelperClient::ClientError& error);

private:
    void follow();
    void followed(HelperStatus status);
    void ended(const HelperClient::ClientError& error);
    void socketChanged();
    void attempt(int left);
    void readSnapshot();

    RunLoop& loop_;
    Folders folders_;
    Wording wording_;
    std::function<void()> changed_;
    HelperClient client_;
    std::unique_ptr<HelperClient::Following> following_;
    Daemon daemon_;
    std::optional<HelperStatus> status_;
    std::optional<WidgetSnapshot> snapshot_;
    std::unique_ptr<PathWatch> socketWatch_, snapshotWatch_;
    RunLoop::Source retryTimer_;
    double followedSince_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tarvona::desktop
