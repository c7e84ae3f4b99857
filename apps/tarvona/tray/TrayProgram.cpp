/*
 * Runs the tray process: opens the session bus, publishes a StatusNotifierItem and keeps its icon,
 * tooltip and menu in step with the daemon through a DesktopFeed, all on one RunLoop. Each feed
 * change calls refresh, which rebuilds the item's content (glance, pixmaps, own icon theme, menu)
 * and kicks the bus. Menu clicks are looked up in the latest menu's actions: configuration changes
 * go to the daemon through the feed's client, while the widget, quit-app and report actions run
 * child programs through the Spawner. Failures become a note line shown in the menu and printed to
 * stderr.
 */
#include "tray/TrayProgram.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include <systemd/sd-bus.h>

#include "ChargeControl/HelperConstants.h"
#include "Foundation/Calendar.h"
#include "Platform/RunLoop.h"
#include "Platform/linux/BusOnLoop.h"
#include "Platform/linux/LinuxNotifier.h"
#include "Platform/linux/SdBus.h"
#include "glance/DesktopFeed.h"
#include "tray/Spawn.h"
#include "tray/StatusNotifierItem.h"
#include "tray/TrayIcon.h"
#include "tray/TrayMenu.h"

namespace tarvona::desktop {

namespace {

void say(const std::string& line) { std::fprintf(stderr, "tarvona tray: %s\n", line.c_str()); }

// The icon theme folder of this tray: in the session's runtime folder, private to the user.
std::unique_ptr<IconFolder> iconFolder()
{
    // Only an absolute runtime path is used; otherwise there is no folder and the item falls back
    // to the themed name and pixmaps.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || *runtime != '/') return nullptr;
    const std::filesystem::path dir = std::filesystem::path(runtime) / "tarvona-tray" / "icons";
    std::error_code ec;
    // Taking an error_code keeps this from throwing; an existing folder is not an error.
    std::filesystem::create_directories(dir, ec);
    if (ec) return nullptr;
    return std::make_unique<IconFolder>(dir);
}

class Tray {
public:
    // feed_ is built from folders_, which is declared earlier and so is already set; its callback
    // runs refresh on every change.
    Tray(RunLoop& loop, Machine& machine, sd_bus* bus, BusOnLoop& served, const TrayOptions& options)
        : loop_(loop), folders_(machine.folders()), bus_(bus), served_(served), options_(options), calendar_(Calendar::current()),
          feed_(loop, folders_, machine.wording(), [this] { refresh(); }), spawner_(loop), opener_(machine.urlOpener())
    {
    }

    // Publishes first with the initial content, then starts the feed, so feed changes find item_
    // set instead of being dropped by refresh.
    std::expected<void, std::string> start()
    {
        StatusNotifierItem::Handlers h;
        h.activate = [this] { showWidget(); };
        h.clicked = [this](int32_t id) { clicked(id); };
        h.noWatcher = [] {
            say("no StatusNotifierWatcher on the session bus, so no panel here shows tray items. On GNOME, install and "
                "enable the AppIndicator extension (gnome-shell-extension-appindicator); on other desktops, add the "
                "panel's tray. Waiting for one to appear.");
        };
        h.registered = [this](const std::string&) {
            if (options_.verbose) say("registered with the panel's tray");
        };
        // content() runs here before item_ exists; it also fills menu_, so clicks match from the
        // first layout.
        auto item = StatusNotifierItem::publish(bus_, trayBusName(), std::move(h), content());
        if (!item) return std::unexpected(item.error());
        item_ = std::move(*item);
        feed_.start();
        served_.kick();
        return {};
    }

private:
    ItemContent content()
    {
        const GlanceInput in = feed_.input();
        const Glance g = glance(in);
        const IconLook look{g.look, g.percent, g.problem};
        // Pixmaps are redrawn only when the look changes: a new percent or look redraws, a new
        // headline alone does not.
        if (!pixmaps_ || look != drawnLook_) { // drawing costs more than everything else here
            pixmaps_ = iconPixmaps(look);
            drawnLook_ = look;
        }
        menu_ = trayMenu(in, g, calendar_, note_);
        ItemContent c;
        // A problem asks the host for attention.
        c.status = g.problem ? "NeedsAttention" : "Active";
        // The themed name is the fallback, replaced when our own drawing could be written.
        c.iconName = themedIconName(look);
        c.pixmaps = *pixmaps_;
        // Hosts prefer a name they can find to the pixmaps: give them our drawing by name.
        if (icons_ && icons_->show(look, *pixmaps_)) {
            c.iconName = ownIconName(look);
            c.iconThemePath = icons_->folder().string();
        }
        c.toolTipTitle = g.headline;
        c.toolTipText = g.detail;
        // menu_ keeps the same tree and ids the host was given, so clicked resolves against what
        // was shown.
        c.menu = menu_.root;
        return c;
    }

    void refresh()
    {
        // Before publishing there is nothing to update.
        if (!item_) return;
        item_->show(content());
        served_.kick();
        if (options_.verbose) say("now: " + glance(feed_.input()).headline);
    }

    void clicked(int32_t id)
    {
        // Ids without an action (headline, separators, ids from an older layout) are ignored.
        const auto it = menu_.actions.find(id);
        if (it == menu_.actions.end()) return;
        const TrayAction action = it->second;
        using Kind = TrayAction::Kind;
        switch (action.kind) {
        case Kind::retry: feed_.retry(); return;
        case Kind::showWidget: showWidget(); return;
        case Kind::openReport: openReport(); return;
        case Kind::quitApp: quitApp(action.app); return;
        // The remaining kinds (limit, boost, discharge) change the configuration.
        default: change(action); return;
        }
    }

    void change(const TrayAction& action)
    {
        const GlanceInput in = feed_.input();
        // With no status there is no configuration to change, so the click does nothing.
        if (!in.status) return;
        auto next = changedConfig(action, in.status->config, Date::now());
        if (!next) return;
        // The reply task holds its own copy of the flag and does nothing once it reads false.
        auto alive = alive_;
        feed_.client().apply(*next, [this, alive](std::expected<void, HelperClient::ClientError> r) {
            // Posting runs the note update and refresh on the loop, in order with the other
            // handlers.
            loop_.post([this, alive, r = std::move(r)] {
                if (!*alive) return;
                // Success clears any earlier note; failure keeps the daemon's reason.
                note_ = r ? std::string() : "Not changed: " + r.error().description();
                if (!r) say(note_);
                refresh(); // the daemon pushes the change itself; this shows or clears the note
            });
        });
    }

    void showWidget()
    {
        // Exit status 2 from the widget means it found no display; a spawn that fails at once gets
        // its own note.
        if (!spawner_.spawn(siblingProgram("tarvona-widget"), {"show"}, [this](std::optional<int> status) {
                if (status && *status == 2) noteAndShow("The widget window needs a display (X11 or XWayland)");
            }))
            noteAndShow("tarvona-widget could not be started");
    }

    void quitApp(const std::string& app)
    {
        // Runs this same program's quit-app command; "--" keeps an app name that starts with a
        // dash from being read as an option, and success clears the note.
        spawner_.spawn("/proc/self/exe", {"act", "quit-app", "--yes", "--", app}, [this, app](std::optional<int> status) {
            noteAndShow(status && *status == 0 ? std::string() : app + " was not asked to quit (see `tarvona act quit-app`)");
        });
    }

    void openReport()
    {
        // The report is written into the user's product folder and then opened from there.
        const auto file = folders_.userProduct / "report.html";
        spawner_.spawn("/proc/self/exe", {"report", "--html", file.string()}, [this, file](std::optional<int> status) {
            // A missing or non-zero status means no report was written, so nothing is opened.
            if (!status || *status != 0) return noteAndShow("The report could not be written (try `tarvona report`)");
            // Handed over, not waited for: the browser may keep its opener for as long as it runs.
            if (auto opened = opener_->handOver("file://" + file.string()); !opened)
                noteAndShow(std::string(UrlOpener::description(opened.error())) + " Open " + file.string() + " yourself.");
        });
    }

    // An empty note clears the line without printing anything.
    void noteAndShow(std::string note)
    {
        note_ = std::move(note);
        if (!note_.empty()) say(note_);
        refresh();
    }

    RunLoop& loop_;
    const Folders& folders_;
    sd_bus* bus_;
    BusOnLoop& served_;
    TrayOptions options_;
    Calendar calendar_;
    DesktopFeed feed_;
    Spawner spawner_;
    std::unique_ptr<UrlOpener> opener_;
    std::unique_ptr<StatusNotifierItem> item_;
    TrayMenu menu_;
    std::string note_;
    std::optional<std::vector<IconPixmap>> pixmaps_;
    IconLook drawnLook_;
    // Null when no folder could be made; content then keeps the themed name.
    std::unique_ptr<IconFolder> icons_ = iconFolder();
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace

std::string trayBusName()
{
    // Keeps everything before the last dot: "a.b.helper" gives "a.b.Tray"; with no dot, rfind's
    // npos keeps the whole name.
    std::string_view service = HelperConstants::machService; // "<prefix>.helper"
    const auto dot = service.rfind('.');
    return std::string(service.substr(0, dot)) + ".Tray";
}

int runTray(Machine& machine, const TrayOptions& options)
{
    // Blocked before anything else so these signals reach the loop's signal sources below; SIGPIPE
    // is ignored so a write to a closed pipe returns an error instead of ending the process.
    RunLoop::blockSignals({SIGTERM, SIGINT, SIGHUP});
    std::signal(SIGPIPE, SIG_IGN);
    auto created = RunLoop::create();
    if (!created) {
        say("run loop unavailable: " + created.error());
        return 1;
    }
    RunLoop& loop = **created;

    const char* dbus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string address = LinuxNotifier::sessionBusAddress(dbus ? dbus : "", runtime ? runtime : "");
    if (address.empty()) {
        say("no session bus (neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set): start it in your desktop session");
        return 1;
    }
    // Flushed when it closes: the item's last signals still reach the panel.
    auto bus = openFlushingBus(BusKind::session, address, "tarvona-tray");
    if (!bus) {
        say(std::string("cannot reach the session bus: ") + std::strerror(-bus.error()));
        return 1;
    }
    sd_bus* raw = bus->get();
    int status = 0;
    // Losing the bus ends the run with 1, and status then wins over the loop's code.
    BusOnLoop served(loop, raw, [&loop, &status] {
        say("the session bus went away");
        status = 1;
        loop.exit(1);
    });

    std::vector<RunLoop::Source> signals;
    // The sources are kept in the vector so they stay registered while the loop runs; each signal
    // ends the run with 0.
    for (int signo : {SIGTERM, SIGINT, SIGHUP}) signals.push_back(loop.onSignal(signo, [&loop] { loop.exit(0); }));

    // Declared after bus and served, so the tray is destroyed before them.
    Tray tray(loop, machine, raw, served, options);
    if (auto started = tray.start(); !started) {
        say(started.error());
        // Another tray already shows this user's battery: that is not a failure.
        return started.error().starts_with("another tarvona tray") ? 0 : 1;
    }
    const int code = loop.run();
    // A lost bus reports 1 even if the loop returned something else.
    return status ? status : code;
}

} // namespace tarvona::desktop
