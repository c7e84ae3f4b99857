// `tarvona-widget show` drawn under Xvfb: the widget appears, follows a new snapshot, and a
// click on a control opens its link (the virtual Mac records it); without a display it says so
// and exits 2. Skipped, with the reason, where Xvfb cannot be started.
#include <gtest/gtest.h>

#include <cairo.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "Platform/Folders.h"
#include "Platform/ProcessRunner.h"
#include "Platform/sim/SimUrlOpener.h"
#include "TarvonaShared/WidgetSnapshot.h"
#include "TarvonaWidget/ControlStrip.h"
#include "TarvonaWidget/WidgetViews.h"
#include "support/Skip.h"
#include "support/TempFolder.h"

extern char** environ;

using namespace tarvona;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const fs::path kBin = TARVONA_BIN_DIR;

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

pid_t spawn(std::vector<std::string> argv, const std::vector<std::string>& env, const fs::path& log, int displayFd = -1)
{
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> e = env;
    for (auto& v : e) envp.push_back(v.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (displayFd >= 0) posix_spawn_file_actions_adddup2(&fa, displayFd, 3);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

void stop(pid_t pid)
{
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    if (!waitFor([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }, 5s)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

// The window called "Tarvona" among the root's children.
xcb_window_t findWindow(xcb_connection_t* c, xcb_window_t root)
{
    std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr), &std::free);
    if (!tree) return 0;
    const xcb_window_t* kids = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> name(
            xcb_get_property_reply(c, xcb_get_property(c, 0, kids[i], XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 64), nullptr), &std::free);
        if (name && std::string(static_cast<const char*>(xcb_get_property_value(name.get())),
                                static_cast<size_t>(xcb_get_property_value_length(name.get()))) == "Tarvona")
            return kids[i];
    }
    return 0;
}

// The window's pixels (24-bit, as X keeps them), saved as a PNG too when `file` is given.
std::vector<uint32_t> capture(xcb_connection_t* c, xcb_window_t w, int width, int height, const fs::path& file = {})
{
    std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> img(
        xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0, uint16_t(width), uint16_t(height), ~0u), nullptr),
        &std::free);
    if (!img) return {};
    const auto* data = reinterpret_cast<const uint32_t*>(xcb_get_image_data(img.get()));
    std::vector<uint32_t> px(data, data + static_cast<size_t>(width) * height);
    if (!file.empty()) {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
        unsigned char* dst = cairo_image_surface_get_data(s);
        for (int y = 0; y < height; ++y)
            std::memcpy(dst + y * cairo_image_surface_get_stride(s), &px[static_cast<size_t>(y) * width], static_cast<size_t>(width) * 4);
        cairo_surface_mark_dirty(s);
        cairo_surface_write_to_png(s, file.c_str());
        cairo_surface_destroy(s);
    }
    return px;
}

} // namespace

TEST(LiveWindow, DrawsTheWidgetFollowsTheSnapshotAndRunsAClickedControl)
{
    if (!fs::exists("/usr/bin/Xvfb")) TARVONA_SKIP_BECAUSE("Xvfb is not installed (scripts/setup installs it)");
    const tarvona::testing::TempFolder dir;
    // Xvfb picks a free display and says which.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t xvfb = spawn({"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", "800x600x24", "-nolisten", "tcp"}, {"PATH=/usr/bin:/bin"},
                             dir / "xvfb.log", fds[1]);
    ::close(fds[1]);
    std::string number;
    for (char ch; ::read(fds[0], &ch, 1) == 1 && ch != '\n';) number += ch;
    ::close(fds[0]);
    if (xvfb <= 0 || number.empty()) {
        stop(xvfb);
        TARVONA_SKIP_BECAUSE("Xvfb did not start on this machine (see " + (dir / "xvfb.log").string() + ")");
    }
    const std::string display = ":" + number;

    // A virtual Mac's folders, with a snapshot at 72 %.
    const fs::path root = dir / "mac";
    const Folders folders = Folders::virtualMac(root);
    WidgetSnapshot snap = WidgetSnapshot::sample(Date::now());
    snap.limit = 80;
    ASSERT_TRUE(snap.save(WidgetSnapshot::fileURL(folders)));
    const fs::path out = std::getenv("TARVONA_TOUR_OUT") && *std::getenv("TARVONA_TOUR_OUT") ? fs::path(std::getenv("TARVONA_TOUR_OUT"))
                                                                                          : dir / "shots";
    fs::create_directories(out);

    const pid_t widget = spawn({(kBin / "tarvona-widget").string(), "show", "--family", "medium"},
                               {"PATH=/usr/bin:/bin", "DISPLAY=" + display, "TARVONA_VMAC_ROOT=" + root.string(), "HOME=" + dir.path().string()},
                               dir / "widget.log");
    ASSERT_GT(widget, 0);
    int screen = 0;
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> conn(xcb_connect(display.c_str(), &screen), &xcb_disconnect);
    ASSERT_FALSE(xcb_connection_has_error(conn.get()));
    xcb_connection_t* c = conn.get();
    const xcb_window_t root0 = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_window_t window = 0;
    ASSERT_TRUE(waitFor([&] { return (window = findWindow(c, root0)) != 0; })) << "no window appeared";
    const widget::Size size = widget::liveWindowSize(widget::familySize(widget::Family::systemMedium));
    const int w = int(std::ceil(size.width)), h = int(std::ceil(size.height));

    // Drawn: the widget's tile and its buttons differ from the plain background.
    std::vector<uint32_t> first;
    ASSERT_TRUE(waitFor([&] {
        first = capture(c, window, w, h, out / "widget-window.png");
        return !first.empty() && std::count(first.begin(), first.end(), first.front()) < static_cast<long>(first.size() * 9 / 10);
    })) << "the window stayed blank";

    // A new snapshot is drawn without being asked.
    snap.percent = 31;
    snap.mode = WidgetSnapshot::Mode::onBattery;
    ASSERT_TRUE(snap.save(WidgetSnapshot::fileURL(folders)));
    EXPECT_TRUE(waitFor([&] { return capture(c, window, w, h) != first; })) << "the window did not follow the snapshot";
    capture(c, window, w, h, out / "widget-window-after.png");

    // A click on "Charge to 100%" opens its link.
    const auto strip = widget::controlStrip(widget::familySize(widget::Family::systemMedium), true);
    const auto& full = strip[1];
    xcb_button_press_event_t press{};
    press.response_type = XCB_BUTTON_PRESS;
    press.detail = 1;
    press.event = window;
    press.root = root0;
    press.event_x = int16_t(full.x + full.width / 2);
    press.event_y = int16_t(full.y + full.height / 2);
    press.same_screen = 1;
    xcb_send_event(c, 0, window, XCB_EVENT_MASK_BUTTON_PRESS, reinterpret_cast<const char*>(&press));
    xcb_flush(c);
    const fs::path opened = SimUrlOpener::logFile(root);
    EXPECT_TRUE(waitFor([&] {
        std::ifstream in(opened);
        std::string all((std::istreambuf_iterator<char>(in)), {});
        return all.find("tarvona://full") != std::string::npos;
    })) << "the click opened nothing; the widget said: " << [&] {
        std::ifstream in(dir / "widget.log");
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }();

    stop(widget);
    conn.reset();
    stop(xvfb);
    std::printf("widget window screenshots: %s\n", out.c_str());
}

TEST(LiveWindow, WithoutADisplayItSaysSoAndExitsTwo)
{
    const tarvona::testing::TempFolder dir;
    for (const std::string display : {"", ":4093"}) {
        std::vector<std::string> env = {"PATH=/usr/bin:/bin", "TARVONA_VMAC_ROOT=" + (dir / "mac").string()};
        if (!display.empty()) env.push_back("DISPLAY=" + display);
        const pid_t pid = spawn({(kBin / "tarvona-widget").string(), "show"}, env, dir / "err.log");
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "DISPLAY=" << display;
    }
    std::ifstream in(dir / "err.log");
    std::string all((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(all.find("no display can be reached (DISPLAY is not set)"), std::string::npos) << all;
    EXPECT_NE(all.find("cannot open :4093"), std::string::npos) << all;
}
