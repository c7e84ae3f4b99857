// LinuxPowerEvents against a private message bus with a stand-in logind, and uevents fed
// through a socketpair.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <thread>
#include <unistd.h>

#include "Platform/linux/LinuxPowerEvents.h"
#include "Platform/linux/SdBus.h"
#include "support/PrivateBus.h"
#include "support/TempFolder.h"

using namespace tarvona;
using Event = PowerEvents::Event;
using Kind = PowerEvents::Kind;

extern char** environ;

namespace tarvona {
// gtest calls this to print an Event in failure messages. The name table is indexed by the kind's
// numeric value, so it has to list the kinds in the order PowerEvents::Kind declares them.
void PrintTo(const PowerEvents::Event& e, std::ostream* os)
{
    static const char* const names[] = {"powerSourceChanged", "canSystemSleep", "systemWillSleep", "systemHasPoweredOn"};
    *os << names[static_cast<int>(e.kind)] << "#" << e.sleepId;
}
} // namespace tarvona

namespace {

constexpr const char* loginPath = "/org/freedesktop/login1";
constexpr const char* loginManager = "org.freedesktop.login1.Manager";

// A client of the private bus (empty when it cannot connect), flushed when it goes.
tarvona::UniqueFlushingBus connect(const std::string& address)
{
    // A failed connection becomes a null handle, so callers can test the result with !bus.
    auto bus = tarvona::openFlushingBus(tarvona::BusKind::session, address);
    return bus ? std::move(*bus) : nullptr;
}

bool hungUp(int fd)
{
    // With a zero timeout this only looks and never waits. It is true once every write end of the
    // pipe is closed, which is how the tests see that a sleep lock was released.
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
}

using tarvona::testing::PrivateBus;

// logind as far as we use it: Inhibit hands out the write end of a pipe and keeps the read
// end, which hangs up when every copy of the lock is closed; PrepareForSleep on request.
// Serves its connection on a thread of its own, since the code under test calls it
// synchronously while being set up.
class FakeLogind {
public:
    // What Inhibit was called with, the caller's unique bus name, and the pipe's read end kept to
    // watch for the lock's release.
    struct Lock {
        std::string what, who, why, mode, caller;
        int readEnd = -1;
    };

    // Registers the Manager object and takes logind's well-known name. If either step fails, bus_
    // is dropped, up() reports false and no serving thread starts. With refuse set, every Inhibit
    // call fails.
    explicit FakeLogind(const std::string& address, bool refuse = false) : refuse_(refuse)
    {
        bus_ = connect(address);
        if (!bus_) return;
        if (sd_bus_add_object_vtable(bus_.get(), nullptr, loginPath, loginManager, vtable, this) < 0
            || sd_bus_request_name(bus_.get(), "org.freedesktop.login1", 0) < 0)
            bus_.reset();
        if (bus_) thread_ = std::thread([this] { serve(); });
    }
    // The thread is stopped and joined before the bus is dropped, because serve() uses bus_ until
    // it sees stop_. The kept read ends are closed last.
    ~FakeLogind()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        bus_.reset();
        for (auto& lock : locks_) ::close(lock.readEnd);
    }
    [[nodiscard]] bool up() const { return bus_ != nullptr; }

    // Emits under the mutex so the call does not overlap sd_bus_process on the serving thread, as
    // an sd-bus connection is not for concurrent use.
    void prepareForSleep(bool starting)
    {
        std::lock_guard guard(mutex_);
        ASSERT_GE(sd_bus_emit_signal(bus_.get(), loginPath, loginManager, "PrepareForSleep", "b", int(starting)), 0);
    }
    // Returns a copy taken under the mutex, since inhibit appends to locks_ on the serving thread.
    [[nodiscard]] std::vector<Lock> locks()
    {
        std::lock_guard guard(mutex_);
        return locks_;
    }

private:
    // Runs inside sd_bus_process on the serving thread, which already holds mutex_, so it appends
    // to locks_ without locking again. A refusal answers with an access-denied error before
    // reading any arguments; its text is what the setup test looks for.
    static int inhibit(sd_bus_message* m, void* userdata, sd_bus_error*)
    {
        auto* self = static_cast<FakeLogind*>(userdata);
        if (self->refuse_) return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_ACCESS_DENIED, "not for you");
        const char *what, *who, *why, *mode;
        if (sd_bus_message_read(m, "ssss", &what, &who, &why, &mode) < 0) return -EINVAL;
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return -errno;
        // The write end is closed here once the reply is built, so the lock's life rests on the
        // copy that reaches the caller, while the read end stays in locks_.
        const int r = sd_bus_reply_method_return(m, "h", ends[1]);
        ::close(ends[1]);
        self->locks_.push_back({what, who, why, mode, sd_bus_message_get_sender(m), ends[0]});
        return r;
    }
    // Handles every pending message under the lock, then waits on the bus fd for at most 10 ms
    // with the lock released, so prepareForSleep and locks() can get in. The short wait also
    // bounds how long the destructor waits for stop_.
    void serve()
    {
        while (!stop_) {
            {
                std::lock_guard guard(mutex_);
                while (sd_bus_process(bus_.get(), nullptr) > 0) {}
            }
            pollfd p{sd_bus_get_fd(bus_.get()), POLLIN, 0};
            ::poll(&p, 1, 10);
        }
    }
    // SD_BUS_VTABLE_UNPRIVILEGED lets any client on the bus call Inhibit.
    static constexpr sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Inhibit", "ssss", "h", inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_SIGNAL("PrepareForSleep", "b", 0),
        SD_BUS_VTABLE_END,
    };

    bool refuse_;
    tarvona::UniqueFlushingBus bus_; // empty when logind's stand-in could not be set up
    std::mutex mutex_;
    std::vector<Lock> locks_;
    // Written by the destructor and read by the serving thread without the mutex, hence atomic.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Drains until `until` holds (or 5 s pass), then briefly more to catch anything extra.
std::vector<Event> collect(PowerEvents& events, const std::function<bool(const std::vector<Event>&)>& until)
{
    std::vector<Event> got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Waits at most ms for the events fd to become readable, then drains it. The loop re-checks
    // until after each 50 ms slice. The final 100 ms take catches events that arrive after until
    // holds, so an unexpected extra event still shows up. If until already holds, as with a count
    // of 0, only that final take runs.
    auto take = [&](int ms) {
        pollfd p{events.fd(), POLLIN, 0};
        if (::poll(&p, 1, ms) != 1) return;
        for (const auto& e : events.drain()) got.push_back(e);
    };
    while (!until(got) && std::chrono::steady_clock::now() < deadline) take(50);
    take(100);
    return got;
}

std::vector<Event> collect(PowerEvents& events, size_t count)
{
    return collect(events, [count](const auto& got) { return got.size() >= count; });
}

// Each test gets its own dbus-daemon. create() turns uevents off so only the sleep side is set up,
// and passes who and why, which the first test expects to find in the lock.
struct LogindBus : ::testing::Test {
    PrivateBus bus;
    void SetUp() override { ASSERT_FALSE(bus.address.empty()) << "dbus-daemon did not start"; }
    LinuxPowerEvents::Setup create()
    {
        LinuxPowerEvents::Options options;
        options.busAddress = bus.address;
        options.uevents = false;
        options.who = "tarvona record";
        options.why = "record the battery before sleep";
        return LinuxPowerEvents::create(options);
    }
};

} // namespace

// Two rounds show that the cycle repeats. Each sleep gets a fresh id, a wrong id leaves the lock
// held, the right one releases it, and waking takes a new delay lock.
TEST_F(LogindBus, SleepWaitsForTheAcknowledgementAndWakingTakesANewLock)
{
    FakeLogind logind(bus.address);
    ASSERT_TRUE(logind.up());
    auto setup = create();
    ASSERT_TRUE(setup.events);
    EXPECT_TRUE(setup.problems.empty());
    auto& events = *setup.events;

    ASSERT_EQ(logind.locks().size(), 1u);
    const auto first = logind.locks()[0];
    EXPECT_EQ(first.what, "sleep");
    EXPECT_EQ(first.who, "tarvona record"); // the caller's words, not the daemon's
    EXPECT_EQ(first.why, "record the battery before sleep");
    EXPECT_EQ(first.mode, "delay");

    uint64_t previousId = 0;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const auto lock = logind.locks().back();
        logind.prepareForSleep(true);
        const auto sleeping = collect(events, 1);
        ASSERT_EQ(sleeping.size(), 1u);
        EXPECT_EQ(sleeping[0].kind, Kind::systemWillSleep);
        EXPECT_NE(sleeping[0].sleepId, previousId);
        previousId = sleeping[0].sleepId;

        EXPECT_FALSE(hungUp(lock.readEnd));
        // previousId + 1 was never handed out, so it must not release the lock.
        events.allowSleep(previousId + 1);
        EXPECT_FALSE(hungUp(lock.readEnd)) << "an unknown id released the lock";
        events.allowSleep(previousId);
        EXPECT_TRUE(hungUp(lock.readEnd));
        // Acknowledging the already-released id again must be harmless, since the round goes on
        // afterwards.
        events.allowSleep(previousId);

        const size_t locksBefore = logind.locks().size();
        logind.prepareForSleep(false);
        // Waits for both the wake-up event and the new Inhibit call, since either may arrive
        // first.
        const auto woken = collect(events, [&](const auto& got) {
            return !got.empty() && logind.locks().size() > locksBefore;
        });
        EXPECT_EQ(woken, (std::vector<Event>{{Kind::systemHasPoweredOn, 0}}));
        ASSERT_EQ(logind.locks().size(), locksBefore + 1);
        EXPECT_FALSE(hungUp(logind.locks().back().readEnd));
    }
    // A last drain checks that no canSystemSleep event was produced on this path.
    for (const auto& e : collect(events, 0)) EXPECT_NE(e.kind, Kind::canSystemSleep);
}

TEST_F(LogindBus, SleepSignalsFromAnyoneButLogindAreIgnored)
{
    FakeLogind logind(bus.address);
    ASSERT_TRUE(logind.up());
    auto setup = create();
    ASSERT_TRUE(setup.events);
    ASSERT_EQ(logind.locks().size(), 1u);
    // The caller's unique name lets the intruder also send the signal straight to the code under
    // test, not only broadcast it.
    const std::string target = logind.locks()[0].caller;

    const auto intruder = connect(bus.address);
    ASSERT_TRUE(intruder);
    ASSERT_GE(sd_bus_emit_signal(intruder.get(), loginPath, loginManager, "PrepareForSleep", "b", 1), 0);
    sd_bus_message* raw = nullptr;
    ASSERT_GE(sd_bus_message_new_signal(intruder.get(), &raw, loginPath, loginManager, "PrepareForSleep"), 0);
    const tarvona::UniqueBusMessage direct(raw);
    ASSERT_GE(sd_bus_message_set_destination(raw, target.c_str()), 0);
    ASSERT_GE(sd_bus_message_append(raw, "b", 1), 0);
    ASSERT_GE(sd_bus_send(intruder.get(), raw, nullptr), 0);
    ASSERT_GE(sd_bus_flush(intruder.get()), 0);

    // logind's own wake-up, sent after the intruder's, marks when everything has arrived.
    logind.prepareForSleep(false);
    // Only the wake-up appears, with no systemWillSleep from either forged signal, and the first
    // lock stays held.
    EXPECT_EQ(collect(*setup.events, 1), (std::vector<Event>{{Kind::systemHasPoweredOn, 0}}));
    EXPECT_FALSE(hungUp(logind.locks()[0].readEnd));
}

TEST_F(LogindBus, ABrokenBusReleasesTheLockAndReportsNothingFurther)
{
    FakeLogind logind(bus.address);
    ASSERT_TRUE(logind.up());
    auto setup = create();
    ASSERT_TRUE(setup.events);
    auto& events = *setup.events;
    logind.prepareForSleep(true);
    const auto sleeping = collect(events, 1);
    ASSERT_EQ(sleeping.size(), 1u);

    // Killing the daemon mid-sleep must release the held lock, end followsSleep and leave the fd
    // quiet.
    bus.kill();
    collect(events, [&](const auto&) { return !events.followsSleep(); });
    EXPECT_FALSE(events.followsSleep());
    EXPECT_TRUE(hungUp(logind.locks()[0].readEnd)) << "a lock nobody will release again";
    pollfd p{events.fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0) << "a dead source keeps the run loop spinning";
    EXPECT_TRUE(events.drain().empty());
    // Acknowledging the old id after the bus is gone must be harmless.
    events.allowSleep(sleeping[0].sleepId);
}

TEST_F(LogindBus, SetupRunsWithWhatWorksAndSaysWhatDoesNot)
{
    struct Case {
        const char* name;
        bool badAddress, logind, refuse;
        bool expectEvents;
        const char* problem;
    };
    // With no bus there are no events at all. A missing logind or a refused lock still gives
    // events. Each case yields exactly one problem naming what failed.
    const Case cases[] = {
        {"no bus", true, false, false, false, "cannot connect to the bus"},
        {"no logind", false, false, false, true, "logind is not on the bus"},
        {"lock refused", false, true, true, true, "no sleep delay lock (not for you)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<FakeLogind> logind;
        if (c.logind) logind.emplace(bus.address, c.refuse);
        LinuxPowerEvents::Options options;
        // A socket path inside the bus directory where nothing listens.
        options.busAddress = c.badAddress ? "unix:path=" + (bus.dir / "nothing").string() : bus.address;
        options.uevents = false;
        const auto setup = LinuxPowerEvents::create(options);
        EXPECT_EQ(setup.events != nullptr, c.expectEvents);
        ASSERT_EQ(setup.problems.size(), 1u);
        EXPECT_NE(setup.problems[0].find(c.problem), std::string::npos) << setup.problems[0];
    }
}

TEST_F(LogindBus, ALogindThatStartsLaterIsAskedForALock)
{
    auto setup = create();
    ASSERT_TRUE(setup.events);
    // logind appears only after setup, so the code must notice its arrival and ask for a lock
    // then. collect keeps draining while waiting for the request.
    FakeLogind logind(bus.address);
    ASSERT_TRUE(logind.up());
    collect(*setup.events, [&](const auto&) { return !logind.locks().empty(); });
    ASSERT_EQ(logind.locks().size(), 1u);

    logind.prepareForSleep(true);
    const auto sleeping = collect(*setup.events, 1);
    ASSERT_EQ(sleeping.size(), 1u);
    setup.events->allowSleep(sleeping[0].sleepId);
    EXPECT_TRUE(hungUp(logind.locks()[0].readEnd));
}

// A message counts only if it is an add, change or remove with SUBSYSTEM exactly power_supply. A
// power_supply word elsewhere, a longer subsystem name, a libudev message, a message without the
// action@path header and an empty message do not count.
TEST(Uevents, OnlyPowerSupplyAddChangeAndRemoveCount)
{
    using namespace std::string_view_literals;
    const struct {
        std::string_view message;
        bool counts;
    } cases[] = {
        {"change@/devices/LNXSYSTM:00/ACPI0003:00/power_supply/AC\0ACTION=change\0"
         "SUBSYSTEM=power_supply\0POWER_SUPPLY_ONLINE=1\0SEQNUM=4711"sv, true},
        {"add@/devices/platform/usb-pd/power_supply/ucsi-source-psy-1\0SUBSYSTEM=power_supply"sv, true},
        {"remove@/devices/x/power_supply/BAT1\0SUBSYSTEM=power_supply\0"sv, true},
        {"bind@/devices/x/power_supply/BAT1\0SUBSYSTEM=power_supply\0"sv, false},
        {"change@/devices/pci0000:00/usb1\0SUBSYSTEM=usb\0POWER_SUPPLY_NAME=power_supply\0"sv, false},
        {"change@/devices/x\0SUBSYSTEM=power_supply_extra\0"sv, false},
        {"libudev\0\xfe\xed\xca\xfe SUBSYSTEM=power_supply\0"sv, false},
        {"SUBSYSTEM=power_supply"sv, false},
        {""sv, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LinuxPowerEvents::isPowerSupplyChange(c.message), c.counts) << c.message.substr(0, 40);
}

TEST(Uevents, ABurstBecomesOneChangeAndOtherDevicesNone)
{
    int pair[2];
    // SOCK_DGRAM keeps each uevent a separate message. ueventFd hands one end to the code, and
    // sleep is off, so no bus is needed.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair), 0);
    LinuxPowerEvents::Options options;
    options.sleep = false;
    options.ueventFd = pair[0];
    auto setup = LinuxPowerEvents::create(options);
    ASSERT_TRUE(setup.events);
    auto& events = *setup.events;
    auto send = [&](std::string_view m) { ASSERT_EQ(::send(pair[1], m.data(), m.size(), 0), ssize_t(m.size())); };
    using namespace std::string_view_literals;
    const auto acChange = "change@/devices/AC\0SUBSYSTEM=power_supply\0"sv;
    const auto usbChange = "change@/devices/usb1\0SUBSYSTEM=usb\0"sv;

    send(acChange);
    send(usbChange);
    send(acChange);
    send("change@/devices/BAT0\0SUBSYSTEM=power_supply\0"sv);
    // Three power-supply messages mixed with a USB one collapse into a single powerSourceChanged.
    EXPECT_EQ(collect(events, 1), (std::vector<Event>{{Kind::powerSourceChanged, 0}}));

    send(usbChange);
    pollfd p{events.fd(), POLLIN, 0};
    // A lone USB message still makes the fd readable, but draining it gives no event and leaves
    // the fd quiet.
    EXPECT_EQ(::poll(&p, 1, 1000), 1);
    EXPECT_TRUE(events.drain().empty());
    EXPECT_EQ(::poll(&p, 1, 0), 0);
    ::close(pair[1]);
}
