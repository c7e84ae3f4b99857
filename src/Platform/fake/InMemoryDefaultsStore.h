// InMemoryDefaultsStore: user defaults held in memory, for tests. A suite can be made to refuse
// writes, to exercise callers' failure paths. Not thread-safe.
#pragma once

#include <map>
#include <set>
#include <string>

#include "Platform/DefaultsStore.h"

namespace tarvona {

class InMemoryDefaultsStore final : public DefaultsStore {
public:
    [[nodiscard]] std::optional<PropertyDictionary> persistentDomain(std::string_view suite) const override;
    [[nodiscard]] bool setPersistentDomain(std::string_view suite, const PropertyDictionary& domain) override;

    std::map<std::string, PropertyDictionary, std::less<>> domains;
    std::set<std::string, std::less<>> readOnlySuites;
};

} // namespace tarvona
