// SMCError: why an SMC operation failed, with the fixed texts shown to users and logged by the
// daemon. A plain value; errors compare by case and payload.
#pragma once

#include <cstdint>
#include <string>

#include "BatteryCore/SMC/SMCKey.h"

namespace tarvona {

struct SMCError {
    enum class Case { openFailed, keyNotFound, ioError, smcResult, notPrivileged };

    Case kind = Case::openFailed;
    SMCKey key;        // keyNotFound, ioError, smcResult
    int32_t code = 0;  // openFailed, ioError: the IOKit return code
    uint8_t result = 0; // smcResult: the controller's result byte

    [[nodiscard]] static SMCError openFailed(int32_t code) { return {Case::openFailed, {}, code, 0}; }
    [[nodiscard]] static SMCError keyNotFound(SMCKey key) { return {Case::keyNotFound, key, 0, 0}; }
    [[nodiscard]] static SMCError ioError(SMCKey key, int32_t code) { return {Case::ioError, key, code, 0}; }
    [[nodiscard]] static SMCError smcResult(SMCKey key, uint8_t result) { return {Case::smcResult, key, 0, result}; }
    [[nodiscard]] static SMCError notPrivileged() { return {Case::notPrivileged, {}, 0, 0}; }

    [[nodiscard]] std::string description() const;
    bool operator==(const SMCError& o) const;
};

} // namespace tarvona
