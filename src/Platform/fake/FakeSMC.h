// FakeSMC: an in-memory SMC for tests. A key table with types and bytes that answers parameter
// blocks as a transport; keys can be told to fail their reads or writes, opening can be
// refused, and every write attempt is recorded (SMCKeyTable::writes).
//
// Hand it to SMC::open (made with std::make_shared). install() also makes it the process's
// transport for the plain csmc_* calls until the FakeSMC is destroyed (the previous transport
// is put back), for tests of the C layer itself. Not thread-safe; one test at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "CSMC/SMCKeyTable.h"
#include "CSMC/SMCTransport.h"

namespace tarvona {

class FakeSMC final : public SMCTransport {
public:
    FakeSMC();
    ~FakeSMC() override;

    // The keys a current Apple-silicon notebook has for charge control: CHIE and ACLC (one
    // writable byte each), CHTE, AC-W, TB0T..TB2T (sp78), BC1V..BC3V (ui16).
    void addChargeControlKeys();
    void setKey(std::string_view key, std::string type, std::vector<uint8_t> bytes, bool writable = false);
    void failRead(std::string_view key, csmc_return_t code, uint8_t result = 0);
    void failWrite(std::string_view key, csmc_return_t code, uint8_t result = 0);
    [[nodiscard]] std::vector<uint8_t> bytes(std::string_view key) const;

    void install();

    csmc_return_t open(uint32_t* conn) override;
    void close(uint32_t conn) override;
    csmc_return_t call(uint32_t conn, const csmc_param_block& in, csmc_param_block& out) override;

    SMCKeyTable table;
    csmc_return_t openCode = 0; // non-zero: opening fails with it
    int openConnections = 0;
    int calls = 0;

private:
    const csmc_transport* previous_ = nullptr;
    bool installed_ = false;
};

} // namespace tarvona
