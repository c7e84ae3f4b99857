/*
 * Puts the SMC class on the csmc_*_on C calls, each routed through the transport's C table. Reads
 * and writes turn the call's return code and the SMC's result byte into one SMCError through
 * `classify`. Probing, temperature and cell voltages are all built on `read`.
 */
#include "BatteryCore/SMC/SMC.h"

#include <cmath>
#include <unistd.h>

#include "CSMC/smc.h"
#include "Foundation/Format.h"

namespace tarvona {

std::string SMCError::description() const
{
    // The return after the switch is only reached for a value outside the enum.
    switch (kind) {
    case Case::openFailed: return format("Could not open AppleSMC (IOKit error 0x%x)", static_cast<uint32_t>(code));
    case Case::keyNotFound: return "SMC key " + key.description() + " not found on this Mac";
    case Case::ioError: return "SMC I/O error for " + key.description() + format(": 0x%x", static_cast<uint32_t>(code));
    case Case::smcResult: return format("SMC returned 0x%02x for ", result) + key.description();
    case Case::notPrivileged: return "Writing SMC keys requires root (the helper)";
    }
    return {};
}

// Compares only the fields that the kind uses.
bool SMCError::operator==(const SMCError& o) const
{
    if (kind != o.kind) return false;
    switch (kind) {
    case Case::openFailed: return code == o.code;
    case Case::keyNotFound: return key == o.key;
    case Case::ioError: return key == o.key && code == o.code;
    case Case::smcResult: return key == o.key && result == o.result;
    case Case::notPrivileged: return true;
    }
    return false;
}

namespace {

// A type code reads like a key: four bytes, most significant first, invalid UTF-8 replaced.
std::string typeText(uint32_t code) { return SMCKey(code).description(); }

// The error order shared by reads and writes: not found, then a failed call, then any other result.
std::optional<SMCError> classify(SMCKey key, csmc_return_t kr, uint8_t result)
{
    // The result byte is checked before the call's return code. A missing key is therefore
    // keyNotFound even when the call also reports failure.
    if (result == CSMC_RESULT_KEY_NOT_FOUND) return SMCError::keyNotFound(key);
    if (kr != CSMC_SUCCESS) return SMCError::ioError(key, kr);
    if (result != CSMC_RESULT_SUCCESS) return SMCError::smcResult(key, result);
    return std::nullopt;
}

} // namespace

std::expected<SMC, SMCError> SMC::open(std::shared_ptr<SMCTransport> transport)
{
    uint32_t conn = 0;
    // A null transport passes a null table to the C call.
    const csmc_return_t kr = csmc_open_on(transport ? transport->cTransport() : nullptr, &conn);
    if (kr != CSMC_SUCCESS) return std::unexpected(SMCError::openFailed(kr));
    return SMC(conn, std::move(transport));
}

SMC& SMC::operator=(SMC&& other) noexcept
{
    // The self-move guard keeps the connection from closing itself. Zeroing `other.conn` stops the
    // source's destructor from closing the handle it gave away.
    if (this != &other) {
        if (conn) (void)csmc_close_on(table(), conn);
        conn = other.conn;
        transport_ = std::move(other.transport_);
        other.conn = 0;
    }
    return *this;
}

SMC::~SMC()
{
    // Zero marks a moved-from object.
    if (conn) (void)csmc_close_on(table(), conn);
}

std::expected<SMCValue, SMCError> SMC::read(SMCKey key) const
{
    uint8_t bytes[CSMC_MAX_BYTES] = {};
    uint32_t length = 0, type = 0;
    uint8_t result = 0;
    const csmc_return_t kr = csmc_read_on(table(), conn, key.code, bytes, &length, &type, &result);
    if (auto e = classify(key, kr, result)) return std::unexpected(*e);
    // A reported length larger than the buffer is clamped, so the copy never reads past `bytes`.
    const uint32_t n = length < CSMC_MAX_BYTES ? length : CSMC_MAX_BYTES;
    return SMCValue{key, typeText(type), std::vector<uint8_t>(bytes, bytes + n)};
}

std::optional<SMCValue> SMC::readIfPresent(SMCKey key) const
{
    // Every error, not only keyNotFound, becomes absent.
    auto v = read(key);
    if (!v) return std::nullopt;
    return std::move(*v);
}

std::expected<void, SMCError> SMC::write(SMCKey key, std::span<const uint8_t> bytes) const
{
    // Checked before anything is sent, so an unprivileged process never reaches the C call.
    if (::geteuid() != 0) return std::unexpected(SMCError::notPrivileged());
    uint8_t result = 0;
    const csmc_return_t kr = csmc_write_on(table(), conn, key.code, bytes.data(), static_cast<uint32_t>(bytes.size()), &result);
    if (auto e = classify(key, kr, result)) return std::unexpected(*e);
    return {};
}

std::expected<int64_t, SMCError> SMC::keyCount() const
{
    uint32_t count = 0;
    const csmc_return_t kr = csmc_key_count_on(table(), conn, &count);
    // No user key is involved, so the error names the "#KEY" key.
    if (kr != CSMC_SUCCESS) return std::unexpected(SMCError::ioError("#KEY", kr));
    return static_cast<int64_t>(count);
}

std::expected<std::vector<SMCKey>, SMCError> SMC::allKeys() const
{
    auto count = keyCount();
    if (!count) return std::unexpected(count.error());
    std::vector<SMCKey> keys;
    for (uint32_t i = 0; i < static_cast<uint32_t>(*count); ++i) {
        uint32_t code = 0;
        uint8_t result = 0;
        // Failing indices are skipped, so the result can be shorter than `keyCount`.
        if (csmc_key_at_index_on(table(), conn, i, &code, &result) != CSMC_SUCCESS || result != CSMC_RESULT_SUCCESS) continue;
        keys.push_back(SMCKey(code));
    }
    return keys;
}

std::vector<ProbeResult> SMC::probeChargeControl() const
{
    std::vector<ProbeResult> results;
    for (const auto& entry : ChargeControlKeys::all()) {
        ProbeResult r{entry, std::nullopt, std::nullopt};
        auto v = read(entry.key);
        if (v) r.value = std::move(*v);
        else if (v.error().kind != SMCError::Case::keyNotFound) r.error = v.error().description();
        results.push_back(std::move(r));
    }
    return results;
}

std::optional<double> SMC::batteryTemperature() const
{
    double sum = 0;
    int n = 0;
    for (const auto& entry : ChargeControlKeys::temperature()) {
        auto v = readIfPresent(entry.key);
        if (!v) continue;
        auto t = v->number();
        // `!(...)` also rejects NaN. E.g. readings 30, 0 and 32 average to 31.
        if (!t || !(*t > 0 && *t < 100)) continue;
        sum += *t;
        ++n;
    }
    if (n == 0) return std::nullopt;
    return sum / n;
}

std::vector<int64_t> SMC::cellVoltages() const
{
    std::vector<int64_t> out;
    for (const auto& entry : ChargeControlKeys::cellVoltage()) {
        auto v = readIfPresent(entry.key);
        if (!v) continue;
        auto mv = v->number();
        // Non-finite readings are skipped before conversion.
        if (!mv || !std::isfinite(*mv)) continue;
        out.push_back(truncClamped(*mv)); // a "flt" reading can be beyond any int64
    }
    return out;
}

} // namespace tarvona
