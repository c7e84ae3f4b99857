#include "Platform/sim/VirtualMacSMC.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include "Platform/sim/VirtualMac.h"

namespace tarvona {

namespace {

std::filesystem::path g_root; // empty: TARVONA_VMAC_ROOT
uint32_t g_sequence = 0;

csmc_return_t simOpen(void*, uint32_t* conn)
{
    std::optional<std::filesystem::path> root = g_root.empty() ? VirtualMac::rootFromEnvironment() : g_root;
    if (!root) return CSMC_NOT_FOUND;
    auto fd = VirtualMac::connect(*root, std::chrono::seconds(5));
    if (!fd) return CSMC_NOT_FOUND;
    *conn = static_cast<uint32_t>(*fd) + 1;
    return CSMC_SUCCESS;
}

void simClose(void*, uint32_t conn)
{
    if (conn > 0) ::close(static_cast<int>(conn - 1));
}

// Async-signal-safe: stack buffers, send/recv only.
csmc_return_t simCall(void*, uint32_t conn, const csmc_param_block* in, csmc_param_block* out)
{
    if (conn == 0) return CSMC_BAD_ARGUMENT;
    const int fd = static_cast<int>(conn - 1);
    const uint32_t seq = __atomic_add_fetch(&g_sequence, 1, __ATOMIC_RELAXED);
    unsigned char request[VirtualMac::smcRequestSize];
    std::memcpy(request, VirtualMac::smcTag, 4);
    std::memcpy(request + 4, &seq, 4);
    std::memcpy(request + 8, in, sizeof *in);
    ssize_t sent;
    do sent = ::send(fd, request, sizeof request, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(sizeof request)) return CSMC_NOT_RESPONDING;
    for (;;) {
        unsigned char reply[VirtualMac::smcReplySize];
        const ssize_t n = ::recv(fd, reply, sizeof reply, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return CSMC_NOT_RESPONDING;
        if (n != static_cast<ssize_t>(sizeof reply) || std::memcmp(reply, VirtualMac::smcTag, 4) != 0) return CSMC_ERROR;
        uint32_t answered;
        std::memcpy(&answered, reply + 4, 4);
        if (answered != seq) continue; // the answer to a request cut short by a signal
        csmc_return_t kr;
        std::memcpy(&kr, reply + 8, 4);
        std::memcpy(out, reply + 12, sizeof *out);
        return kr;
    }
}

const csmc_transport g_transport = {nullptr, simOpen, simClose, simCall};

} // namespace

const csmc_transport* VirtualMacSMC::transport() { return &g_transport; }

void VirtualMacSMC::useRoot(const std::filesystem::path& root) { g_root = root; }

} // namespace tarvona
