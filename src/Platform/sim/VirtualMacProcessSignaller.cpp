/*
 * Stops a simulated process through the machine. terminate() runs the caller's stillTheOne check
 * first, and only then sends op "proc-stop" with the pid. A failed request is turned into a
 * message naming that pid.
 */
#include "Platform/sim/VirtualMacProcessSignaller.h"

#include "Platform/sim/VirtualMac.h"

namespace tarvona {

std::expected<void, std::string> VirtualMacProcessSignaller::terminate(int32_t pid, const Check& stillTheOne)
{
    // The check's own error is returned unchanged, and no request is sent.
    if (auto ok = stillTheOne(); !ok) return ok;
    auto answer = VirtualMac::request(root_, json::Json{{"op", "proc-stop"}, {"pid", pid}}, std::chrono::seconds(5));
    if (!answer) return std::unexpected("the virtual Mac did not stop pid " + std::to_string(pid) + ": " + answer.error());
    return {};
}

} // namespace tarvona
