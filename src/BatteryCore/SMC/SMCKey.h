// SMCKey and SMCValue: the controller's four-character keys and the typed values read from
// them, with number decoding for the controller's data types.
//
// Plain values, thread-safe. Malformed input never fails loudly: a key string that is not four
// ASCII characters gives no key, and a value too short for its type gives no number.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarvona {

struct SMCKey {
    uint32_t code = 0;

    constexpr SMCKey() = default;
    constexpr explicit SMCKey(uint32_t c) : code(c) {}
    // A key literal ("CHIE"); anything but four ASCII characters does not compile.
    consteval SMCKey(const char (&s)[5]) : code(0)
    {
        for (int i = 0; i < 4; ++i) {
            if (static_cast<unsigned char>(s[i]) >= 0x80 || s[i] == '\0') throw std::logic_error("SMC key literal must be four ASCII characters");
            code = (code << 8) | static_cast<uint8_t>(s[i]);
        }
    }

    // Exactly four bytes, each ASCII; absent otherwise.
    [[nodiscard]] static std::optional<SMCKey> fromString(std::string_view s);

    // The four bytes, most significant first, as UTF-8 (invalid bytes become U+FFFD).
    [[nodiscard]] std::string description() const;
    [[nodiscard]] std::string fourCC() const { return description(); }

    constexpr bool operator==(const SMCKey&) const = default;
    constexpr auto operator<=>(const SMCKey&) const = default;
};

struct SMCValue {
    SMCKey key;
    std::string type;           // four characters, short names padded with spaces ("ui8 ")
    std::vector<uint8_t> bytes; // at most 32

    // Lower-case hex of the bytes, no separators ("0800").
    [[nodiscard]] std::string hex() const;
    // The value decoded by its type; absent for unknown types or too few bytes.
    [[nodiscard]] std::optional<double> number() const;

    bool operator==(const SMCValue&) const = default;
};

} // namespace tarvona

template <> struct std::hash<tarvona::SMCKey> {
    size_t operator()(const tarvona::SMCKey& k) const noexcept { return std::hash<uint32_t>()(k.code); }
};
