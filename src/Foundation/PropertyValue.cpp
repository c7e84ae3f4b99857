/*
 * Holds a PropertyValue variant with numeric accessors, and converts it to and from bytes through
 * libplist node trees. parse refuses empty or oversized input and pre-screens binary lists for
 * strings holding NUL. libplist then builds a tree, owned by a PlistPtr, and fromNode converts it
 * recursively up to depth 128. Any unsupported node makes the whole result absent. serialize goes
 * the other way through toNode, writing binary or XML, and frees libplist's buffer with the
 * matching function. Every string read from a list passes through validUtf8.
 */
#include "Foundation/PropertyValue.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <plist/plist.h>

namespace tarvona {

bool PropertyValue::isNumber() const
{
    return std::holds_alternative<int64_t>(value_) || std::holds_alternative<uint64_t>(value_) ||
           std::holds_alternative<double>(value_);
}

std::optional<int64_t> PropertyValue::asInt() const
{
    if (auto* i = std::get_if<int64_t>(&value_)) return *i;
    if (auto* u = std::get_if<uint64_t>(&value_)) return static_cast<int64_t>(*u);
    if (auto* d = std::get_if<double>(&value_)) {
        // 2^63 is excluded, -2^63 allowed. The cast truncates toward zero, so -2.7 gives -2.
        if (!std::isfinite(*d) || *d >= 9223372036854775808.0 || *d < -9223372036854775808.0) return std::nullopt;
        return static_cast<int64_t>(*d);
    }
    return std::nullopt;
}

std::optional<uint64_t> PropertyValue::asUInt() const
{
    if (auto* i = std::get_if<int64_t>(&value_)) return static_cast<uint64_t>(*i);
    if (auto* u = std::get_if<uint64_t>(&value_)) return *u;
    if (auto* d = std::get_if<double>(&value_)) {
        // Negative reals and anything from 2^64 up give nothing.
        if (!std::isfinite(*d) || *d < 0 || *d >= 18446744073709551616.0) return std::nullopt;
        return static_cast<uint64_t>(*d);
    }
    return std::nullopt;
}

std::optional<double> PropertyValue::asDouble() const
{
    if (auto* i = std::get_if<int64_t>(&value_)) return static_cast<double>(*i);
    if (auto* u = std::get_if<uint64_t>(&value_)) return static_cast<double>(*u);
    if (auto* d = std::get_if<double>(&value_)) return *d;
    return std::nullopt;
}

std::optional<bool> PropertyValue::asBool() const
{
    if (auto* b = std::get_if<bool>(&value_)) return *b;
    // Numbers go through asInt, so a real outside the int64 range gives no value.
    if (auto i = asInt()) return *i != 0;
    return std::nullopt;
}

std::optional<Date> PropertyValue::asDate() const
{
    if (auto* d = std::get_if<Date>(&value_)) return *d;
    return std::nullopt;
}

std::optional<ArchiveUID> PropertyValue::asUID() const
{
    if (auto* u = std::get_if<ArchiveUID>(&value_)) return *u;
    return std::nullopt;
}

const char* PropertyValue::typeName() const
{
    static constexpr const char* names[] = {"boolean", "integer", "unsigned integer", "real", "string",
                                            "data", "date", "array", "dictionary", "uid"};
    // The names follow Storage's alternative order; index() picks the one for the held kind.
    return names[value_.index()];
}

const PropertyValue* lookup(const PropertyDictionary& dict, std::string_view key)
{
    auto it = dict.find(key);
    // The pointer stays valid only while dict is unchanged.
    return it == dict.end() ? nullptr : &it->second;
}

namespace PropertyList {
namespace {

struct PlistDeleter {
    void operator()(plist_t p) const { if (p) plist_free(p); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// Bounds the recursion in fromNode.
constexpr int kMaxDepth = 128;

// Text in a property list is Unicode; a binary list can still carry bytes that are not UTF-8
// (an "ASCII" string with high bytes). Such bytes become U+FFFD so every string we hand out,
// and write back, is valid UTF-8.
std::string validUtf8(const char* s, size_t size)
{
    std::string out;
    if (!s) return out;
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    const auto* end = p + size;
    while (p < end) {
        const unsigned char c = *p;
        // NUL is refused too: the strings travel as C strings through libplist.
        int len = c == 0 ? 0 : c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        // A sequence cut off by the end of the buffer is invalid.
        bool ok = len > 0 && end - p >= len;
        for (int i = 1; ok && i < len; ++i) ok = (p[i] & 0xC0) == 0x80;
        if (ok && len > 1) {
            // Reject overlong forms, surrogates and values past U+10FFFF.
            uint32_t cp = c & (0x7F >> len);
            for (int i = 1; i < len; ++i) cp = (cp << 6) | (p[i] & 0x3F);
            static constexpr uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
            // For example, C0 80 decodes to 0, which is below 0x80 for two bytes, so this overlong
            // form is replaced.
            ok = cp >= minimum[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        }
        if (ok) {
            out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(len));
            p += len;
        } else {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped, so the next byte is examined again as a possible lead
            // byte.
            ++p;
        }
    }
    return out;
}

std::optional<PropertyValue> fromNode(plist_t node, int depth)
{
    if (!node || depth > kMaxDepth) return std::nullopt;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return PropertyValue(b != 0);
    }
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        // libplist keeps negative integers as their two's complement; integers are signed
        // unless they only fit unsigned.
        if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) &&
            v >= 0xFFFF000000000000ull)
            return PropertyValue(static_cast<int64_t>(v));
        // Values above INT64_MAX but below 0xFFFF000000000000 stay unsigned, so 2^63 is kept as
        // uint64.
        if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return PropertyValue(v);
        return PropertyValue(static_cast<int64_t>(v));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return PropertyValue(d);
    }
    case PLIST_STRING: {
        // The pointer form: the copying getter asserts on strings with an embedded NUL.
        uint64_t len = 0;
        const char* s = plist_get_string_ptr(node, &len);
        // The length is used only when the pointer is non-null.
        return PropertyValue(validUtf8(s, s ? len : 0));
    }
    case PLIST_KEY: {
        char* s = nullptr;
        plist_get_key_val(node, &s);
        std::string out = validUtf8(s, s ? std::strlen(s) : 0);
        // The key getter hands back a malloc'd copy, freed here.
        std::free(s);
        return PropertyValue(std::move(out));
    }
    case PLIST_DATA: {
        uint64_t len = 0;
        const auto* bytes = reinterpret_cast<const uint8_t*>(plist_get_data_ptr(node, &len));
        // A null pointer gives the empty range, so an empty vector.
        return PropertyValue(PropertyData(bytes, bytes ? bytes + len : bytes));
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        // For example, sec 10 and usec 500000 give 10.5 seconds after the reference date.
        return PropertyValue(Date::fromReference(sec + usec / 1e6));
    }
    case PLIST_UID: {
        uint64_t v = 0;
        plist_get_uid_val(node, &v);
        return PropertyValue(ArchiveUID{v});
    }
    case PLIST_ARRAY: {
        PropertyArray arr;
        const uint32_t n = plist_array_get_size(node);
        arr.reserve(n);
        for (uint32_t i = 0; i < n; ++i) {
            // Any child that fails, including one past the depth limit, makes the whole array
            // absent.
            auto v = fromNode(plist_array_get_item(node, i), depth + 1);
            if (!v) return std::nullopt;
            arr.push_back(std::move(*v));
        }
        return PropertyValue(std::move(arr));
    }
    case PLIST_DICT: {
        PropertyDictionary dict;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        // Without an iterator the dictionary is read as empty.
        if (!it) return PropertyValue(std::move(dict));
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, it, &key, &item);
            // A null item marks the end; the key returned with it is still freed.
            if (!item) { std::free(key); break; }
            auto v = fromNode(item, depth + 1);
            if (!v) { std::free(key); std::free(it); return std::nullopt; }
            // Two keys that become equal after UTF-8 repair collapse into one entry; the later one
            // wins.
            dict.insert_or_assign(validUtf8(key, key ? std::strlen(key) : 0), std::move(*v));
            std::free(key);
        }
        std::free(it);
        return PropertyValue(std::move(dict));
    }
    default:
        // Any node type not handled above gives an absent value.
        return std::nullopt;
    }
}

plist_t toNode(const PropertyValue& value)
{
    return std::visit([](const auto& v) -> plist_t {
        using T = std::decay_t<decltype(v)>;
        // Signed integers are written through plist_new_uint as their two's-complement bit
        // pattern.
        if constexpr (std::is_same_v<T, bool>) return plist_new_bool(v ? 1 : 0);
        else if constexpr (std::is_same_v<T, int64_t>) return plist_new_uint(static_cast<uint64_t>(v));
        else if constexpr (std::is_same_v<T, uint64_t>) return plist_new_uint(v);
        else if constexpr (std::is_same_v<T, double>) return plist_new_real(v);
        else if constexpr (std::is_same_v<T, std::string>) return plist_new_string(v.c_str());
        else if constexpr (std::is_same_v<T, PropertyData>)
            return plist_new_data(reinterpret_cast<const char*>(v.data()), v.size());
        else if constexpr (std::is_same_v<T, Date>) {
            // floor splits the time into whole seconds and microseconds. For -1.25, the seconds
            // are -2 and the microseconds 750000, so the microsecond part is never negative.
            const double s = std::floor(v.sinceReference());
            return plist_new_date(static_cast<int32_t>(s), static_cast<int32_t>((v.sinceReference() - s) * 1e6));
        }
        else if constexpr (std::is_same_v<T, ArchiveUID>) return plist_new_uid(v.index);
        else if constexpr (std::is_same_v<T, PropertyArray>) {
            plist_t arr = plist_new_array();
            // Child nodes are attached to the new array, so freeing the root in serialize frees
            // them as well.
            for (const auto& item : v) plist_array_append_item(arr, toNode(item));
            return arr;
        } else {
            plist_t dict = plist_new_dict();
            // std::map visits keys in sorted order.
            for (const auto& [k, item] : v) plist_dict_set_item(dict, k.c_str(), toNode(item));
            return dict;
        }
    }, value.storage());
}

uint64_t bigEndian(const unsigned char* p, size_t n)
{
    uint64_t v = 0;
    // For example, bytes 01 02 give 0x0102.
    for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// libplist aborts (an assertion) on a dictionary key that holds a NUL character, and binary
// lists carry string lengths, so a NUL can be in any string. Such a list is malformed for us:
// find it before libplist does. Walks the offset table of a "bplist00" and looks into every
// ASCII and UTF-16 string object; anything it cannot follow is left to libplist to refuse.
bool binaryListHasStringWithNul(std::string_view bytes)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t size = bytes.size();
    // The shortest list this reads is the 8-byte header plus the 32-byte trailer.
    if (size < 8 + 32 || bytes.substr(0, 8) != "bplist00") return false;
    const unsigned char* trailer = data + size - 32;
    // Trailer layout: byte 6 is the offset size, bytes 8-15 the object count, bytes 24-31 the
    // start of the offset table.
    const size_t offsetSize = trailer[6];
    const uint64_t objects = bigEndian(trailer + 8, 8);
    const uint64_t tableOffset = bigEndian(trailer + 24, 8);
    // The whole offset table must fit in the buffer. The division avoids overflow on a huge object
    // count.
    if (offsetSize < 1 || offsetSize > 8 || tableOffset >= size || objects > (size - tableOffset) / offsetSize) return false;
    for (uint64_t i = 0; i < objects; ++i) {
        const uint64_t at = bigEndian(data + tableOffset + i * offsetSize, offsetSize);
        // Offsets outside the buffer are skipped.
        if (at >= size) continue;
        const unsigned type = data[at] >> 4;
        // Marker nibble 0x5 is an ASCII string, 0x6 a UTF-16 string.
        if (type != 0x5 && type != 0x6) continue;
        uint64_t length = data[at] & 0x0F;
        uint64_t start = at + 1;
        // A low nibble of 0x0F means the length follows as an integer object.
        if (length == 0x0F) { // the length follows as an integer object
            if (start >= size || (data[start] >> 4) != 0x1) continue;
            // An integer marker 0x1k holds 2^k bytes; 0x11, for example, is two bytes.
            const size_t n = size_t{1} << (data[start] & 0x0F);
            if (n > 8 || start + 1 + n > size) continue;
            length = bigEndian(data + start + 1, n);
            start += 1 + n;
        }
        const uint64_t unit = type == 0x6 ? 2 : 1;
        // The length counts units (2 bytes each for UTF-16). The division form avoids overflow.
        if (length > (size - start) / unit) continue;
        for (uint64_t k = 0; k < length; ++k) {
            const unsigned char* c = data + start + k * unit;
            // A UTF-16 NUL is a unit with both bytes zero.
            if (c[0] == 0 && (unit == 1 || c[1] == 0)) return true;
        }
    }
    return false;
}

} // namespace

std::optional<PropertyValue> parse(std::string_view bytes)
{
    // libplist takes uint32 lengths.
    if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    plist_t root = nullptr;
    const auto len = static_cast<uint32_t>(bytes.size());
    if (plist_is_binary(bytes.data(), len)) {
        // Checked before plist_from_bin, so libplist never reaches such a string.
        if (binaryListHasStringWithNul(bytes)) return std::nullopt;
        plist_from_bin(bytes.data(), len, &root);
    }
    else plist_from_xml(bytes.data(), len, &root);
    // root may be null after a failed parse; fromNode then returns nothing, so the result is
    // absent.
    PlistPtr owned(root);
    return fromNode(root, 0);
}

std::string serialize(const PropertyValue& value, Format format)
{
    PlistPtr root(toNode(value));
    char* out = nullptr;
    uint32_t len = 0;
    if (format == Format::binary) plist_to_bin(root.get(), &out, &len);
    else plist_to_xml(root.get(), &out, &len);
    // A null buffer gives an empty string; len is used only when out is non-null.
    std::string s(out ? out : "", out ? len : 0);
    // Each buffer is freed by the function that matches the writer that made it.
    if (format == Format::binary) plist_to_bin_free(out);
    else plist_to_xml_free(out);
    return s;
}

} // namespace PropertyList
} // namespace tarvona
