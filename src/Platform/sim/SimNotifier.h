// SimNotifier: the virtual Mac's notification centre. Each notification becomes one JSON line
// {"at": <seconds since 1970>, "id", "title", "body"} (and "action": {"label", "arguments"} when
// the alert suggests one; the machine has no buttons to press) appended to
// <machine root>/.vmac/notifications.log (`tarvona-vmac ctl notifications` prints them).
// One thread at a time.
#pragma once

#include <filesystem>

#include "Platform/Notifier.h"

namespace tarvona {

class SimNotifier final : public Notifier {
public:
    explicit SimNotifier(std::filesystem::path machineRoot) : root_(std::move(machineRoot)) {}
    [[nodiscard]] static std::filesystem::path logFile(const std::filesystem::path& machineRoot);
    [[nodiscard]] std::expected<void, std::string> post(const Notification& notification) override;

private:
    std::filesystem::path root_;
};

} // namespace tarvona
