/*
 * Holds suites in a map. Reading an invalid or unknown suite gives nullopt. A write replaces the
 * whole domain and returns false, changing nothing, when the suite is invalid or read-only.
 */
#include "Platform/fake/InMemoryDefaultsStore.h"

namespace tarvona {

std::optional<PropertyDictionary> InMemoryDefaultsStore::persistentDomain(std::string_view suite) const
{
    if (!isValidSuiteName(suite)) return std::nullopt;
    const auto it = domains.find(suite);
    if (it == domains.end()) return std::nullopt;
    return it->second;
}

bool InMemoryDefaultsStore::setPersistentDomain(std::string_view suite, const PropertyDictionary& domain)
{
    if (!isValidSuiteName(suite) || readOnlySuites.contains(suite)) return false;
    domains.insert_or_assign(std::string(suite), domain);
    return true;
}

} // namespace tarvona
