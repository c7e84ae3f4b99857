// FakeNotifier: keeps the notifications it is given; `failing` makes every post fail.
#pragma once

#include <vector>

#include "Platform/Notifier.h"

namespace tarvona {

class FakeNotifier final : public Notifier {
public:
    [[nodiscard]] std::expected<void, std::string> post(const Notification& n) override
    {
        if (failing) return std::unexpected(std::string("notification service unavailable"));
        posted.push_back(n);
        return {};
    }
    std::vector<Notification> posted;
    bool failing = false;
};

} // namespace tarvona
