// SMCKeyTable: a controller's key table that answers parameter blocks the way the AppleSMC
// does: key info (9), read (5), write (6) and key at index (8), result 0x84 for an unknown key.
// The virtual Mac and the in-memory test transport both answer with it.
//
// Keys are listed in code order, "#KEY" (ui32, big-endian count) included and kept current.
// Besides the controller's own refusals (wrong size, read-only key, value out of its set,
// unknown command) a key can be told to fail its next reads or writes with a return code or a
// result byte, so callers' error paths can be exercised. Every write attempt is recorded.
// Not thread-safe: one owner.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "CSMC/smc.h"

namespace tarvona {

class SMCKeyTable {
public:
    // Result bytes of this controller besides 0 and 0x84.
    static constexpr uint8_t resultBadCommand = 0x81; // unknown command
    static constexpr uint8_t resultBadSize = 0x85;    // data size differs from the key's
    static constexpr uint8_t resultNotWritable = 0x86;
    static constexpr uint8_t resultBadValue = 0x89;   // value outside the key's accepted set

    // A failure injected into a key: either an IOKit return code or a controller result byte.
    struct Failure {
        csmc_return_t code = 0;
        uint8_t result = 0;
        bool operator==(const Failure&) const = default;
    };
    struct Key {
        std::string type = "ui8 ";      // four characters
        std::vector<uint8_t> bytes;     // size = the key's data size (at most 32)
        bool writable = false;
        std::vector<std::vector<uint8_t>> accepted; // empty: any value of the right size
        uint8_t attributes = 0;
        std::optional<Failure> failRead, failWrite;
    };
    struct Write {
        uint32_t key = 0;
        std::vector<uint8_t> bytes;
        csmc_return_t code = 0;
        uint8_t result = 0;
        bool operator==(const Write&) const = default;
    };

    static uint32_t code(std::string_view fourCC); // "CHIE" -> 0x43484945 (four characters)
    static std::string text(uint32_t code);        // 0x43484945 -> "CHIE"

    void set(std::string_view key, Key value);
    void remove(std::string_view key);
    // Changes the stored bytes of an existing key (sizes must match); false otherwise.
    bool setBytes(std::string_view key, std::vector<uint8_t> bytes);
    [[nodiscard]] const Key* find(uint32_t code) const;
    [[nodiscard]] Key* find(uint32_t code);
    [[nodiscard]] const std::map<uint32_t, Key>& keys() const { return keys_; }

    // Answers one parameter block. `privileged`: the caller may write (root).
    [[nodiscard]] csmc_return_t process(const csmc_param_block& in, csmc_param_block& out, bool privileged = true);

    [[nodiscard]] const std::vector<Write>& writes() const { return writes_; }
    void clearWrites() { writes_.clear(); }
    size_t maxRecordedWrites = 1000; // oldest dropped beyond this
    std::set<uint32_t> failingIndices; // key-at-index lookups answered with 0x84

private:
    void refreshKeyCount();
    std::map<uint32_t, Key> keys_;
    std::vector<Write> writes_;
};

} // namespace tarvona
