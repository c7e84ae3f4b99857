/*
 * Reads the charge configuration from the current path and then from the legacy paths, and the
 * first file present decides the result. A present file that cannot be read or decoded is logged
 * and remembered for `problem`. When that file is the current one, it is marked to be kept aside.
 * `save` keeps it aside, by hard link or by rename, before it writes the new configuration
 * atomically to the current path, and a failure at either step is recorded until a save succeeds.
 */
#include "ConfigStore.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "ChargeControl/HelperConstants.h"
#include "Foundation/AtomicFile.h"
#include "Foundation/FileRead.h"

namespace tarvona {

namespace {

// "2026-03-01T14:05:09Z" -> "20260301T140509Z"
std::string compactTime(Date d)
{
    std::string out;
    for (char c : d.iso8601())
        if (c != '-' && c != ':') out += c;
    return out;
}

} // namespace

ConfigStore ConfigStore::forFolders(const Folders& folders)
{
    return ConfigStore{folders.resolve(std::string(HelperConstants::configURL)),
                       {folders.resolve("/Library/Application Support/Quenlo/helper-config.json"),
                        folders.resolve("/Library/Application Support/Pilvora/helper-config.json")}};
}

ChargeConfig ConfigStore::load(Date now)
{
    // The current path comes first, so a current file shadows every legacy one.
    std::vector<std::filesystem::path> candidates{current};
    candidates.insert(candidates.end(), legacy.begin(), legacy.end());
    auto unusable = [&](const std::filesystem::path& path, const std::string& why) {
        note("config: " + path.string() + " unusable: " + why);
        // Only the first unusable file's message is kept for `problem`; any later ones are only
        // logged.
        if (!unusable_) unusable_ = "Configuration file unusable: " + path.filename().string() + " " + why;
        if (path == current) keepAside_ = true;
    };
    for (const auto& path : candidates) {
        std::error_code ec;
        const auto st = std::filesystem::symlink_status(path, ec);
        // symlink_status looks at a link itself, so a link counts as present even when its target
        // is missing.
        if (ec || !std::filesystem::exists(st)) continue;
        auto bytes = readFileBounded(path, kChargeDocumentMaxBytes);
        if (!bytes) {
            unusable(path, "is not a readable regular file of at most 64 KiB");
            continue;
        }
        auto config = ChargeConfig::decode(*bytes);
        if (config) return config->sanitized(now);
        // A present file that fails to decode ends the search: legacy files after it are not
        // tried.
        unusable(path, "does not decode (" + config.error().message + "), defaults in use");
        return ChargeConfig::defaultConfig();
    }
    return ChargeConfig::defaultConfig();
}

std::expected<void, std::string> ConfigStore::keepAside()
{
    std::error_code ec;
    // With nothing at the current path there is nothing to keep, and the call succeeds.
    if (!std::filesystem::exists(std::filesystem::symlink_status(current, ec))) return {};
    const std::string base = current.string() + ".unusable-" + compactTime(clock());
    for (int n = 1; n <= 20; ++n) {
        // Names run from base through base-2 up to base-20; a name already taken moves on to the
        // next.
        const std::string aside = n == 1 ? base : base + "-" + std::to_string(n);
        // A second name for the same file: nothing is copied, and the original stays in place
        // until the atomic save replaces it.
        if (::link(current.c_str(), aside.c_str()) != 0) {
            if (errno == EEXIST) continue;
            // A folder cannot be linked: move it aside instead.
            if (::rename(current.c_str(), aside.c_str()) != 0)
                return std::unexpected("could not keep the unusable file aside: " + std::string(std::strerror(errno)));
        }
        note("config: kept the unusable file as " + aside);
        if (unusable_) *unusable_ += "; kept as " + std::filesystem::path(aside).filename().string();
        return {};
    }
    return std::unexpected(std::string("could not keep the unusable file aside: too many copies"));
}

std::expected<void, std::string> ConfigStore::save(const ChargeConfig& config)
{
    std::error_code ec;
    std::filesystem::create_directories(current.parent_path(), ec);
    std::expected<void, std::string> result;
    if (keepAside_) {
        result = keepAside();
        // The flag clears only on success, so a failed keep-aside is tried again at the next save.
        if (result) keepAside_ = false;
    }
    // Skipped when keeping aside failed, so the unusable file is never overwritten.
    if (result) result = writeFileAtomically(current, config.encode(), 0644);
    if (!result) {
        saveError_ = "Configuration not saved: " + result.error();
        note(*saveError_);
        return std::unexpected(*saveError_);
    }
    // With no save error, `problem` falls back to the unusable-file message.
    saveError_.reset();
    return {};
}

} // namespace tarvona
