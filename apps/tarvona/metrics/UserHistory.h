// UserHistory: whose history a metrics export reads, and reading it without trusting it.
//
// Run by an ordinary user (or on the virtual Mac), the export reads that user's own history.
// Run as root (the system timer), it reads the history of the user at the machine's console:
// seat0's active session, as logind records it; with nobody there it reads none. That file,
// its folder and its contents are the user's: root must not follow a link the user placed, nor
// leave root-owned journal files in the user's folder, nor parse the file with root's rights.
// So the reading happens in a child process that has become the user for good (no supplementary
// groups, the user's group and user id, no way back) and hands back only the figures, as a
// small JSON document that the parent reads bounded in size and time and decodes strictly.
//
// Failures come back as text for a warning; the export then goes on with the machine's figures.
// A child that does not finish within its time is killed. Not thread-safe: call from the main
// thread before any other thread is started (it forks).
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

namespace tarvona::metrics {

struct HistoryOwner {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name;
    std::filesystem::path home;
};

// The user of seat0's active session (logind), if any.
[[nodiscard]] std::optional<uid_t> consoleUser();
// The user database's entry for `uid`.
[[nodiscard]] std::optional<HistoryOwner> lookUpUser(uid_t uid);

// The history file of a user who keeps the default data folder (~/.local/share).
[[nodiscard]] std::filesystem::path defaultHistoryOf(const HistoryOwner& owner);

struct RunLimits {
    std::chrono::milliseconds time{10'000};
    size_t bytes = 64 * 1024;
};

// Runs `work` in a child process that has become `owner` and returns what it produced. The
// child's failure (its message, or a crash, or too much output) is an error.
[[nodiscard]] std::expected<std::string, std::string> runAsUser(const HistoryOwner& owner,
                                                               const std::function<std::expected<std::string, std::string>()>& work,
                                                               RunLimits limits = {});

} // namespace tarvona::metrics
