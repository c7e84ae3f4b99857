// Strict JSON reading and ordered writing over nlohmann/json.
//
// Every record has one encoder (writing keys in the record's field order, compact, never
// writing null for an absent optional) and one strict decoder built on ObjectReader: required
// and optional keys, integers distinct from reals (72.5 is not an integer), unknown keys
// ignored, the first error kept and reported. Decoding never throws. Thread-safe: no state.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "Foundation/Date.h"

namespace tarvona::json {

using Json = nlohmann::ordered_json;

struct DecodeError {
    std::string message;
    bool operator==(const DecodeError&) const = default;
};

template <class T>
using Decoded = std::expected<T, DecodeError>;

// Documents larger than this are refused before parsing.
inline constexpr size_t kDefaultMaxBytes = 1 << 20;
// Arrays and objects nested deeper than this are refused before parsing.
inline constexpr int kMaxDepth = 64;

// Parses bytes into a document: refuses non-JSON, oversized and too deeply nested input.
[[nodiscard]] Decoded<Json> parse(std::string_view bytes, size_t maxBytes = kDefaultMaxBytes);

// Compact text of a document, keys in insertion order.
[[nodiscard]] std::string dump(const Json& j);

// Reads the members of one JSON object. The first failure is kept; later reads return empty
// values, so a decoder reads everything and then checks ok() once.
class ObjectReader {
public:
    ObjectReader(const Json& j, std::string_view what);

    [[nodiscard]] bool ok() const { return !error_; }
    [[nodiscard]] const DecodeError& error() const { return *error_; }
    void fail(std::string message);

    [[nodiscard]] bool has(std::string_view key) const;
    // The raw member, or null when absent (and a failure when required).
    [[nodiscard]] const Json* member(std::string_view key, bool required);

    template <class T> [[nodiscard]] T required(std::string_view key)
    {
        const Json* m = member(key, true);
        if (!m) return T{};
        auto v = convert<T>(*m, key);
        return v ? std::move(*v) : T{};
    }
    template <class T> [[nodiscard]] std::optional<T> optional(std::string_view key)
    {
        const Json* m = member(key, false);
        if (!m || m->is_null()) return std::nullopt;
        return convert<T>(*m, key);
    }
    // A member decoded by a record's own decoder (Decoded<T> decode(const Json&)).
    template <class T, class F> [[nodiscard]] std::optional<T> record(std::string_view key, bool isRequired, F decode)
    {
        const Json* m = member(key, isRequired);
        if (!m || (!isRequired && m->is_null())) return std::nullopt;
        Decoded<T> v = decode(*m);
        if (!v) {
            fail(std::string(key) + ": " + v.error().message);
            return std::nullopt;
        }
        return std::move(*v);
    }

    template <class T> std::optional<T> convert(const Json& j, std::string_view key);

private:
    const Json* object_ = nullptr;
    std::string what_;
    std::optional<DecodeError> error_;
};

// Value conversions with strict types.
[[nodiscard]] std::optional<int64_t> asInt(const Json& j);   // integers, or reals with no fraction
[[nodiscard]] std::optional<double> asDouble(const Json& j); // any number
[[nodiscard]] std::optional<bool> asBool(const Json& j);     // true / false only
[[nodiscard]] std::optional<std::string> asString(const Json& j);

template <class T> std::optional<T> ObjectReader::convert(const Json& j, std::string_view key)
{
    std::optional<T> v;
    const char* type = "";
    if constexpr (std::is_same_v<T, bool>) { v = asBool(j); type = "a boolean"; }
    else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, int> || std::is_same_v<T, int32_t>) {
        auto i = asInt(j);
        if (i && *i >= static_cast<int64_t>(std::numeric_limits<T>::min()) && *i <= static_cast<int64_t>(std::numeric_limits<T>::max()))
            v = static_cast<T>(*i);
        type = "an integer";
    }
    else if constexpr (std::is_same_v<T, double>) { v = asDouble(j); type = "a number"; }
    else if constexpr (std::is_same_v<T, std::string>) { v = asString(j); type = "a string"; }
    else if constexpr (std::is_same_v<T, Date>) {
        auto d = asDouble(j);
        if (d) v = Date::fromReference(*d);
        type = "a date (seconds since 2001)";
    }
    else static_assert(sizeof(T) == 0, "unsupported type");
    if (!v) fail("'" + std::string(key) + "' must be " + type);
    return v;
}

} // namespace tarvona::json
