/*
 * Implements the controller key table: keys live in a map ordered by their four-character code,
 * and every set or remove rewrites "#KEY" with the map's size, which counts "#KEY" itself. process
 * answers one parameter block per call; key-at-index walks the map order, and the other three
 * commands look the key up by code. Every write attempt, refused or not, is appended to a bounded
 * log. A failure injected into a key replaces its normal read or write answer for as long as it
 * stays set.
 */
#include "CSMC/SMCKeyTable.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace tarvona {

// Packs big-endian, first character in the high byte; shorter text is padded with spaces and
// characters beyond four are ignored, e.g. "ui8" gives 0x75693820.
uint32_t SMCKeyTable::code(std::string_view s)
{
    uint32_t c = 0;
    for (size_t i = 0; i < 4; ++i) c = (c << 8) | (i < s.size() ? static_cast<uint8_t>(s[i]) : uint8_t(' '));
    return c;
}

// The inverse of code, always four characters, with zero bytes kept as NUL characters.
std::string SMCKeyTable::text(uint32_t c)
{
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>((c >> (24 - 8 * i)) & 0xFF);
    return s;
}

// operator[] inserts "#KEY" before the size is read, so the count includes it: one key set on an
// empty table gives 2, stored as {0,0,0,2}.
void SMCKeyTable::refreshKeyCount()
{
    Key& k = keys_[code("#KEY")];
    k.type = "ui32";
    const auto n = static_cast<uint32_t>(keys_.size());
    k.bytes = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
}

void SMCKeyTable::set(std::string_view key, Key value)
{
    // set replaces the whole Key, injected failures included; bytes beyond the controller's
    // maximum are cut off.
    if (value.bytes.size() > CSMC_MAX_BYTES) value.bytes.resize(CSMC_MAX_BYTES);
    keys_[code(key)] = std::move(value);
    refreshKeyCount();
}

// Removing "#KEY" itself does not last: the refresh re-creates it.
void SMCKeyTable::remove(std::string_view key)
{
    keys_.erase(code(key));
    refreshKeyCount();
}

// Ignores writable, and needs no count refresh because no key is added.
bool SMCKeyTable::setBytes(std::string_view key, std::vector<uint8_t> bytes)
{
    Key* k = find(code(key));
    if (!k || k->bytes.size() != bytes.size()) return false;
    k->bytes = std::move(bytes);
    return true;
}

const SMCKeyTable::Key* SMCKeyTable::find(uint32_t c) const
{
    auto it = keys_.find(c);
    return it == keys_.end() ? nullptr : &it->second;
}

SMCKeyTable::Key* SMCKeyTable::find(uint32_t c)
{
    auto it = keys_.find(c);
    return it == keys_.end() ? nullptr : &it->second;
}

csmc_return_t SMCKeyTable::process(const csmc_param_block& in, csmc_param_block& out, bool privileged)
{
    // Zeroing out makes result 0, meaning success, unless a branch sets it.
    std::memset(&out, 0, sizeof out);
    out.key = in.key;
    out.command = in.command;

    if (in.command == CSMC_CMD_KEY_AT_INDEX) {
        // An index equal to the size is already out of range; failingIndices only matters for
        // indices that exist.
        if (in.index >= keys_.size() || failingIndices.count(in.index)) {
            out.result = CSMC_RESULT_KEY_NOT_FOUND;
            return CSMC_SUCCESS;
        }
        out.key = std::next(keys_.begin(), static_cast<std::ptrdiff_t>(in.index))->first;
        return CSMC_SUCCESS;
    }
    // Controller refusals are result bytes under a success return code, not IOKit errors.
    if (in.command != CSMC_CMD_READ_KEY_INFO && in.command != CSMC_CMD_READ_VALUE && in.command != CSMC_CMD_WRITE_VALUE) {
        out.result = resultBadCommand;
        return CSMC_SUCCESS;
    }

    Key* k = find(in.key);
    // Only writes are logged, with at most the maximum data size copied from the block; each
    // record drops at most one oldest entry once the log exceeds maxRecordedWrites.
    auto record = [&](csmc_return_t code, uint8_t result) {
        if (in.command != CSMC_CMD_WRITE_VALUE) return;
        const size_t n = std::min<size_t>(in.data_size, CSMC_MAX_BYTES);
        writes_.push_back({in.key, std::vector<uint8_t>(in.bytes, in.bytes + n), code, result});
        if (writes_.size() > maxRecordedWrites) writes_.erase(writes_.begin());
    };
    // Writes to an unknown key are still logged, with result 0x84.
    if (!k) {
        out.result = CSMC_RESULT_KEY_NOT_FOUND;
        record(CSMC_SUCCESS, out.result);
        return CSMC_SUCCESS;
    }

    switch (in.command) {
    case CSMC_CMD_READ_KEY_INFO:
        out.data_size = static_cast<uint32_t>(k->bytes.size());
        out.data_type = code(k->type);
        out.attributes = k->attributes;
        return CSMC_SUCCESS;
    case CSMC_CMD_READ_VALUE:
        // An injected read failure takes precedence over the size check and may return a nonzero
        // code.
        if (k->failRead) {
            out.result = k->failRead->result;
            return k->failRead->code;
        }
        // A read must ask for exactly the key's data size.
        if (in.data_size != k->bytes.size()) {
            out.result = resultBadSize;
            return CSMC_SUCCESS;
        }
        std::memcpy(out.bytes, k->bytes.data(), k->bytes.size());
        out.data_size = static_cast<uint32_t>(k->bytes.size());
        return CSMC_SUCCESS;
    default: { // write
        // The privilege check comes before any injected write failure; the attempt is logged with
        // result 0.
        if (!privileged) {
            record(CSMC_NOT_PRIVILEGED, 0);
            return CSMC_NOT_PRIVILEGED;
        }
        if (k->failWrite) {
            record(k->failWrite->code, k->failWrite->result);
            out.result = k->failWrite->result;
            return k->failWrite->code;
        }
        // Checked in order: size, writability, then the accepted set; the value is stored only
        // when all pass.
        const std::vector<uint8_t> value(in.bytes, in.bytes + std::min<size_t>(in.data_size, CSMC_MAX_BYTES));
        if (in.data_size != k->bytes.size()) out.result = resultBadSize;
        else if (!k->writable) out.result = resultNotWritable;
        else if (!k->accepted.empty() && std::find(k->accepted.begin(), k->accepted.end(), value) == k->accepted.end())
            out.result = resultBadValue;
        else k->bytes = value;
        record(CSMC_SUCCESS, out.result);
        return CSMC_SUCCESS;
    }
    }
}

} // namespace tarvona
