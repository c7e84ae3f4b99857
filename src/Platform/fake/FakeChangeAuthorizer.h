// FakeChangeAuthorizer: for tests. Users listed in `allowed` (and root) may change; everyone
// else is refused with `why`. Records the requesters it was asked about. Thread-safe.
#pragma once

#include <mutex>
#include <set>
#include <vector>

#include "Platform/ChangeAuthorizer.h"

namespace tarvona {

class FakeChangeAuthorizer final : public ChangeAuthorizer {
public:
    std::set<uid_t> allowed;
    std::string why = "only root and the user of the active local session may change them";
    std::optional<uid_t> console;

    [[nodiscard]] std::optional<std::string> refusal(const Requester& who) override
    {
        std::lock_guard g(lock_);
        asked_.push_back(who.uid);
        if (who.uid == 0 || allowed.contains(who.uid)) return std::nullopt;
        return why;
    }
    [[nodiscard]] std::optional<uid_t> consoleUser() override { return console; }
    [[nodiscard]] std::vector<uid_t> asked() const
    {
        std::lock_guard g(lock_);
        return asked_;
    }

private:
    mutable std::mutex lock_;
    std::vector<uid_t> asked_;
};

} // namespace tarvona
