/*
 * Checks suite names, and reads or writes single keys of one suite by fetching or replacing that
 * suite's whole dictionary through the store.
 */
#include "Platform/DefaultsStore.h"

namespace tarvona {

bool DefaultsStore::isValidSuiteName(std::string_view suite)
{
    // The name is also capped at 200 characters.
    if (suite.empty() || suite.size() > 200 || suite.front() == '.') return false;
    for (char c : suite) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::optional<PropertyValue> Defaults::value(std::string_view key) const
{
    const auto domain = store_->persistentDomain(suite_);
    if (!domain) return std::nullopt;
    if (const PropertyValue* v = lookup(*domain, key)) return *v;
    return std::nullopt;
}

bool Defaults::boolValue(std::string_view key) const
{
    const auto v = value(key);
    if (!v) return false;
    // A stored string counts as true only when it is exactly YES, yes, true or 1, so "TRUE" or
    // "Yes" read as false.
    if (const std::string* s = v->asString()) return *s == "YES" || *s == "yes" || *s == "true" || *s == "1";
    return v->asBool().value_or(false);
}

bool Defaults::set(std::string_view key, PropertyValue value)
{
    if (!DefaultsStore::isValidSuiteName(suite_)) return false;
    // This is a read-modify-write of the whole domain, so other keys are kept. An unreadable
    // domain starts empty, so writing it keeps only this key.
    PropertyDictionary domain = store_->persistentDomain(suite_).value_or(PropertyDictionary{});
    domain.insert_or_assign(std::string(key), std::move(value));
    return store_->setPersistentDomain(suite_, domain);
}

} // namespace tarvona
