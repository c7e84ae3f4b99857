// DefaultsStore: the user's settings, kept as named suites ("domains"), each a dictionary of
// key → property value, as the platform's user defaults keep them.
//
// Backends implement two operations on whole domains: PlistDefaultsStore (one property-list
// file per suite) and the in-memory fake for tests. `Defaults` is the handle most code wants:
// one suite, read and written key by key. A suite name must be a plain identifier (letters,
// digits, ".", "-", "_", not starting with "."), because backends may turn it into a file name;
// any other name is treated as a suite that cannot be opened.
//
// Failure: reading never fails (a missing or unreadable domain is absent); a write reports
// false when it could not be stored, and then changes nothing. Not thread-safe: one owner.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Foundation/PropertyValue.h"

namespace tarvona {

class DefaultsStore {
public:
    virtual ~DefaultsStore() = default;

    // The suite's stored dictionary; absent when nothing is stored under the name or the name
    // cannot name a suite.
    [[nodiscard]] virtual std::optional<PropertyDictionary> persistentDomain(std::string_view suite) const = 0;
    // Replaces the suite's dictionary. False when the name is unusable or it could not be stored.
    [[nodiscard]] virtual bool setPersistentDomain(std::string_view suite, const PropertyDictionary& domain) = 0;

    [[nodiscard]] static bool isValidSuiteName(std::string_view suite);
};

// One suite of a DefaultsStore.
class Defaults {
public:
    Defaults(DefaultsStore& store, std::string suite) : store_(&store), suite_(std::move(suite)) {}

    [[nodiscard]] const std::string& suite() const { return suite_; }
    [[nodiscard]] DefaultsStore& store() const { return *store_; }
    [[nodiscard]] std::optional<PropertyValue> value(std::string_view key) const;
    // The platform's reading of a boolean setting: false when absent or not boolean-like.
    [[nodiscard]] bool boolValue(std::string_view key) const;
    // Stores one key; false when the suite could not be written.
    [[nodiscard]] bool set(std::string_view key, PropertyValue value);

private:
    DefaultsStore* store_;
    std::string suite_;
};

} // namespace tarvona
