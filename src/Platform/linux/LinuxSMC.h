// LinuxSMC: a csmc_* transport that maps the few controller keys with a Linux equivalent onto
// the power_supply tree, so the daemon's adapter switch works on a real notebook:
//   CHIE (ui8)  <-> the battery's charge_behaviour: 0x08 = "force-discharge", 0x00 = "auto"
//   AC-W (ui8)  <-  the adapter's online: 0xFF when offline, 0x01 when online
//   TB0T (sp78) <-  the battery's temp (tenths of °C), when the kernel gives it
//   #KEY        <-  the number of keys above that exist
// Every other key is "not found" (0x84). The attribute paths are found when a connection is
// opened; the call path then uses only open/read/write/close on fixed buffers, so it is
// async-signal-safe. The object must outlive every use of its transport. Not thread-safe.
#pragma once

#include <climits>
#include <filesystem>

#include "CSMC/smc.h"

namespace tarvona {

class LinuxSMC {
public:
    explicit LinuxSMC(std::filesystem::path root = "/");
    LinuxSMC(const LinuxSMC&) = delete;
    LinuxSMC& operator=(const LinuxSMC&) = delete;

    [[nodiscard]] const csmc_transport* transport() const { return &transport_; }

    struct Paths {
        char chargeBehaviour[PATH_MAX] = {};
        char online[PATH_MAX] = {};
        char temp[PATH_MAX] = {};
    };

private:
    static csmc_return_t open(void* context, uint32_t* conn);
    static void close(void* context, uint32_t conn);
    static csmc_return_t call(void* context, uint32_t conn, const csmc_param_block* in, csmc_param_block* out);

    std::filesystem::path root_;
    Paths paths_;
    csmc_transport transport_{};
};

} // namespace tarvona
