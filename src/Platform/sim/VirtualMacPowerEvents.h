// VirtualMacPowerEvents: a subscription to a virtual Mac's power-source and sleep / wake
// events over its socket. subscribe() gives no subscription when the machine cannot be
// reached. A will-sleep event is held by the machine until allowSleep(id) (or its time-out).
//
// When the machine goes away (it restarted), the subscription is made again with back-off
// (1 s, doubling up to 60 s); `notice` is told of the loss and of the return, and the return
// is reported as a power-source change, since changes may have been missed meanwhile. fd() is an
// epoll descriptor over the stream and the back-off timer, so it stays the same throughout.
// Not thread-safe: owned by the main thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "Foundation/FileDescriptor.h"
#include "Platform/PowerEvents.h"

namespace tarvona {

class VirtualMacPowerEvents final : public PowerEvents {
public:
    using Notice = std::function<void(const std::string& line)>;
    [[nodiscard]] static std::unique_ptr<VirtualMacPowerEvents> subscribe(const std::filesystem::path& root,
                                                                        Notice notice = {});
    ~VirtualMacPowerEvents() override;
    VirtualMacPowerEvents(const VirtualMacPowerEvents&) = delete;
    VirtualMacPowerEvents& operator=(const VirtualMacPowerEvents&) = delete;

    [[nodiscard]] int fd() const override { return epoll_.get(); }
    [[nodiscard]] std::vector<Event> drain() override;
    void allowSleep(uint64_t sleepId) override;
    // The notice may also be set after subscribing (the daemon's log exists by then).
    void setNotice(Notice notice) { notice_ = std::move(notice); }

private:
    VirtualMacPowerEvents() = default;
    void lose();
    bool resubscribe();
    void armTimer();
    void say(const std::string& line) const
    {
        if (notice_) notice_(line);
    }

    std::filesystem::path root_;
    Notice notice_;
    UniqueFd epoll_;
    UniqueFd stream_;
    UniqueFd timer_;
    double backoff_ = 1;
    unsigned failures_ = 0;
};

} // namespace tarvona
