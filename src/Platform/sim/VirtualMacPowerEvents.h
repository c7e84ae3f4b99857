// VirtualMacPowerEvents: a subscription to a virtual Mac's power-source and sleep / wake
// events over its socket. subscribe() gives no subscription when the machine cannot be
// reached. A will-sleep event is held by the machine until allowSleep(id) (or its time-out).
// Not thread-safe: owned by the main thread.
#pragma once

#include <filesystem>
#include <memory>

#include "Platform/PowerEvents.h"

namespace tarvona {

class VirtualMacPowerEvents final : public PowerEvents {
public:
    [[nodiscard]] static std::unique_ptr<VirtualMacPowerEvents> subscribe(const std::filesystem::path& root);
    ~VirtualMacPowerEvents() override;
    VirtualMacPowerEvents(const VirtualMacPowerEvents&) = delete;
    VirtualMacPowerEvents& operator=(const VirtualMacPowerEvents&) = delete;

    [[nodiscard]] int fd() const override { return fd_; }
    [[nodiscard]] std::vector<Event> drain() override;
    void allowSleep(uint64_t sleepId) override;

private:
    explicit VirtualMacPowerEvents(int fd) : fd_(fd) {}
    int fd_ = -1;
};

} // namespace tarvona
