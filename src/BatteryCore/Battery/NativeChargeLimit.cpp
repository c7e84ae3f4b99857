/*
 * Reads the system's charge limit. The policy property list is read with a size bound, and its
 * "policies" data blob is parsed as a second property list: a keyed archive whose flat "$objects"
 * array holds the policy dictionaries. Among the non-terminated policies that carry a "soclimit",
 * the lowest limit wins. Its reason string is taken either inline or through a UID reference into
 * the same array.
 */
#include "BatteryCore/Battery/NativeChargeLimit.h"


#include "Foundation/FileRead.h"
#include "Foundation/PropertyValue.h"
#include "Platform/Folders.h"

namespace tarvona {

namespace {

// A 4 MiB (4 << 20 bytes) bound passed to readFileBounded for the policy file.
constexpr std::uintmax_t kMaxPolicyFileBytes = 4 << 20;

// Integers as stored (a real or a boolean is not one).
std::optional<int64_t> storedInteger(const PropertyValue& v)
{
    if (auto* i = std::get_if<int64_t>(&v.storage())) return *i;
    // Unsigned values above INT64_MAX are rejected instead of turning negative.
    if (auto* u = std::get_if<uint64_t>(&v.storage()); u && *u <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(*u);
    return std::nullopt;
}

} // namespace

std::optional<NativeChargeLimit> NativeChargeLimit::current(const std::filesystem::path& path)
{
    const auto bytes = readFileBounded(path, kMaxPolicyFileBytes);
    if (!bytes) return std::nullopt;
    auto plist = PropertyList::parse(*bytes);
    const PropertyDictionary* top = plist ? plist->asDictionary() : nullptr;
    const PropertyValue* policies = top ? lookup(*top, "policies") : nullptr;
    const PropertyData* data = policies ? policies->asData() : nullptr;
    if (!data) return std::nullopt;
    return parse(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
}

std::optional<NativeChargeLimit> NativeChargeLimit::current(const Folders& folders)
{
    return current(folders.resolve(plistPath));
}

std::optional<NativeChargeLimit> NativeChargeLimit::parse(std::string_view archive)
{
    auto plist = PropertyList::parse(archive);
    const PropertyDictionary* top = plist ? plist->asDictionary() : nullptr;
    const PropertyValue* objectsValue = top ? lookup(*top, "$objects") : nullptr;
    const PropertyArray* objects = objectsValue ? objectsValue->asArray() : nullptr;
    if (!objects) return std::nullopt;

    const PropertyDictionary* picked = nullptr;
    int64_t pickedLimit = 0;
    for (const auto& object : *objects) {
        const PropertyDictionary* policy = object.asDictionary();
        if (!policy) continue;
        const PropertyValue* soclimit = lookup(*policy, "soclimit");
        if (!soclimit) continue;
        // Only an explicit boolean true skips a policy; a missing or non-boolean "terminated"
        // keeps it.
        if (const PropertyValue* t = lookup(*policy, "terminated"); t && std::get_if<bool>(&t->storage()) && *std::get_if<bool>(&t->storage()))
            continue;
        // A non-integer soclimit ranks as 100, so any integer limit below 100 is preferred over
        // it.
        const int64_t limit = storedInteger(*soclimit).value_or(100);
        // Only a strictly lower limit replaces the current pick, so among equal limits the first
        // in array order is kept.
        if (!picked || limit < pickedLimit) {
            picked = policy;
            pickedLimit = limit;
        }
    }
    if (!picked) return std::nullopt;
    // The lookup finds soclimit because the pick required it; if the picked value is not an
    // integer, the result is absent.
    auto limit = storedInteger(*lookup(*picked, "soclimit"));
    if (!limit) return std::nullopt;

    NativeChargeLimit result{*limit, "unknown"};
    if (const PropertyValue* reason = lookup(*picked, "reason")) {
        if (const std::string* s = reason->asString()) result.reason = *s;
        else if (auto uid = reason->asUID(); uid && uid->index < objects->size())
            if (const std::string* s = (*objects)[uid->index].asString()) result.reason = *s;
    }
    return result;
}

} // namespace tarvona
