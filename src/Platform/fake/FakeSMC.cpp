/*
 * Implements the fake's transport and its key setup. open hands out connection numbers unless
 * openCode is set, and call counts each parameter block before the key table answers it. install
 * swaps in the fake as the process transport, and the destructor restores the earlier transport
 * for as long as the fake is still the one installed.
 */
#include "Platform/fake/FakeSMC.h"

namespace tarvona {

csmc_return_t FakeSMC::open(uint32_t* conn)
{
    // A non-zero openCode refuses the open and leaves both openConnections and *conn untouched.
    if (openCode != 0) return openCode;
    *conn = static_cast<uint32_t>(++openConnections);
    return CSMC_SUCCESS;
}

void FakeSMC::close(uint32_t) { --openConnections; }

csmc_return_t FakeSMC::call(uint32_t, const csmc_param_block& in, csmc_param_block& out)
{
    ++calls;
    return table.process(in, out);
}

FakeSMC::FakeSMC()
{
    table.remove("#KEY"); // creates the count key
}

FakeSMC::~FakeSMC()
{
    // The earlier transport is restored only if the fake is still the current one, so a transport
    // set by someone after install stays in place.
    if (installed_ && csmc_get_transport() == cTransport()) csmc_set_transport(previous_);
}

void FakeSMC::install()
{
    // Only the first install records the earlier transport; a second one would otherwise record
    // the fake itself.
    if (!installed_) previous_ = csmc_get_transport();
    installed_ = true;
    csmc_set_transport(cTransport());
}

void FakeSMC::setKey(std::string_view key, std::string type, std::vector<uint8_t> bytes, bool writable)
{
    SMCKeyTable::Key k;
    k.type = std::move(type);
    k.bytes = std::move(bytes);
    k.writable = writable;
    table.set(key, std::move(k));
}

void FakeSMC::addChargeControlKeys()
{
    setKey("CHIE", "ui8 ", {0x00}, true);
    setKey("ACLC", "ui8 ", {0x00}, true);
    setKey("CHTE", "ui32", {0, 0, 0, 0}, true);
    setKey("AC-W", "si8 ", {0x01});
    for (const char* t : {"TB0T", "TB1T", "TB2T"}) setKey(t, "sp78", {0x1E, 0x00});
    for (const char* v : {"BC1V", "BC2V", "BC3V"}) setKey(v, "ui16", {0xAC, 0x0F}); // 4012 mV
}

void FakeSMC::failRead(std::string_view key, csmc_return_t code, uint8_t result)
{
    if (auto* k = table.find(SMCKeyTable::code(key))) k->failRead = SMCKeyTable::Failure{code, result};
}

void FakeSMC::failWrite(std::string_view key, csmc_return_t code, uint8_t result)
{
    if (auto* k = table.find(SMCKeyTable::code(key))) k->failWrite = SMCKeyTable::Failure{code, result};
}

std::vector<uint8_t> FakeSMC::bytes(std::string_view key) const
{
    const auto* k = table.find(SMCKeyTable::code(key));
    return k ? k->bytes : std::vector<uint8_t>{};
}

} // namespace tarvona
