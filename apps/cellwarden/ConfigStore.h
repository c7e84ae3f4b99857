// ConfigStore: where the daemon keeps its configuration, and how it reads and writes it.
//
// Reading tries the current file, then the files left by the product's two earlier names. Each
// is read as every outside file is (Foundation/FileRead.h: without blocking, regular files
// only, at most kChargeDocumentMaxBytes); a file that is missing or cannot be read that way is
// skipped. The first one read decides: it is decoded and sanitized, and if it does not decode
// the defaults are used (later files are not tried).
//
// Nothing unusable is lost silently: a file that is present but unusable is logged once and
// reported by `problem` (the status's last error), and when it is the current file it is kept
// aside ("helper-config.json.unusable-<UTC time>", beside it) before the first save over it. If
// it cannot be kept aside, the save fails rather than overwrite it.
//
// Writing goes to the current file only, atomically (Foundation/AtomicFile.h). A failed save is
// reported to the caller, logged, and kept in `problem` until a save succeeds.
//
// Not thread-safe (the daemon's main thread owns it). `load` never fails (defaults).
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ChargeControl/ChargeConfig.h"
#include "Platform/Folders.h"

namespace tarvona {

class ConfigStore {
public:
    ConfigStore() = default;
    explicit ConfigStore(std::filesystem::path current, std::vector<std::filesystem::path> legacy = {})
        : current(std::move(current)), legacy(std::move(legacy)) {}

    // The product's files on this machine (HelperConstants::configURL and the two earlier names).
    [[nodiscard]] static ConfigStore forFolders(const Folders& folders);

    [[nodiscard]] ChargeConfig load(Date now);
    // "Configuration not saved: <why>" on failure.
    [[nodiscard]] std::expected<void, std::string> save(const ChargeConfig& config);
    // What the user should know about the files: the last failed save, else an unusable file
    // found at start-up (and where it was kept).
    [[nodiscard]] std::optional<std::string> problem() const { return saveError_ ? saveError_ : unusable_; }
    // The last save's failure, until a save succeeds.
    [[nodiscard]] const std::optional<std::string>& saveError() const { return saveError_; }

    std::filesystem::path current;
    std::vector<std::filesystem::path> legacy;
    std::function<void(const std::string&)> log;           // optional
    std::function<Date()> clock = [] { return Date::now(); }; // names the kept-aside copy

private:
    void note(const std::string& line) const
    {
        if (log) log(line);
    }
    [[nodiscard]] std::expected<void, std::string> keepAside();

    bool keepAside_ = false; // the current file is unusable and still in place
    std::optional<std::string> unusable_;
    std::optional<std::string> saveError_;
};

} // namespace tarvona
