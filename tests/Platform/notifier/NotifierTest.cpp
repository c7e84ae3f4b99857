// Notifications: the freedesktop backend against a stand-in notification service on a private
// bus (shown, replaced by id, a silent or absent service bounded and reported), and the
// virtual Mac's log.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <thread>
#include <unistd.h>

#include "support/PrivateBus.h"
#include "support/TempFolder.h"
#include "Foundation/Json.h"
#include "Platform/linux/LinuxNotifier.h"
#include "Platform/sim/SimNotifier.h"

extern char** environ;

namespace tarvona {
namespace {

using testing::PrivateBus;

// org.freedesktop.Notifications as far as Notify goes; a silent one owns the name but never answers.
class FakeNotificationService {
public:
    struct Shown {
        std::string app, summary, body;
        uint32_t replaces = 0;
    };

    FakeNotificationService(const std::string& address, bool answer) : answer_(answer)
    {
        if (sd_bus_new(&bus_) < 0) return;
        if (sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_start(bus_) < 0
            || sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications", vtable, this) < 0
            || sd_bus_request_name(bus_, "org.freedesktop.Notifications", 0) < 0) {
            bus_ = sd_bus_flush_close_unref(bus_);
            return;
        }
        thread_ = std::thread([this] {
            while (!stop_) {
                if (answer_)
                    while (sd_bus_process(bus_, nullptr) > 0) {}
                pollfd p{sd_bus_get_fd(bus_), POLLIN, 0};
                ::poll(&p, 1, 10);
            }
        });
    }
    ~FakeNotificationService()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        sd_bus_flush_close_unref(bus_);
    }
    [[nodiscard]] bool up() const { return bus_ != nullptr; }
    std::vector<Shown> shown()
    {
        std::lock_guard g(mutex_);
        return shown_;
    }

private:
    static int notify(sd_bus_message* m, void* self, sd_bus_error*)
    {
        const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
        uint32_t replaces = 0;
        if (sd_bus_message_read(m, "susss", &app, &replaces, &icon, &summary, &body) < 0) return -EINVAL;
        auto* s = static_cast<FakeNotificationService*>(self);
        std::lock_guard g(s->mutex_);
        s->shown_.push_back({app, summary, body, replaces});
        return sd_bus_reply_method_return(m, "u", replaces ? replaces : static_cast<uint32_t>(s->shown_.size() + 40));
    }
    static constexpr sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", notify, 0),
        SD_BUS_VTABLE_END,
    };

    bool answer_;
    sd_bus* bus_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Shown> shown_;
};

TEST(LinuxNotifier, ShowsAndReplacesByIdOnTheSessionBus)
{
    PrivateBus bus;
    ASSERT_FALSE(bus.address.empty()) << "dbus-daemon did not start";
    FakeNotificationService service(bus.address, true);
    ASSERT_TRUE(service.up());

    LinuxNotifier notifier(bus.address, std::chrono::milliseconds(2000));
    ASSERT_TRUE(notifier.post({"low", "Battery at 19%", "Time to find a charger."}));
    ASSERT_TRUE(notifier.post({"limit", "Charged to 80%", "Stopped at your 80% limit."}));
    ASSERT_TRUE(notifier.post({"low", "Battery at 9%", "Plug in soon."}));
    const auto shown = service.shown();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].app, "Tarvona");
    EXPECT_EQ(shown[0].summary, "Battery at 19%");
    EXPECT_EQ(shown[0].replaces, 0u);
    EXPECT_EQ(shown[1].replaces, 0u);
    EXPECT_EQ(shown[2].replaces, 41u); // the id the service gave the first "low"
    EXPECT_EQ(shown[2].body, "Plug in soon.");
}

TEST(LinuxNotifier, AMissingOrSilentServiceIsAnErrorWithinTheTimeOut)
{
    PrivateBus bus;
    ASSERT_FALSE(bus.address.empty()) << "dbus-daemon did not start";
    struct Case {
        const char* name;
        std::string address;
        bool service, answers;
    };
    const Case cases[] = {
        {"no bus", "unix:path=/nonexistent/bus", false, false},
        {"no service on the bus", bus.address, false, false},
        {"a service that never answers", bus.address, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<FakeNotificationService> service;
        if (c.service) service.emplace(bus.address, c.answers);
        LinuxNotifier notifier(c.address, std::chrono::milliseconds(300));
        const auto start = std::chrono::steady_clock::now();
        auto posted = notifier.post({"low", "Battery at 19%", "Time to find a charger."});
        EXPECT_FALSE(posted);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)); // bounded, not hung
    }
    EXPECT_EQ(LinuxNotifier::sessionBusAddress("", "/run/user/1000"), "unix:path=/run/user/1000/bus");
    EXPECT_EQ(LinuxNotifier::sessionBusAddress("unix:path=/tmp/x", "/run/user/1000"), "unix:path=/tmp/x");
}

TEST(SimNotifier, OneJsonLinePerNotificationEvenWithLineBreaks)
{
    testing::TempFolder root;
    SimNotifier notifier(root.path());
    ASSERT_TRUE(notifier.post({"low", "Battery at 19%", "Time to find\na charger."}));
    ASSERT_TRUE(notifier.post({"hot", "Battery is hot (41 °C)", "Give it some air."}));
    std::ifstream in(SimNotifier::logFile(root.path()));
    std::vector<json::Json> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line).value());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["body"], "Time to find\na charger.");
    EXPECT_EQ(lines[1]["title"], "Battery is hot (41 °C)");
}

} // namespace
} // namespace tarvona
