// SimChangeAuthorizer: the virtual Mac's rule for changes: every signed client may change the
// charge settings, as on a Mac, where the code-signing requirement is the only gate. The console
// user is the owner of the machine's root folder (the user who started the machine), read once.
// Thread-safe: immutable after construction.
#pragma once

#include <filesystem>
#include <sys/stat.h>

#include "Platform/ChangeAuthorizer.h"

namespace tarvona {

class SimChangeAuthorizer final : public ChangeAuthorizer {
public:
    explicit SimChangeAuthorizer(const std::filesystem::path& machineRoot)
    {
        struct stat st{};
        if (::stat(machineRoot.c_str(), &st) == 0) console_ = st.st_uid;
    }
    [[nodiscard]] std::optional<std::string> refusal(const Requester&) override { return std::nullopt; }
    [[nodiscard]] std::optional<uid_t> consoleUser() override { return console_; }

private:
    std::optional<uid_t> console_;
};

} // namespace tarvona
