// The tray and the status bar module in a real panel: a headless sway with waybar's tray and a
// custom module, on a private session bus, run as an ordinary user (sway refuses root), against
// a virtual Mac and its daemon. Screenshots with grim show the icon and the module's text, and
// their change when the machine's battery does; menu items are chosen with the dbusmenu events
// a host sends, and the daemon's configuration is checked after each. Skipped, with the reason,
// where sway, waybar or grim cannot be started.
#include <gtest/gtest.h>

#include <cairo.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "Foundation/Json.h"
#include "Platform/ProcessRunner.h"
#include "Platform/linux/SdBus.h"
#include "Platform/sim/VirtualMacProcess.h"
#include "support/Skip.h"
#include "support/TempFolder.h"

extern char** environ;

using namespace tarvona;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const fs::path kBin = TARVONA_BIN_DIR;
constexpr const char* kTestUser = "tarvona-panel-test";

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

// Who runs the desktop: this user when it is not root, else a system user made for the test.
struct DesktopUser {
    uid_t uid = 0;
    gid_t gid = 0;
    bool switchTo = false;
    std::string problem;
};

DesktopUser desktopUser()
{
    DesktopUser u;
    if (::geteuid() != 0) {
        u.uid = ::geteuid();
        u.gid = ::getegid();
        return u;
    }
    if (!::getpwnam(kTestUser)) {
        const auto r = ProcessRunner::run("/usr/sbin/useradd", {"--system", "--no-create-home", "--shell", "/usr/sbin/nologin", kTestUser},
                                          10s);
        if (!::getpwnam(kTestUser)) {
            u.problem = "cannot make the ordinary user sway needs (useradd: " + r.error + ")";
            return u;
        }
    }
    const passwd* pw = ::getpwnam(kTestUser);
    u.uid = pw->pw_uid;
    u.gid = pw->pw_gid;
    u.switchTo = true;
    return u;
}

// A program run as the desktop's user with exactly `env`; stopped (SIGTERM, then reaped) at the end.
class Proc {
public:
    Proc(const DesktopUser& user, const std::vector<std::string>& env, std::vector<std::string> argv, const fs::path& log)
    {
        std::vector<std::string> full;
        if (user.switchTo)
            full = {"/usr/bin/setpriv", "--reuid", std::to_string(user.uid), "--regid", std::to_string(user.gid), "--clear-groups"};
        full.push_back("/usr/bin/env");
        full.push_back("-i");
        for (const auto& e : env) full.push_back(e);
        for (auto& a : argv) full.push_back(std::move(a));
        std::vector<char*> args;
        for (auto& a : full) args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        if (posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Proc() { stop(); }
    void stop()
    {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        if (!waitFor([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, 5s)) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }
    // Reaps it once it has ended.
    [[nodiscard]] bool running()
    {
        if (pid_ <= 0) return false;
        if (::waitpid(pid_, nullptr, WNOHANG) != pid_) return true;
        pid_ = -1;
        return false;
    }

private:
    pid_t pid_ = -1;
};

struct Image {
    int width = 0, height = 0;
    std::vector<uint32_t> px; // ARGB
    [[nodiscard]] uint32_t at(int x, int y) const { return px[static_cast<size_t>(y) * width + x]; }
};

std::optional<Image> loadPng(const fs::path& file)
{
    cairo_surface_t* s = cairo_image_surface_create_from_png(file.c_str());
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return std::nullopt;
    }
    Image img{cairo_image_surface_get_width(s), cairo_image_surface_get_height(s), {}};
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) img.px.push_back(reinterpret_cast<const uint32_t*>(data + y * stride)[x]);
    cairo_surface_destroy(s);
    return img;
}

// Pixels in the rectangle close to the colour.
int near(const Image& img, int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b)
{
    int n = 0;
    for (int y = std::max(0, y0); y < std::min(img.height, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(img.width, x1); ++x) {
            const uint32_t p = img.at(x, y);
            if (std::abs(int((p >> 16) & 0xff) - r) < 40 && std::abs(int((p >> 8) & 0xff) - g) < 40 && std::abs(int(p & 0xff) - b) < 40)
                ++n;
        }
    return n;
}

// What the pixels of a rectangle are, to tell whether it changed.
std::vector<uint32_t> region(const Image& img, int x0, int y0, int x1, int y1)
{
    std::vector<uint32_t> out;
    for (int y = y0; y < std::min(img.height, y1); ++y)
        for (int x = x0; x < std::min(img.width, x1); ++x) out.push_back(img.at(x, y));
    return out;
}

} // namespace

TEST(Panel, TheTrayAndTheModuleShowTheBatteryAndTheMenuChangesTheDaemonsSettings)
{
    for (const char* tool : {"/usr/bin/sway", "/usr/bin/waybar", "/usr/bin/grim", "/usr/bin/setpriv"})
        if (!fs::exists(tool)) TARVONA_SKIP_BECAUSE(std::string(tool) + " is not installed (scripts/setup installs it)");
    if (::geteuid() != 0) TARVONA_SKIP_BECAUSE("needs root: cellwarden runs as root, the desktop as an ordinary user made here");
    const DesktopUser user = desktopUser();
    if (!user.problem.empty()) TARVONA_SKIP_BECAUSE(user.problem);

    auto machine = VirtualMacProcess::start(kBin / "tarvona-vmac");
    ASSERT_TRUE(machine) << machine.error();
    const fs::path root = machine->root();
    fs::permissions(root, fs::perms(0755));
    const tarvona::testing::TempFolder temp;
    const fs::path dir = temp.path();
    fs::permissions(dir, fs::perms(0755));
    const fs::path runtime = dir / "runtime", home = dir / "home";
    fs::create_directories(runtime);
    fs::create_directories(home);
    ::chown(runtime.c_str(), user.uid, user.gid);
    ::chown(home.c_str(), user.uid, user.gid);
    fs::permissions(runtime, fs::perms(0700));
    // grim runs as the desktop's user, so it writes here; the tour's folder may be root's alone
    // (0700 from mktemp), and gets copies when the test ends, however it ends.
    const fs::path out = dir / "shots";
    fs::create_directories(out);
    ::chown(out.c_str(), user.uid, user.gid);
    struct CopyToTour {
        fs::path from;
        ~CopyToTour()
        {
            const char* tour = std::getenv("TARVONA_TOUR_OUT");
            if (!tour || !*tour) return;
            std::error_code ec;
            fs::create_directories(tour, ec);
            for (const auto& e : fs::directory_iterator(from, ec))
                fs::copy_file(e.path(), fs::path(tour) / e.path().filename(), fs::copy_options::overwrite_existing, ec);
        }
    } copyToTour{out};

    // The daemon, as root, on the machine.
    Proc daemon({}, {"TARVONA_VMAC_ROOT=" + root.string(), "PATH=/usr/bin:/bin"}, {(kBin / "cellwarden").string()}, dir / "daemon.log");
    auto tarvona = [&](std::vector<std::string> args) {
        // Signed, run as root: the configuration as the daemon holds it.
        ::setenv("TARVONA_VMAC_ROOT", root.c_str(), 1);
        auto r = ProcessRunner::run((kBin / "tarvona").string(), args, 20s);
        ::unsetenv("TARVONA_VMAC_ROOT");
        return r;
    };
    auto config = [&]() -> json::Json {
        auto r = tarvona({"status", "--json"});
        auto j = json::parse(r.output);
        return j ? (*j)["config"] : json::Json();
    };
    ASSERT_TRUE(waitFor([&] { return config().is_object(); })) << "the daemon did not answer";

    // A session bus anyone may use, for the user's desktop and this test.
    std::ofstream(dir / "bus.conf") << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                                       "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n<busconfig><type>session</type>"
                                       "<listen>unix:path=" << (dir / "bus").string() << "</listen><auth>EXTERNAL</auth>"
                                       "<policy context=\"default\"><allow user=\"*\"/><allow send_destination=\"*\"/>"
                                       "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n";
    Proc bus({}, {"PATH=/usr/bin:/bin"}, {"/usr/bin/dbus-daemon", "--config-file=" + (dir / "bus.conf").string(), "--nofork"},
             dir / "bus.log");
    ASSERT_TRUE(waitFor([&] { return fs::exists(dir / "bus"); })) << "dbus-daemon did not start";
    const std::string busAddress = "unix:path=" + (dir / "bus").string();

    const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + home.string(), "XDG_RUNTIME_DIR=" + runtime.string(),
                                          "DBUS_SESSION_BUS_ADDRESS=" + busAddress, "TARVONA_VMAC_ROOT=" + root.string(),
                                          "WAYLAND_DISPLAY=wayland-1"};
    std::vector<std::string> swayEnv = env;
    for (const char* e : {"WLR_BACKENDS=headless", "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1"}) swayEnv.push_back(e);
    std::ofstream(dir / "sway.conf") << "output HEADLESS-1 resolution 640x120 bg #303030 solid_color\n";
    Proc sway(user, swayEnv, {"/usr/bin/sway", "-c", (dir / "sway.conf").string()}, dir / "sway.log");
    if (!waitFor([&] { return fs::exists(runtime / "wayland-1"); }, 20s))
        TARVONA_SKIP_BECAUSE("headless sway did not start on this machine (see its log: " + (dir / "sway.log").string() + ")");

    std::ofstream(dir / "waybar.json")
        << json::dump(json::Json{{"layer", "top"}, {"position", "top"}, {"height", 30}, {"modules-left", {"custom/tarvona"}},
                                 {"modules-right", {"tray"}},
                                 {"custom/tarvona", {{"exec", (kBin / "tarvona").string() + " status --format waybar --follow"},
                                                     {"return-type", "json"}}},
                                 {"tray", {{"icon-size", 24}, {"spacing", 4}}}});
    std::ofstream(dir / "waybar.css") << "* { font-family: sans-serif; font-size: 14px; }\nwindow#waybar { background: #202020; color: #ffffff; }\n"
                                         "#tray { background: #202020; }\n";
    Proc waybar(user, env, {"/usr/bin/waybar", "-c", (dir / "waybar.json").string(), "-s", (dir / "waybar.css").string()},
                dir / "waybar.log");

    auto conn = openFlushingBus(BusKind::session, busAddress);
    ASSERT_TRUE(conn) << "the session bus: " << std::strerror(-conn.error());
    sd_bus* raw = conn->get();
    auto hasOwner = [&](const char* name) {
        sd_bus_message* reply = nullptr;
        int has = 0;
        if (sd_bus_call_method(raw, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner", nullptr,
                               &reply, "s", name) >= 0)
            sd_bus_message_read(reply, "b", &has);
        const UniqueBusMessage owner(reply);
        return has > 0;
    };
    if (!waitFor([&] { return hasOwner("org.kde.StatusNotifierWatcher"); }, 20s))
        TARVONA_SKIP_BECAUSE("waybar's tray did not start on this machine (see " + (dir / "waybar.log").string() + ")");

    Proc tray(user, env, {(kBin / "tarvona").string(), "tray", "--verbose"}, dir / "tray.log");
    ASSERT_TRUE(waitFor([&] { return hasOwner("org.tarvona.Tray"); })) << "the tray did not take its bus name";

    int shots = 0;
    auto screenshot = [&](const std::string& name) -> std::optional<Image> {
        const fs::path file = out / (name + ".png");
        Proc grim(user, env, {"/usr/bin/grim", file.string()}, dir / "grim.log");
        if (!waitFor([&] { return !grim.running(); }, 10s)) return std::nullopt;
        ++shots;
        return loadPng(file);
    };
    // The tray sits at the bar's right end, the module at its left.
    const int trayX0 = 640 - 80, moduleX1 = 240;
    auto trayHas = [&](const std::string& name, uint8_t r, uint8_t g, uint8_t b) {
        return waitFor([&] {
            auto img = screenshot(name);
            return img && near(*img, trayX0, 0, 640, 30, r, g, b) >= 12;
        });
    };

    // Charging on the charger: a green icon, and the module's text.
    EXPECT_TRUE(trayHas("tray-charging", 51, 199, 89)) << "no green battery in the tray";
    auto before = screenshot("tray-charging");
    ASSERT_TRUE(before);
    EXPECT_GT(near(*before, 0, 0, moduleX1, 30, 255, 255, 255), 20) << "no text in the module";

    // The machine unplugged: the icon and the module change with it (no longer green, nor blue:
    // on battery), and back when it is plugged in again. This comes first: the daemon leaves
    // power events alone for a few seconds after switching the charger itself.
    const auto moduleBefore = region(*before, 0, 0, moduleX1, 30);
    ASSERT_TRUE(machine->request({{"op", "unplug"}}));
    EXPECT_TRUE(waitFor([&] {
        auto img = screenshot("tray-on-battery");
        return img && near(*img, trayX0, 0, 640, 30, 51, 199, 89) < 4 && near(*img, trayX0, 0, 640, 30, 10, 133, 255) < 4 &&
               region(*img, 0, 0, moduleX1, 30) != moduleBefore;
    })) << "the tray or the module did not follow the unplugged battery";
    ASSERT_TRUE(machine->request({{"op", "plug"}}));
    EXPECT_TRUE(trayHas("tray-charging", 51, 199, 89)) << "plugged in again, the icon did not turn green";

    // The menu, as a host reads it, and its items chosen as a host does.
    auto layoutIds = [&]() {
        std::map<std::string, int32_t> ids;
        sd_bus_message* reply = nullptr;
        if (sd_bus_call_method(raw, "org.tarvona.Tray", "/MenuBar", "com.canonical.dbusmenu", "GetLayout", nullptr, &reply, "iias", 0, -1,
                               0) < 0)
            return ids;
        const UniqueBusMessage owner(reply);
        std::function<void()> walk = [&] {
            int32_t id = 0;
            sd_bus_message_enter_container(reply, 'r', "ia{sv}av");
            sd_bus_message_read(reply, "i", &id);
            sd_bus_message_enter_container(reply, 'a', "{sv}");
            while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
                const char* key = nullptr;
                sd_bus_message_read(reply, "s", &key);
                if (std::string(key) == "label") {
                    const char* label = nullptr;
                    sd_bus_message_read(reply, "v", "s", &label);
                    ids[label] = id;
                } else {
                    sd_bus_message_skip(reply, "v");
                }
                sd_bus_message_exit_container(reply);
            }
            sd_bus_message_exit_container(reply);
            sd_bus_message_enter_container(reply, 'a', "v");
            while (sd_bus_message_enter_container(reply, 'v', "(ia{sv}av)") > 0) {
                walk();
                sd_bus_message_exit_container(reply);
            }
            sd_bus_message_exit_container(reply);
            sd_bus_message_exit_container(reply);
        };
        uint32_t revision = 0;
        sd_bus_message_read(reply, "u", &revision);
        walk();
        return ids;
    };
    auto choose = [&](const std::string& label) {
        const auto ids = layoutIds();
        const auto it = ids.find(label);
        if (it == ids.end()) return false;
        return sd_bus_call_method(raw, "org.tarvona.Tray", "/MenuBar", "com.canonical.dbusmenu", "Event", nullptr, nullptr, "isvu",
                                  it->second, "clicked", "i", 0, 0u) >= 0;
    };

    ASSERT_TRUE(waitFor([&] { return layoutIds().contains("Limit"); })) << "the tray shows no controls";
    ASSERT_TRUE(choose("60%"));
    EXPECT_TRUE(waitFor([&] { return config().value("limit", 0) == 60; })) << "the preset did not reach the daemon";
    // The pushed change turns the icon blue (held or paused at the limit) within moments.
    EXPECT_TRUE(trayHas("tray-held", 10, 133, 255)) << "the icon did not follow the daemon";
    ASSERT_TRUE(waitFor([&] { return layoutIds().contains("Charge limit at 60%"); }));
    ASSERT_TRUE(choose("Charge limit at 60%"));
    EXPECT_TRUE(waitFor([&] { return config().value("limit", 0) == 100; })) << "the toggle did not turn the limit off";
    ASSERT_TRUE(choose("Charge to full now"));
    EXPECT_TRUE(waitFor([&] { return config().contains("boost"); })) << "the boost did not reach the daemon";

    EXPECT_TRUE(tray.running());
    std::printf("panel screenshots: %s (%d taken)\n", out.c_str(), shots);
}
