// The Linux system-state and keyboard-light backends over a fake sysfs/procfs tree and a
// private message bus with stand-in logind, power-profiles-daemon and UPower services, which
// can also be absent or too slow to answer.
#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <thread>
#include <unistd.h>

#include "BatteryCore/System/KeyboardBacklight.h"
#include "BatteryCore/System/SystemState.h"
#include "Platform/linux/LinuxKeyboardLight.h"
#include "Platform/linux/LinuxSystemState.h"
#include "Platform/linux/SdBus.h"
#include "support/PrivateBus.h"
#include "support/TempFolder.h"

using namespace tarvona;

extern char** environ;

namespace {

using tarvona::testing::PrivateBus;

// logind, power-profiles-daemon (under its older bus name) and UPower's keyboard backlight, as
// far as the backends use them. A silent one owns its names but never answers.
class FakeServices {
public:
    // Opens a flushing session connection at the address and registers the three objects with this
    // instance as userdata. It then requests the three well-known names. Any failure returns
    // early, so the opened connection is dropped, bus_ stays empty, up() reports false and no
    // thread starts.
    FakeServices(const std::string& address, bool answer) : answer_(answer)
    {
        auto opened = tarvona::openFlushingBus(tarvona::BusKind::session, address);
        if (!opened) return;
        sd_bus* bus = opened->get();
        if (sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", logind, this) < 0
            || sd_bus_add_object_vtable(bus, nullptr, "/net/hadess/PowerProfiles", "net.hadess.PowerProfiles", profiles, this) < 0
            || sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/UPower/KbdBacklight", "org.freedesktop.UPower.KbdBacklight", kbd, this) < 0
            || sd_bus_request_name(bus, "org.freedesktop.login1", 0) < 0 || sd_bus_request_name(bus, "net.hadess.PowerProfiles", 0) < 0
            || sd_bus_request_name(bus, "org.freedesktop.UPower", 0) < 0)
            return;
        // The connection is kept only after every registration and name request succeeded, so a
        // partial setup never looks usable.
        bus_ = std::move(*opened);
        thread_ = std::thread([this] { serve(); });
    }
    // The serve loop checks stop_ at least every 10 ms because of its poll timeout. Joining here,
    // in the body, keeps bus_ alive for as long as the thread still uses it.
    ~FakeServices()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    [[nodiscard]] bool up() const { return bus_ != nullptr; }
    // Atomic because SetBrightness, running on the serve thread, writes it while the test thread
    // reads it. Starting at 1 of a maximum of 3, the backend is expected to read 1/3.
    std::atomic<int> kbdBrightness{1};
    std::atomic<int> kbdMax{3};

private:
    // When answering, sd_bus_process is drained until it reports no more work. A silent instance
    // skips that step, so every call to it goes unanswered and the caller has to time out.
    void serve()
    {
        while (!stop_) {
            if (answer_)
                while (sd_bus_process(bus_.get(), nullptr) > 0) {}
            pollfd p{sd_bus_get_fd(bus_.get()), POLLIN, 0};
            ::poll(&p, 1, 10);
        }
    }
    // The lid is always reported closed, which the test expects as lidClosed true.
    static int lidClosed(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)
    {
        return sd_bus_message_append(reply, "b", 1);
    }
    // Always "power-saver", so the backend is expected to report low-power mode.
    static int activeProfile(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)
    {
        return sd_bus_message_append(reply, "s", "power-saver");
    }
    // Three locks with the (ssssuu) layout what, who, why, mode, uid, pid. Only the two block-mode
    // ones are expected back as assertions.
    static int listInhibitors(sd_bus_message* m, void*, sd_bus_error*)
    {
        return sd_bus_reply_method_return(m, "a(ssssuu)", 3,                                //
                                          "idle", "Videos", "Playing a film", "block", 1000u, 200u, //
                                          "sleep", "Backup", "Copying files", "block", 1000u, 300u, //
                                          "sleep", "NetworkManager", "Networking", "delay", 0u, 50u);
    }
    static int getMax(sd_bus_message* m, void* self, sd_bus_error*)
    {
        return sd_bus_reply_method_return(m, "i", static_cast<FakeServices*>(self)->kbdMax.load());
    }
    // userdata is the FakeServices instance given to sd_bus_add_object_vtable, which is how static
    // handlers reach the atomics.
    static int get(sd_bus_message* m, void* self, sd_bus_error*)
    {
        return sd_bus_reply_method_return(m, "i", static_cast<FakeServices*>(self)->kbdBrightness.load());
    }
    // A request whose argument is not an int32 gets -EINVAL, which sd-bus turns into an error
    // reply. Otherwise the value is stored as is, with no range check, and an empty reply is sent.
    static int set(sd_bus_message* m, void* self, sd_bus_error*)
    {
        int32_t value = 0;
        if (sd_bus_message_read(m, "i", &value) < 0) return -EINVAL;
        static_cast<FakeServices*>(self)->kbdBrightness = value;
        return sd_bus_reply_method_return(m, "");
    }
    // The vtables are shared by all instances; the per-instance state comes only through the
    // userdata pointer.
    static constexpr sd_bus_vtable logind[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("LidClosed", "b", lidClosed, 0, 0),
        SD_BUS_METHOD("ListInhibitors", "", "a(ssssuu)", listInhibitors, 0),
        SD_BUS_VTABLE_END,
    };
    static constexpr sd_bus_vtable profiles[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("ActiveProfile", "s", activeProfile, 0, 0),
        SD_BUS_VTABLE_END,
    };
    static constexpr sd_bus_vtable kbd[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("GetMaxBrightness", "", "i", getMax, 0),
        SD_BUS_METHOD("GetBrightness", "", "i", get, 0),
        SD_BUS_METHOD("SetBrightness", "i", "", set, 0),
        SD_BUS_VTABLE_END,
    };

    // False makes a silent service: it owns its names and objects but never processes a request.
    bool answer_;
    tarvona::UniqueFlushingBus bus_; // empty when the services could not be set up
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Gives each test a temporary folder standing in for the filesystem root and its own dbus-daemon.
// root is declared after folder and so initialised after it, which its use of folder.path()
// requires.
struct LinuxSystem : ::testing::Test {
    const tarvona::testing::TempFolder folder;
    const std::filesystem::path root = folder.path();
    PrivateBus bus;

    // If the daemon is missing, every test stops here; otherwise each test starts from the same
    // notebook tree.
    void SetUp() override
    {
        ASSERT_FALSE(bus.address.empty()) << "dbus-daemon did not start";
        notebook();
    }
    // Creates missing parent directories and ends the value with a newline, as sysfs attribute
    // files do.
    void write(const std::string& relative, const std::string& value)
    {
        std::filesystem::create_directories((root / relative).parent_path());
        std::ofstream(root / relative) << value << "\n";
    }
    // Returns only the first line, without its newline, or an empty string when the file is
    // missing.
    std::string read(const std::string& relative)
    {
        std::ifstream f(root / relative);
        std::string s;
        std::getline(f, s);
        return s;
    }
    // An open notebook with an external monitor, a warm processor and a backlit keyboard.
    void notebook()
    {
        // Mirrors the first mapping case: eDP and HDMI connected and enabled, DP disconnected, so
        // two active displays, one of them external.
        write("sys/class/drm/card0/dev", "226:0");
        write("sys/class/drm/card0-eDP-1/status", "connected");
        write("sys/class/drm/card0-eDP-1/enabled", "enabled");
        // The intel_backlight entry below the panel's connector links that backlight to the panel,
        // giving the expected 300/1200 = 0.25.
        std::filesystem::create_directories(root / "sys/class/drm/card0-eDP-1/intel_backlight");
        write("sys/class/drm/card0-HDMI-A-1/status", "connected");
        write("sys/class/drm/card0-HDMI-A-1/enabled", "enabled");
        write("sys/class/drm/card0-DP-1/status", "disconnected");
        // The firmware interface would win by kind; the one below the panel's connector wins.
        write("sys/class/backlight/acpi_video0/type", "firmware");
        // Has brightness but no actual_brightness; it would win by type if nothing linked a
        // backlight to the panel.
        write("sys/class/backlight/acpi_video0/brightness", "9");
        write("sys/class/backlight/acpi_video0/max_brightness", "10");
        write("sys/class/backlight/intel_backlight/type", "raw");
        write("sys/class/backlight/intel_backlight/actual_brightness", "300");
        write("sys/class/backlight/intel_backlight/max_brightness", "1200");
        // Zone 0 at 90000 reaches the active trip at 60000 and the passive one at 85000 but not
        // critical at 105000. Zone 1 has no trip points and counts for nothing.
        write("sys/class/thermal/thermal_zone0/temp", "90000");
        write("sys/class/thermal/thermal_zone0/trip_point_0_type", "active");
        write("sys/class/thermal/thermal_zone0/trip_point_0_temp", "60000");
        write("sys/class/thermal/thermal_zone0/trip_point_1_type", "passive");
        write("sys/class/thermal/thermal_zone0/trip_point_1_temp", "85000");
        write("sys/class/thermal/thermal_zone0/trip_point_2_type", "critical");
        write("sys/class/thermal/thermal_zone0/trip_point_2_temp", "105000");
        write("sys/class/thermal/thermal_zone1/temp", "30000");
        // Pid 200 is named from its exe link, whose target ends in " (deleted)" and need not
        // exist. Pid 300 has only a comm file, and both are expected under their short names.
        std::filesystem::create_directories(root / "proc/200");
        std::filesystem::create_symlink("/usr/bin/totem (deleted)", root / "proc/200/exe");
        write("proc/300/comm", "deja-dup");
        // Two LEDs. The test expects the kbd_backlight LED's 1 of 2 whenever UPower is
        // unavailable, not the capslock one.
        write("sys/class/leds/input3::capslock/max_brightness", "1");
        write("sys/class/leds/tpacpi::kbd_backlight/max_brightness", "2");
        write("sys/class/leds/tpacpi::kbd_backlight/brightness", "1");
    }
    LinuxSystemState::Options options(std::string address)
    {
        LinuxSystemState::Options o;
        o.root = root;
        o.busAddress = std::move(address);
        return o;
    }
    // The wrapper takes ownership of the Linux light, which is pointed at the same temporary root
    // and at the given bus address.
    KeyboardBacklight keyboard(std::string address)
    {
        return KeyboardBacklight(std::make_unique<LinuxKeyboardLight>(LinuxKeyboardLight::Options{root, std::move(address)}));
    }
};

} // namespace

TEST_F(LinuxSystem, ReadsTheMachineThroughSysfsAndTheBus)
{
    // An answering service supplies the lid state, profile and inhibitors; everything else comes
    // from the fake sysfs and procfs.
    FakeServices services(bus.address, true);
    ASSERT_TRUE(services.up());
    LinuxSystemState source(options(bus.address));
    SystemStateReader reader(source);

    SystemState expected;
    expected.builtInBrightness = 0.25;
    expected.activeDisplays = 2;
    expected.externalDisplays = 1;
    expected.lidClosed = true;
    // Zone 0 reaches the passive trip but not critical, which the test expects as serious.
    expected.thermalState = SystemState::ThermalLevel::serious;
    expected.lowPowerMode = true;
    EXPECT_EQ(reader.read(), expected);
    // The delay-mode NetworkManager lock yields nothing. Pid 200 is named from its exe link minus
    // " (deleted)", and pid 300 from comm.
    const std::vector<PowerAssertion> assertions = {{200, "totem", "PreventUserIdleDisplaySleep", "Playing a film"},
                                                    {300, "deja-dup", "PreventUserIdleSystemSleep", "Copying files"}};
    EXPECT_EQ(reader.assertions(), assertions);
    EXPECT_TRUE(WindowList::appsWithWindows(source).empty()); // no X display named

    // The panel goes dark with the lid closed: no built-in display, no brightness.
    write("sys/class/drm/card0-eDP-1/enabled", "disabled");
    // Reads the files again, so the changed enabled attribute takes effect at once.
    const SystemState closed = reader.read();
    EXPECT_EQ(closed.activeDisplays, 1);
    EXPECT_EQ(closed.externalDisplays, 1);
    // Brightness is only reported while the built-in panel is driven.
    EXPECT_EQ(closed.builtInBrightness, std::nullopt);

    // With UPower answering, the keyboard level comes from it: 1 of 3.
    auto light = keyboard(bus.address);
    ASSERT_TRUE(light.isAvailable());
    const auto reading = light.read();
    ASSERT_TRUE(reading);
    EXPECT_FLOAT_EQ(static_cast<float>(reading->brightness), 1.0f / 3);
    EXPECT_FALSE(reading->autoBrightness || reading->suppressed || reading->idleDimSeconds != 0); // Linux has none of these
    // 1.7 is clamped to 1.0 and times the maximum of 3 gives 3, sent through SetBrightness while
    // the LED file keeps its 1.
    light.setBrightness(1.7);
    EXPECT_EQ(services.kbdBrightness, 3);
    EXPECT_EQ(read("sys/class/leds/tpacpi::kbd_backlight/brightness"), "1"); // UPower, not the LED
}

// Three ways the bus can fail. Bus-derived values fall back to no lid state, no low-power mode and
// no assertions, while sysfs values are still read. The keyboard falls back to its LED.
TEST_F(LinuxSystem, AbsentOrSilentServicesDegrade)
{
    struct Case {
        const char* what;
        std::string address;
        bool services, answering;
    };
    const Case cases[] = {
        {"no bus at that address", "unix:path=" + (bus.dir / "nothing").string(), false, false},
        {"a bus without the services", bus.address, false, false},
        {"services that never answer", bus.address, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Held in an optional so that each case's services are destroyed at the end of the
        // iteration, releasing their names before the next case.
        std::optional<FakeServices> services;
        if (c.services) {
            // A silent instance owns the names, so calls reach it and then wait until the backend
            // gives up.
            services.emplace(bus.address, c.answering);
            ASSERT_TRUE(services->up());
        }
        LinuxSystemState source(options(c.address));
        const SystemState s = SystemStateReader(source).read();
        EXPECT_EQ(s.lidClosed, std::nullopt);
        EXPECT_FALSE(s.lowPowerMode);
        EXPECT_EQ(s.activeDisplays, 2); // sysfs still answers
        EXPECT_TRUE(SystemStateReader(source).assertions().empty());

        // Without UPower the keyboard's LED stands in, and writes go to its sysfs file.
        write("sys/class/leds/tpacpi::kbd_backlight/brightness", "1");
        // The write just above resets the LED, because the previous case left it at 2.
        auto light = keyboard(c.address);
        ASSERT_TRUE(light.isAvailable());
        ASSERT_TRUE(light.read());
        // The LED's brightness 1 over max_brightness 2 gives 0.5.
        EXPECT_DOUBLE_EQ(light.read()->brightness, 0.5);
        // 1.0 times the LED maximum of 2 writes "2" to the brightness file.
        light.setBrightness(1.0);
        EXPECT_EQ(read("sys/class/leds/tpacpi::kbd_backlight/brightness"), "2");
    }
}

// Neither source offers a light: the LED directory is removed, and UPower reports a maximum of 0.
TEST_F(LinuxSystem, NoKeyboardBacklightAnywhere)
{
    std::filesystem::remove_all(root / "sys/class/leds/tpacpi::kbd_backlight");
    FakeServices services(bus.address, true);
    ASSERT_TRUE(services.up());
    // Set before the light is built, so the backend's first query already sees 0.
    services.kbdMax = 0; // UPower answers, but the machine has no keyboard light
    auto light = keyboard(bus.address);
    EXPECT_FALSE(light.isAvailable());
    EXPECT_EQ(light.read(), std::nullopt);
}

TEST_F(LinuxSystem, UnreachableX11DisplayGivesNoWindows)
{
    // No bus listens at this path, so only the X11 query is exercised.
    auto o = options("unix:path=" + (bus.dir / "nothing").string());
    // Names an X display whose socket does not exist; listing windows must then yield nothing
    // rather than fail.
    o.x11Display = "unix:" + (bus.dir / "no-x-server").string() + ":0";
    LinuxSystemState source(o);
    EXPECT_TRUE(WindowList::appsWithWindows(source).empty());
}
