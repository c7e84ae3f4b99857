// HelperClient: the client side of the daemon's service.
//
// Keeps one connection to the daemon's socket (made on first use, and again after the daemon
// closed it), sends `statusWithReply:` and `applyWithConfig:withReply:`, and completes each
// operation exactly once: with the reply, or with a `ClientError` when the connection fails
// first. A reply racing the connection's failure is settled by a `Once`; whichever comes first
// wins. There is no time-out: an operation waits for its reply or for the connection to end.
// A connection the daemon closed as idle is made again and the operation sent once more (the
// daemon read nothing of it). When the daemon refuses this program it says why, and the error
// carries that reason. Before anything is sent, the socket must be served by root or by the
// client's own user: a socket another user put in the daemon's place is never trusted.
// `follow` keeps a second connection open, on which the daemon pushes each change of status.
//
// Thread-safety: every method may be called from any thread; `lock` serializes making, using and
// clearing the connection. Completions run on the connection's reader thread (or on the
// caller's thread when the daemon cannot be reached), so the waiting forms must not be called
// from a completion. Destroying the client invalidates its connection; operations still
// waiting then fail with `notInstalled`.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>

#include "ChargeControl/ChargeConfig.h"
#include "ChargeControl/HelperStatus.h"
#include "Platform/Folders.h"

namespace tarvona {

// Runs the first of several competing callbacks; the rest do nothing.
class Once {
public:
    // True for the first caller only.
    [[nodiscard]] bool claim()
    {
        std::lock_guard g(lock_);
        if (done_) return false;
        done_ = true;
        return true;
    }

private:
    std::mutex lock_;
    bool done_ = false;
};

class HelperClient {
public:
    struct ClientError {
        enum class Kind { notInstalled, rejected, badReply };
        Kind kind = Kind::badReply;
        std::string payload; // the connection's reason, or the daemon's refusal text
        // notInstalled because the daemon refused this program (its reason in `payload`): the
        // daemon is there, but will not talk to us.
        bool programRefused = false;

        [[nodiscard]] static ClientError notInstalled(std::string why) { return {Kind::notInstalled, std::move(why)}; }
        [[nodiscard]] static ClientError rejected(std::string text) { return {Kind::rejected, std::move(text)}; }
        [[nodiscard]] static ClientError badReply() { return {Kind::badReply, {}}; }
        [[nodiscard]] static ClientError refusedProgram(std::string why) { return {Kind::notInstalled, std::move(why), true}; }
        // notInstalled because nothing listens at the socket (no such file, or nobody accepts):
        // the daemon is not running, as opposed to one that is there but out of reach.
        [[nodiscard]] bool daemonAbsent() const;
        // "Helper not reachable: ...", "Helper refused: ...", "Unexpected reply from helper",
        // "the daemon refused this program: ...".
        [[nodiscard]] std::string description() const;
        bool operator==(const ClientError&) const = default;
    };

    using StatusCompletion = std::function<void(std::expected<HelperStatus, ClientError>)>;
    using ApplyCompletion = std::function<void(std::expected<void, ClientError>)>;

    // The client of the daemon listening at `socketPath` (see `socketPath(folders)`).
    explicit HelperClient(std::filesystem::path socketPath);
    ~HelperClient();
    HelperClient(const HelperClient&) = delete;
    HelperClient& operator=(const HelperClient&) = delete;

    // Where the daemon listens on this machine: under the virtual Mac's root
    // ("<root>/var/run/<service>.sock"), else the systemd socket "/run/tarvona/<service>.sock".
    [[nodiscard]] static std::filesystem::path socketPath(const Folders& folders);
    // Why a socket served by `serverUid` is not to be trusted by this process; absent when it
    // is (root, or this process's own user).
    [[nodiscard]] static std::optional<std::string> distrust(uid_t serverUid);

    void status(StatusCompletion completion);
    void apply(const ChargeConfig& config, ApplyCompletion completion);

    // Following the daemon's status on a connection of its own: `onStatus` runs with the status
    // now and again each time it changes; `onEnd` runs once when following stops (the daemon
    // went away or refused us, sent something unreadable, or does not offer following), after
    // which nothing more arrives. Both run on the connection's thread, one at a time.
    // Destroying the handle stops following quietly (`onEnd` does not run).
    class Following {
    public:
        virtual ~Following() = default;
    };
    using StatusHandler = std::function<void(HelperStatus status)>;
    using EndHandler = std::function<void(ClientError why)>;
    [[nodiscard]] std::expected<std::unique_ptr<Following>, ClientError> follow(StatusHandler onStatus, EndHandler onEnd);

    // The same, waiting for the outcome.
    [[nodiscard]] std::expected<HelperStatus, ClientError> status();
    [[nodiscard]] std::expected<void, ClientError> apply(const ChargeConfig& config);

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

} // namespace tarvona
