/*
 * Keeps the glance input current from two sources, both handled on the run loop: the daemon's
 * pushed status stream and the widget snapshot file, each watched by a PathWatch. `follow` opens
 * the stream, and its callbacks post onto the loop and are dropped once `alive_` is false;
 * `followed` and `ended` update `daemon_` and `status_` and call `changed_` only when something
 * differs. Reconnection runs through `attempt`, which `socketChanged`, `retry` and a long-lived
 * connection's end each start with a different number of tries.
 */
#include "glance/DesktopFeed.h"

#include <array>

namespace tarvona::desktop {

namespace {

// After the socket changed: tries at these delays (s) from the change, then waits again.
constexpr std::array<double, 5> kAttempts{0, 0.1, 0.3, 0.7, 1.5};
// A connection that lasted this long earns one immediate reconnection when it ends.
constexpr double kSteady = 2;

} // namespace

DesktopFeed::DesktopFeed(RunLoop& loop, const Folders& folders, Wording wording, std::function<void()> changed)
    : loop_(loop), folders_(folders), wording_(wording), changed_(std::move(changed)), client_(HelperClient::socketPath(folders))
{
}

// The flag is cleared first, so callbacks already posted to the loop do nothing once the feed is
// gone; the lambdas hold their own share of the flag, so it outlives the feed.
DesktopFeed::~DesktopFeed()
{
    *alive_ = false;
    following_.reset();
}

// A refusal of the follow message as "unknown message" reads as a daemon too old to push changes;
// any other refusal is `refused`. Errors whose text names a missing socket, a refused, closed or
// reset connection read as not running; everything else is unreachable.
Daemon DesktopFeed::daemonFrom(const HelperClient::ClientError& e)
{
    using Kind = HelperClient::ClientError::Kind;
    if (e.kind == Kind::notInstalled && e.programRefused) {
        // A daemon that does not know the message to follow refuses it as unknown.
        if (e.payload == "unknown message") return {Daemon::Kind::tooOld, e.payload};
        return {Daemon::Kind::refused, e.payload};
    }
    if (e.kind == Kind::notInstalled) {
        const std::string& why = e.payload;
        if (why.find("No such file or directory") != std::string::npos || why.find("Connection refused") != std::string::npos ||
            why.find("connection closed by the helper") != std::string::npos || why.find("Connection reset") != std::string::npos)
            return {Daemon::Kind::notRunning, why};
        return {Daemon::Kind::unreachable, why};
    }
    return {Daemon::Kind::unreachable, e.description()};
}

void DesktopFeed::start()
{
    // Watches first, so nothing that happens while we connect goes unnoticed.
    socketWatch_ = std::make_unique<PathWatch>(loop_, HelperClient::socketPath(folders_), [this] { socketChanged(); });
    snapshotWatch_ = std::make_unique<PathWatch>(loop_, WidgetSnapshot::fileURL(folders_), [this] { readSnapshot(); });
    readSnapshot();
    follow();
}

// While the stream is up this does nothing; otherwise it makes a single try with no follow-up
// tries.
void DesktopFeed::retry()
{
    if (following_ && daemon_.kind == Daemon::Kind::following) return;
    attempt(1);
}

GlanceInput DesktopFeed::input() const
{
    GlanceInput in;
    in.daemon = daemon_;
    in.status = status_;
    in.snapshot = snapshot_;
    in.now = Date::now();
    in.wording = wording_;
    return in;
}

void DesktopFeed::follow()
{
    // The old stream is dropped before a new one opens, so at most one is live.
    following_.reset();
    auto alive = alive_;
    auto f = client_.follow(
        [this, alive](HelperStatus s) {
            loop_.post([this, alive, s = std::move(s)]() mutable {
                if (*alive) followed(std::move(s));
            });
        },
        [this, alive](HelperClient::ClientError e) {
            loop_.post([this, alive, e = std::move(e)] {
                if (*alive) ended(e);
            });
        });
    // When the stream cannot even start, the failure is handled at once on this call, not posted.
    if (!f) {
        ended(f.error());
        return;
    }
    following_ = std::move(*f);
    // The start time decides in `ended` whether the connection counted as steady.
    followedSince_ = loop_.monotonicNow();
}

void DesktopFeed::followed(HelperStatus status)
{
    // Any push cancels a pending retry, since the daemon is answering.
    retryTimer_.reset();
    // An identical status pushed again while already following does not call `changed_`.
    const bool same = daemon_.kind == Daemon::Kind::following && status_ == status;
    daemon_ = {Daemon::Kind::following, {}};
    status_ = std::move(status);
    if (!same && changed_) changed_();
}

void DesktopFeed::ended(const HelperClient::ClientError& error)
{
    const bool wasFollowing = daemon_.kind == Daemon::Kind::following;
    following_.reset();
    const Daemon now = daemonFrom(error);
    // Losing a status counts as a change even when the daemon's state reads the same as before.
    const bool different = daemon_ != now || status_.has_value();
    daemon_ = now;
    status_.reset();
    if (different && changed_) changed_();
    // A daemon that was there a while ago may be back at once (systemd keeps its socket).
    if (wasFollowing && loop_.monotonicNow() - followedSince_ >= kSteady) attempt(1);
}

void DesktopFeed::socketChanged()
{
    // Socket events while following are ignored.
    if (daemon_.kind == Daemon::Kind::following) return;
    attempt(static_cast<int>(kAttempts.size()));
}

// Tries now and, on failure, schedules the next try with one fewer left. From `socketChanged`
// (left 5): next is 1, 2, 3, 4, giving waits of 0.1, 0.2, 0.4 and 0.8 s; at left 1 no timer is
// set.
void DesktopFeed::attempt(int left)
{
    retryTimer_.reset();
    follow();
    // `following_` is set only when `follow` opened a stream.
    if (following_ || left <= 1) return;
    const size_t next = kAttempts.size() - static_cast<size_t>(left) + 1;
    const double delay = next < kAttempts.size() ? kAttempts[next] - kAttempts[next - 1] : 0.5;
    retryTimer_ = loop_.after(delay, 0.02, [this, left] { attempt(left - 1); });
}

void DesktopFeed::readSnapshot()
{
    auto next = WidgetSnapshot::load(WidgetSnapshot::fileURL(folders_));
    // An unchanged snapshot does not call `changed_`.
    if (next == snapshot_) return;
    snapshot_ = std::move(next);
    if (changed_) changed_();
}

} // namespace tarvona::desktop
