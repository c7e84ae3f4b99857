/*
 * Converts controller keys between four-character strings and packed 32-bit codes, and turns a
 * value's raw bytes into hex text or a number. Key text goes through a UTF-8 repair step, so any
 * code prints as valid text. number() picks a decoding from the trimmed type name.
 */
#include "BatteryCore/SMC/SMCKey.h"

#include <bit>
#include <cstring>

namespace tarvona {

std::optional<SMCKey> SMCKey::fromString(std::string_view s)
{
    if (s.size() != 4) return std::nullopt;
    uint32_t code = 0;
    for (char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x80) return std::nullopt;
        // Each byte shifts the earlier ones up, so the first character lands in the top byte:
        // "CHIE" gives 0x43484945.
        code = (code << 8) | b;
    }
    return SMCKey(code);
}

namespace {

// Copies valid UTF-8 sequences; every byte of an invalid one becomes U+FFFD.
std::string utf8Repaired(const unsigned char* p, size_t n)
{
    std::string out;
    size_t i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        // The lead byte sets the sequence length: 0xC3 gives 2, 0xE2 gives 3, 0xF0 gives 4. A
        // continuation byte, or 0xF8 and above, gives 0 and is replaced.
        size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        bool ok = len > 0 && i + len <= n;
        for (size_t j = 1; ok && j < len; ++j) ok = (p[i + j] & 0xC0) == 0x80;
        if (ok && len > 1) {
            // Reject overlong forms, surrogates and values past U+10FFFF.
            uint32_t cp = b & (0x7F >> len);
            for (size_t j = 1; j < len; ++j) cp = (cp << 6) | (p[i + j] & 0x3F);
            const uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
            ok = cp >= minimum[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        }
        if (ok) {
            out.append(reinterpret_cast<const char*>(p + i), len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            // Only the bad lead byte is skipped, so the bytes after it are checked again as
            // possible starts.
            ++i;
        }
    }
    return out;
}

} // namespace

std::string SMCKey::description() const
{
    // Most significant byte first, the same order fromString packs the characters in.
    const unsigned char b[4] = {uint8_t(code >> 24), uint8_t(code >> 16), uint8_t(code >> 8), uint8_t(code)};
    return utf8Repaired(b, 4);
}

std::string SMCValue::hex() const
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 0xF];
    }
    return s;
}

std::optional<double> SMCValue::number() const
{
    // Trimming drops the space padding, so "ui8 " matches "ui8".
    std::string_view t = type;
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t' || t.front() == '\n' || t.front() == '\r')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\n' || t.back() == '\r')) t.remove_suffix(1);
    const auto need = [&](size_t n) { return bytes.size() >= n; };
    // The integer and float types read little-endian, while sp78 and fpe2 below read big-endian.
    const auto le16 = [&] { return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)); };
    const auto be16 = [&] { return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]); };
    const auto le32 = [&] {
        return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
               (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
    };
    if (t == "ui8" || t == "flag") return need(1) ? std::optional<double>(bytes[0]) : std::nullopt;
    if (t == "si8") return need(1) ? std::optional<double>(static_cast<int8_t>(bytes[0])) : std::nullopt;
    if (t == "ui16") return need(2) ? std::optional<double>(le16()) : std::nullopt;
    if (t == "si16") return need(2) ? std::optional<double>(static_cast<int16_t>(le16())) : std::nullopt;
    if (t == "ui32") return need(4) ? std::optional<double>(le32()) : std::nullopt;
    if (t == "flt") return need(4) ? std::optional<double>(std::bit_cast<float>(le32())) : std::nullopt;
    // Signed, with 8 fraction bits: bytes 0x19 0x80 give 6528, and 6528 / 256 = 25.5.
    if (t == "sp78") return need(2) ? std::optional<double>(static_cast<int16_t>(be16()) / 256.0) : std::nullopt;
    // Unsigned, with 2 fraction bits: bytes 0x00 0x64 give 100 / 4 = 25.0.
    if (t == "fpe2") return need(2) ? std::optional<double>(be16() / 4.0) : std::nullopt;
    return std::nullopt;
}

} // namespace tarvona
