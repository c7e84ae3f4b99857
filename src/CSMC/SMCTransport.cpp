/*
 * Builds the C function table for this object. Each entry casts the context pointer back to
 * SMCTransport and forwards to the virtual open, close or call.
 */
#include "CSMC/SMCTransport.h"

namespace tarvona {

SMCTransport::SMCTransport()
{
    table_.context = this;
    table_.open = [](void* self, uint32_t* conn) { return static_cast<SMCTransport*>(self)->open(conn); };
    table_.close = [](void* self, uint32_t conn) { static_cast<SMCTransport*>(self)->close(conn); };
    table_.call = [](void* self, uint32_t conn, const csmc_param_block* in, csmc_param_block* out) {
        return static_cast<SMCTransport*>(self)->call(conn, *in, *out);
    };
}

} // namespace tarvona
