// VirtualMacBatteryService: the battery of a virtual Mac: its battery service's property
// dictionary, read over the machine's socket as a binary property list and parsed here
// (AppleSmartBattery). A machine that cannot be reached, or that was told to have no battery,
// gives noBattery; one told to make its battery unreadable gives its code.
//
// One connection is kept for the life of the object, so a daemon polling the battery does not
// connect each time: it is opened at the first read, and opened afresh when the machine closed
// it (it restarted) or when an exchange on it failed (a late answer must never be taken for the
// next one). Thread-safe: reads take turns on the connection.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>

#include "Foundation/FileDescriptor.h"
#include "Platform/BatteryService.h"

namespace tarvona {

class VirtualMacBatteryService final : public BatteryService {
public:
    explicit VirtualMacBatteryService(std::filesystem::path root) : root_(std::move(root)) {}
    [[nodiscard]] std::expected<BatterySnapshot, Failure> read() const override;

private:
    [[nodiscard]] std::expected<std::string, std::string> ask(std::string_view packet) const;

    std::filesystem::path root_;
    mutable std::mutex lock_;
    mutable UniqueFd socket_;
};

} // namespace tarvona
