// PlistDefaultsStore: user defaults as one binary property-list file per suite,
// "<folder>/<suite>.plist", the folder being Folders::userPreferences (the platform's
// ~/Library/Preferences layout).
//
// A file is replaced whole and atomically (written beside it, flushed, renamed over it), so a
// crash leaves the old or the new domain, never a torn one. A file that exists but cannot be
// read as a dictionary reads as absent; before a write would replace it, it is kept aside as
// "<suite>.plist.unreadable" so nothing the user had is lost. Not thread-safe: one owner.
#pragma once

#include <filesystem>

#include "Platform/DefaultsStore.h"

namespace tarvona {

class PlistDefaultsStore final : public DefaultsStore {
public:
    explicit PlistDefaultsStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

    [[nodiscard]] std::optional<PropertyDictionary> persistentDomain(std::string_view suite) const override;
    [[nodiscard]] bool setPersistentDomain(std::string_view suite, const PropertyDictionary& domain) override;

    [[nodiscard]] std::filesystem::path fileFor(std::string_view suite) const;

private:
    std::filesystem::path folder_;
};

} // namespace tarvona
