// Notifications: the freedesktop backend against a stand-in notification service on a private
// bus (shown, replaced by id, a silent or absent service bounded and reported), and the
// virtual Mac's log.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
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
#include "Platform/RunLoop.h"
#include "Platform/linux/LinuxNotifier.h"
#include "Platform/linux/SdBus.h"
#include "Platform/sim/SimNotifier.h"

extern char** environ;

namespace tarvona {
namespace {

using testing::PrivateBus;

// org.freedesktop.Notifications as far as Notify goes; a silent one owns the name but never answers.
class FakeNotificationService {
public:
    // One recorded Notify call: the application name, summary, body, the replaced id sent in, and
    // the action list.
    struct Shown {
        std::string app, summary, body;
        uint32_t replaces = 0;
        std::vector<std::string> actions;
    };

    // `capabilities` absent: the service does not answer GetCapabilities at all.
    FakeNotificationService(const std::string& address, bool answer,
                            std::optional<std::vector<std::string>> capabilities = std::nullopt)
        : answer_(answer), capabilities_(std::move(capabilities))
    {
        // Opens a flushing connection, registers the object and requests the well-known name. Any
        // failure returns with bus_ empty, so up() is false and no thread runs.
        auto bus = openFlushingBus(BusKind::session, address);
        if (!bus
            || sd_bus_add_object_vtable(bus->get(), nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications", vtable, this) < 0
            || sd_bus_request_name(bus->get(), "org.freedesktop.Notifications", 0) < 0)
            return;
        bus_ = std::move(*bus);
        // The service thread answers pending calls when answering, then emits queued button
        // presses as ActionInvoked from the service's own connection. The notifier is expected to
        // accept only presses that come from there.
        thread_ = std::thread([this] {
            while (!stop_) {
                if (answer_)
                    while (sd_bus_process(bus_.get(), nullptr) > 0) {}
                std::vector<std::pair<uint32_t, std::string>> presses;
                {
                    std::lock_guard g(mutex_);
                    // Swapping under the lock keeps press() from blocking while signals are
                    // emitted; emission happens after the lock is released.
                    presses.swap(presses_);
                }
                for (const auto& [id, key] : presses)
                    sd_bus_emit_signal(bus_.get(), "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                       "ActionInvoked", "us", id, key.c_str());
                // Flushes only when something was emitted, so the signals leave before the thread
                // waits in poll.
                if (!presses.empty()) sd_bus_flush(bus_.get());
                pollfd p{sd_bus_get_fd(bus_.get()), POLLIN, 0};
                ::poll(&p, 1, 10);
            }
        });
    }
    // Stops and joins before any member is destroyed, so the thread never sees a freed connection
    // or mutex.
    ~FakeNotificationService()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    [[nodiscard]] bool up() const { return bus_ != nullptr; }
    // Returns a copy taken under the lock, because Notify handlers append from the service thread.
    std::vector<Shown> shown()
    {
        std::lock_guard g(mutex_);
        return shown_;
    }
    // The user presses a notification's button.
    void press(uint32_t id, std::string key)
    {
        std::lock_guard g(mutex_);
        presses_.emplace_back(id, std::move(key));
    }

private:
    // Reads app, replaces_id, icon, summary and body, then the action list; hints and timeout stay
    // unread. Each string from sd_bus_message_read_strv is freed along with the array.
    static int notify(sd_bus_message* m, void* self, sd_bus_error*)
    {
        const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
        uint32_t replaces = 0;
        if (sd_bus_message_read(m, "susss", &app, &replaces, &icon, &summary, &body) < 0) return -EINVAL;
        std::vector<std::string> actions;
        char** strv = nullptr;
        if (sd_bus_message_read_strv(m, &strv) < 0) return -EINVAL;
        for (char** p = strv; p && *p; ++p) {
            actions.emplace_back(*p);
            std::free(*p);
        }
        std::free(strv);
        auto* s = static_cast<FakeNotificationService*>(self);
        std::lock_guard g(s->mutex_);
        s->shown_.push_back({app, summary, body, replaces, std::move(actions)});
        // A new notification gets the count after appending plus 40, so the first is 41 and the
        // second 42. A replacement echoes the id it replaces.
        return sd_bus_reply_method_return(m, "u", replaces ? replaces : static_cast<uint32_t>(s->shown_.size() + 40));
    }
    static int capabilities(sd_bus_message* m, void* self, sd_bus_error*)
    {
        auto* s = static_cast<FakeNotificationService*>(self);
        if (!s->capabilities_) return 0; // never answered: the caller's time-out decides
        // The reply is built by hand because sd_bus_message_append_strv needs a null-terminated
        // char* array. UniqueBusMessage releases it on every path, including a failed creation.
        sd_bus_message* reply = nullptr;
        int r = sd_bus_message_new_method_return(m, &reply);
        const UniqueBusMessage owner(reply);
        std::vector<const char*> list;
        for (const auto& c : *s->capabilities_) list.push_back(c.c_str());
        list.push_back(nullptr);
        if (r >= 0) r = sd_bus_message_append_strv(reply, const_cast<char**>(list.data()));
        // A null bus sends through the connection the reply belongs to.
        if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
        return r;
    }
    // Notify's signature follows the freedesktop specification: app, replaces id, icon, summary,
    // body, actions, hints and timeout.
    static constexpr sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", notify, 0),
        SD_BUS_METHOD("GetCapabilities", "", "as", capabilities, 0),
        SD_BUS_VTABLE_END,
    };

    bool answer_;
    std::optional<std::vector<std::string>> capabilities_;
    // Filled by press() on the test thread and drained by the service thread, both under mutex_.
    std::vector<std::pair<uint32_t, std::string>> presses_;
    UniqueFlushingBus bus_; // empty when the service could not be set up
    std::atomic<bool> stop_{false};
    std::thread thread_;
    // Guards presses_ and shown_, the two members touched from both threads.
    std::mutex mutex_;
    std::vector<Shown> shown_;
};

// The second "low" is posted as a replacement of the first "low", while "limit", a different key,
// starts fresh. The replacement id is the one the service returned: 41.
TEST(LinuxNotifier, ShowsAndReplacesByIdOnTheSessionBus)
{
    PrivateBus bus;
    ASSERT_FALSE(bus.address.empty()) << "dbus-daemon did not start";
    FakeNotificationService service(bus.address, true);
    ASSERT_TRUE(service.up());

    // Two seconds gives the answering service ample time, so a failure here is a real one.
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

// Each failure case must make post() return false. With a 300 ms time-out, the 5 s bound only
// rules out a hang. sessionBusAddress uses an explicit address as given and otherwise builds
// unix:path=<runtime dir>/bus.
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
        // No up() check here, since only the silent case creates a service, and it may
        // legitimately answer nothing.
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

// Buttons are sent as an action key and label pair only when GetCapabilities lists "actions". No
// answer within the 300 ms time-out counts as no buttons.
TEST(LinuxNotifier, OffersTheSuggestedActionWhereTheServiceHasButtonsAndRunsItWhenPressed)
{
    PrivateBus bus;
    ASSERT_FALSE(bus.address.empty()) << "dbus-daemon did not start";
    const Notification runaway{"runaway-Firefox", "Firefox is draining your battery", "Averaging 6.2 W.",
                               NotificationAction{"Quit Firefox", {"act", "quit-app", "Firefox", "--yes"}}};
    struct Case {
        const char* name;
        std::optional<std::vector<std::string>> capabilities;
        std::vector<std::string> actionsSent;
    };
    const Case cases[] = {
        {"a service with buttons", std::vector<std::string>{"body", "actions"}, {"tarvona-action", "Quit Firefox"}},
        {"a service without", std::vector<std::string>{"body"}, {}},
        {"a service that never says", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeNotificationService service(bus.address, true, c.capabilities);
        ASSERT_TRUE(service.up());
        auto loop = std::move(*RunLoop::create());
        LinuxNotifier notifier(bus.address, std::chrono::milliseconds(300));
        std::vector<Notification> chosen;
        // Presses are expected to arrive through the run loop and to hand back the full
        // notification that offered the button.
        notifier.followActions(*loop, [&](const Notification& n) { chosen.push_back(n); });
        ASSERT_TRUE(notifier.post(runaway));
        const auto shown = service.shown();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].actions, c.actionsSent);
        if (c.actionsSent.empty()) continue;

        // A press of an unknown button, a press forged by another client, then the real one.
        const uint32_t id = 41;
        service.press(id, "something-else");
        // A second connection emits a signal with the right key, but it is not the notification
        // service's connection, so it must be ignored.
        auto forger = openFlushingBus(BusKind::session, bus.address);
        ASSERT_TRUE(forger);
        sd_bus_emit_signal(forger->get(), "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "ActionInvoked",
                           "us", id, LinuxNotifier::kActionKey);
        sd_bus_flush(forger->get());
        // Half a second of loop turns, long enough for both bogus presses to arrive and be
        // rejected.
        for (int i = 0; i < 50; ++i) loop->runOnce(0.01);
        EXPECT_TRUE(chosen.empty()) << "a press forged by another client was taken";
        service.press(id, LinuxNotifier::kActionKey);
        // Up to five seconds of loop turns, stopping as soon as the real press is delivered.
        for (int i = 0; i < 500 && chosen.empty(); ++i) loop->runOnce(0.01);
        forger->reset();
        ASSERT_EQ(chosen.size(), 1u);
        EXPECT_EQ(chosen[0], runaway);
        // The press is used up: a second signal for it does nothing.
        service.press(id, LinuxNotifier::kActionKey);
        for (int i = 0; i < 20; ++i) loop->runOnce(0.01);
        EXPECT_EQ(chosen.size(), 1u);
    }
}

// The simulated notifier appends each notification to a log file as one JSON object per line. Its
// body newline must therefore be escaped, keeping two posts at exactly two lines, and the
// non-ASCII title must come back unchanged.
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
