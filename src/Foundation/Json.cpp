/*
 * Wraps nlohmann's ordered_json with bounded parsing, compact writing and strict member reading.
 * parse checks the byte count, then runs a cheap bracket scan for nesting depth, and only then
 * calls the non-throwing parser. ObjectReader holds a pointer to one object and the first error.
 * After an error it hands out empty values, so a decoder can read every field and test ok() once.
 * The as* functions convert one value without throwing and give nothing for the wrong kind.
 */
#include "Foundation/Json.h"

#include <cmath>

namespace tarvona::json {

namespace {

// Depth of nesting outside strings; stops early once past the limit.
bool nestingWithin(std::string_view bytes, int limit)
{
    int depth = 0;
    bool inString = false, escaped = false;
    for (char c : bytes) {
        // Brackets inside strings do not count. An escaped quote such as \" does not end the
        // string.
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') inString = true;
        else if (c == '[' || c == '{') {
            // Stops at the first opener past the limit: with a limit of 64, the 65th unclosed '['
            // returns false without reading the rest.
            if (++depth > limit) return false;
        } else if (c == ']' || c == '}') --depth;
    }
    return true;
}

} // namespace

Decoded<Json> parse(std::string_view bytes, size_t maxBytes)
{
    // The size is checked first, so oversized input is never scanned.
    if (bytes.size() > maxBytes)
        return std::unexpected(DecodeError{"document too large (" + std::to_string(bytes.size()) + " bytes)"});
    if (!nestingWithin(bytes, kMaxDepth))
        return std::unexpected(DecodeError{"document nested too deeply"});
    // With no callback and exceptions off, malformed input gives a discarded value instead of
    // throwing, which the next line tests.
    Json j = Json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded()) return std::unexpected(DecodeError{"not valid JSON"});
    return j;
}

std::string dump(const Json& j)
{
    // Invalid UTF-8 in a string is replaced rather than thrown about.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

ObjectReader::ObjectReader(const Json& j, std::string_view what) : what_(what)
{
    // On a non-object, object_ stays null, so has() and member() find nothing.
    if (j.is_object()) object_ = &j;
    else fail("expected an object");
}

void ObjectReader::fail(std::string message)
{
    // Only the first failure is kept. With what_ "battery" and message "missing 'level'", the
    // error reads "battery: missing 'level'".
    if (!error_) error_ = DecodeError{what_.empty() ? std::move(message) : what_ + ": " + message};
}

bool ObjectReader::has(std::string_view key) const
{
    return object_ && object_->contains(key);
}

const Json* ObjectReader::member(std::string_view key, bool required)
{
    // Once an error is recorded, every lookup gives null, so required() returns T{} and optional()
    // returns nothing.
    if (error_ || !object_) return nullptr;
    auto it = object_->find(key);
    if (it == object_->end()) {
        if (required) fail("missing '" + std::string(key) + "'");
        return nullptr;
    }
    return &*it;
}

std::optional<int64_t> asInt(const Json& j)
{
    if (j.is_number_integer()) {
        // Unsigned values above INT64_MAX are refused instead of wrapping.
        if (j.is_number_unsigned() && j.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
        return j.get<int64_t>();
    }
    if (j.is_number_float()) {
        const double d = j.get<double>();
        // 2^63 is excluded because it is out of range, while -2^63 fits. For example, 72.0 gives
        // 72 and 72.5 gives nothing.
        if (std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
            return static_cast<int64_t>(d);
    }
    return std::nullopt;
}

std::optional<double> asDouble(const Json& j)
{
    // Integers are accepted too and widened to double.
    if (j.is_number()) return j.get<double>();
    return std::nullopt;
}

std::optional<bool> asBool(const Json& j)
{
    if (j.is_boolean()) return j.get<bool>();
    return std::nullopt;
}

std::optional<std::string> asString(const Json& j)
{
    if (j.is_string()) return j.get<std::string>();
    return std::nullopt;
}

} // namespace tarvona::json
