// PropertyValue: one value of the platform's property dictionaries (registry properties,
// property lists, keyed archives): boolean, signed or unsigned integer, real, text, data,
// date, array, dictionary, or an archive object reference (UID).
//
// Plain value with member-wise equality; dictionaries keep their keys sorted. PropertyList
// reads binary and XML property lists into it and writes them back, through libplist.
// Reading never throws: malformed bytes give an absent value. Thread-safe: no shared state.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Foundation/Date.h"

namespace tarvona {

class PropertyValue;
using PropertyArray = std::vector<PropertyValue>;
using PropertyDictionary = std::map<std::string, PropertyValue, std::less<>>;
using PropertyData = std::vector<uint8_t>;

// A reference to an object of a keyed archive's "$objects" list.
struct ArchiveUID {
    uint64_t index = 0;
    bool operator==(const ArchiveUID&) const = default;
};

class PropertyValue {
public:
    using Storage = std::variant<bool, int64_t, uint64_t, double, std::string, PropertyData, Date,
                                 PropertyArray, PropertyDictionary, ArchiveUID>;

    PropertyValue() : value_(false) {}
    PropertyValue(bool v) : value_(v) {}
    PropertyValue(int v) : value_(static_cast<int64_t>(v)) {}
    PropertyValue(int64_t v) : value_(v) {}
    PropertyValue(uint64_t v) : value_(v) {}
    PropertyValue(double v) : value_(v) {}
    PropertyValue(const char* v) : value_(std::string(v)) {}
    PropertyValue(std::string v) : value_(std::move(v)) {}
    PropertyValue(PropertyData v) : value_(std::move(v)) {}
    PropertyValue(Date v) : value_(v) {}
    PropertyValue(PropertyArray v) : value_(std::move(v)) {}
    PropertyValue(PropertyDictionary v) : value_(std::move(v)) {}
    PropertyValue(ArchiveUID v) : value_(v) {}

    [[nodiscard]] const Storage& storage() const { return value_; }
    bool operator==(const PropertyValue&) const = default;

    [[nodiscard]] bool isNumber() const;
    // Any numeric value (integer of either sign, real, boolean is not a number) as int64 /
    // uint64 / double; reals are truncated toward zero when taken as integers.
    [[nodiscard]] std::optional<int64_t> asInt() const;
    [[nodiscard]] std::optional<uint64_t> asUInt() const;
    [[nodiscard]] std::optional<double> asDouble() const;
    // Booleans as they are; numbers compared with 0.
    [[nodiscard]] std::optional<bool> asBool() const;
    [[nodiscard]] const std::string* asString() const { return std::get_if<std::string>(&value_); }
    [[nodiscard]] const PropertyData* asData() const { return std::get_if<PropertyData>(&value_); }
    [[nodiscard]] const PropertyArray* asArray() const { return std::get_if<PropertyArray>(&value_); }
    [[nodiscard]] const PropertyDictionary* asDictionary() const { return std::get_if<PropertyDictionary>(&value_); }
    [[nodiscard]] std::optional<Date> asDate() const;
    [[nodiscard]] std::optional<ArchiveUID> asUID() const;

    // The kind's name, for messages ("integer", "dictionary", ...).
    [[nodiscard]] const char* typeName() const;

private:
    Storage value_;
};

// Looks up a key in a dictionary value; null when the value is not a dictionary or lacks it.
[[nodiscard]] const PropertyValue* lookup(const PropertyDictionary& dict, std::string_view key);

namespace PropertyList {
enum class Format { binary, xml };
// Reads a binary ("bplist00") or XML property list. Absent for anything malformed.
[[nodiscard]] std::optional<PropertyValue> parse(std::string_view bytes);
// Writes a property list. Unsigned values above INT64_MAX are written as such.
[[nodiscard]] std::string serialize(const PropertyValue& value, Format format);
} // namespace PropertyList

} // namespace tarvona
