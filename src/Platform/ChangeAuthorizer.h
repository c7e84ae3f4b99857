// ChangeAuthorizer: who may change the charge settings, besides being a signed client.
//
// Reading the status is open to every client that passed the signature check; changing the
// configuration also needs this seam's consent. Backends: the virtual Mac (every signed client
// may change, as on a Mac), Linux (polkit: root always; the user of the active local session
// without a password; others refused; polkit absent means root only) and a table for tests.
// `consoleUser` names the user sitting at the machine, who, like root, always gets a connection.
//
// Thread-safety: both calls may come from several threads at once (the daemon's peer checkers);
// backends lock what they share. Neither ever throws or blocks for long (polkit is asked with a
// bounded time-out).
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

namespace tarvona {

class ChangeAuthorizer {
public:
    struct Requester {
        pid_t pid = 0;
        uid_t uid = 0;
    };

    virtual ~ChangeAuthorizer() = default;
    // Absent when the requester may change the settings; otherwise why not, in words that follow
    // "not allowed to change the charge settings: ".
    [[nodiscard]] virtual std::optional<std::string> refusal(const Requester& who) = 0;
    // The user of the machine's console (the active local session), if there is one.
    [[nodiscard]] virtual std::optional<uid_t> consoleUser() = 0;
};

// The prefix of the daemon's answer to a configuration from a requester it refuses.
inline constexpr const char* notAllowedToChange = "not allowed to change the charge settings: ";

} // namespace tarvona
