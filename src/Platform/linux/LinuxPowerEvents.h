// LinuxPowerEvents: the power messages of a Linux machine, from two sources behind one fd.
//
// - Power-source changes: the kernel's uevents (a NETLINK_KOBJECT_UEVENT socket on the kernel
//   group). Every add, change or remove of a power_supply device counts; the events found in
//   one drain() become a single powerSourceChanged, and so does a receive-buffer overflow,
//   since a change may have been lost in it. Messages not sent by the kernel are dropped.
// - Sleep and wake: logind on the system bus. We hold a "delay" inhibitor lock for "sleep", in
//   the name and with the reason the caller gives (the daemon and the recorder each say who they are);
//   PrepareForSleep(true) becomes systemWillSleep with a fresh id, and allowSleep(id) closes
//   the lock, which lets the sleep go ahead. PrepareForSleep(false) becomes
//   systemHasPoweredOn, and a new lock is taken for the next sleep. Linux has no idle-sleep
//   vote, so canSystemSleep is never reported. Only signals from the current owner of
//   logind's bus name count: the bus delivers signals addressed to us from anyone.
//
// fd() is an epoll descriptor over both sources; drain() never blocks (the new lock after a
// wake is requested asynchronously). Not thread-safe: owned by the main thread.
// create() runs with whichever sources could be set up and gives no object when neither
// could; the texts it returns say what failed. A source that breaks later (the bus goes away,
// the socket fails) is closed and reports nothing further; the other one carries on.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Foundation/FileDescriptor.h"
#include "Platform/PowerEvents.h"
#include "Platform/linux/SdBus.h"


namespace tarvona {

class LinuxPowerEvents final : public PowerEvents {
public:
    struct Options {
        bool sleep = true;          // follow logind's sleep / wake cycle
        std::string busAddress;     // the bus logind is on; empty: the system bus
        // Who holds the delay lock and why, as logind lists it (`systemd-inhibit --list`).
        std::string who = "tarvona";
        std::string why = "prepare for sleep";
        bool uevents = true;        // follow power_supply uevents
        // With uevents: read them from this datagram socket instead of the kernel's netlink
        // group (tests feed it from a socketpair). Taken over: closed by the object, or by
        // create() when it gives none.
        int ueventFd = -1;
    };
    struct Setup {
        std::unique_ptr<LinuxPowerEvents> events; // absent when neither source could be set up
        std::vector<std::string> problems;        // one text per source that failed, for the log
    };
    [[nodiscard]] static Setup create(const Options& options);

    // Whether one uevent message is an add, change or remove of a power_supply device. Only
    // the kernel's own format ("action@devpath" then NUL-separated KEY=VALUE) is accepted.
    [[nodiscard]] static bool isPowerSupplyChange(std::string_view message);

    ~LinuxPowerEvents() override;
    LinuxPowerEvents(const LinuxPowerEvents&) = delete;
    LinuxPowerEvents& operator=(const LinuxPowerEvents&) = delete;

    [[nodiscard]] int fd() const override { return epoll_.get(); }
    [[nodiscard]] std::vector<Event> drain() override;
    void allowSleep(uint64_t sleepId) override;

    // The sources still running (tests, and the daemon's start-up log).
    [[nodiscard]] bool followsSleep() const { return bus_ != nullptr; }
    [[nodiscard]] bool followsUevents() const { return static_cast<bool>(uevents_); }

private:
    LinuxPowerEvents() = default;

    [[nodiscard]] std::optional<std::string> openUevents(UniqueFd fd); // fd: the socket handed over, if any
    [[nodiscard]] std::optional<std::string> openBus(const Options& options);
    void closeUevents();
    void closeBus();
    void closeInhibitor();
    [[nodiscard]] bool receiveUevents(); // true: stopped early with more to read
    [[nodiscard]] bool processBus();     // likewise
    void watchBus();
    void requestInhibitor();
    void pump();

    struct Bus; // the bus's callbacks
    friend struct Bus;

    UniqueFd epoll_;
    UniqueFd ready_; // eventfd: readable while work is left that no other fd announces
    UniqueFd uevents_;
    bool ueventsFromKernel_ = false;
    UniqueBus bus_;
    int busFd_ = -1;          // the bus fd while it is in epoll_
    uint32_t busEvents_ = 0;  // what the bus fd is registered for in epoll_
    std::string logindOwner_; // unique bus name of logind; empty while it has none
    std::string who_, why_;   // the delay lock's holder and reason
    UniqueFd inhibitor_;
    bool inhibitRequested_ = false;
    bool preparing_ = false;               // between PrepareForSleep(true) and (false)
    std::optional<uint64_t> pendingSleep_; // will-sleep reported, not yet allowed
    uint64_t nextSleepId_ = 1;
    std::vector<Event> pending_;
};

} // namespace tarvona
