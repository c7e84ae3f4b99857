// FakeSMC: an in-memory SMC for tests. A key table with types and bytes that answers the
// csmc_* layer through a transport; keys can be told to fail their reads or writes, opening
// can be refused, and every write attempt is recorded (SMCKeyTable::writes).
//
// install() makes it the process's transport until the FakeSMC is destroyed (the previous
// transport is put back). Not thread-safe; one test at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "CSMC/SMCKeyTable.h"
#include "CSMC/smc.h"

namespace tarvona {

class FakeSMC {
public:
    FakeSMC();
    ~FakeSMC();
    FakeSMC(const FakeSMC&) = delete;
    FakeSMC& operator=(const FakeSMC&) = delete;

    // The keys a current Apple-silicon notebook has for charge control: CHIE and ACLC (one
    // writable byte each), CHTE, AC-W, TB0T..TB2T (sp78), BC1V..BC3V (ui16).
    void addChargeControlKeys();
    void setKey(std::string_view key, std::string type, std::vector<uint8_t> bytes, bool writable = false);
    void failRead(std::string_view key, csmc_return_t code, uint8_t result = 0);
    void failWrite(std::string_view key, csmc_return_t code, uint8_t result = 0);
    [[nodiscard]] std::vector<uint8_t> bytes(std::string_view key) const;

    void install();
    [[nodiscard]] const csmc_transport* transport() const { return &transport_; }

    SMCKeyTable table;
    csmc_return_t openCode = 0; // non-zero: csmc_open fails with it
    int openConnections = 0;
    int calls = 0;

private:
    csmc_transport transport_{};
    const csmc_transport* previous_ = nullptr;
    bool installed_ = false;
};

} // namespace tarvona
