// ConfigStore: where the daemon keeps its configuration, and how it reads and writes it.
//
// Reading tries the current file, then the files left by the product's two earlier names; the
// first one that can be read decides: it is decoded and sanitized, and if it does not decode the
// defaults are used (later files are not tried). Writing goes to the current file only,
// atomically: a temporary file in the same folder is written, flushed to disk and renamed over
// the old one, so a crash mid-save leaves the old file or the new one, never a torn one.
// Not thread-safe (the daemon's main thread owns it). Failures: `load` never fails (defaults);
// `save` reports whether the file was replaced, and the caller carries on either way.
#pragma once

#include <filesystem>
#include <vector>

#include "ChargeControl/ChargeConfig.h"
#include "Platform/Folders.h"

namespace tarvona {

struct ConfigStore {
    std::filesystem::path current;
    std::vector<std::filesystem::path> legacy;

    // The product's files on this machine (HelperConstants::configURL and the two earlier names).
    [[nodiscard]] static ConfigStore forFolders(const Folders& folders);

    [[nodiscard]] ChargeConfig load(Date now) const;
    [[nodiscard]] bool save(const ChargeConfig& config) const;
};

} // namespace tarvona
