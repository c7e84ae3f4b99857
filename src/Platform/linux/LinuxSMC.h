// LinuxSMC: a csmc_* transport that maps the few controller keys with a Linux equivalent onto
// the power_supply tree, so the daemon's adapter switch works on a real notebook:
//   CHIE (ui8)  <-> the batteries' charge_behaviour: 0x08 = "force-discharge" (the battery runs
//                   down on the charger, as the cut does on a Mac); where the driver does not
//                   offer it, or refuses it, "inhibit-charge" (the battery holds its level);
//                   0x00 = "auto". Either non-auto behaviour reads back as 0x08.
//   AC-W (ui8)  <-  any adapter's online (Mains or USB, 1 or 2): 0x01 when one is, else 0xFF
//   TB0T (sp78) <-  the batteries' temp (tenths of °C), else the hottest thermal zone or hwmon
//                   sensor that names itself a battery's; absent where there is none
//   #KEY        <-  the number of keys above that exist
// Every other key is "not found" (0x84); in particular ACLC (no charge light). A dual-battery
// machine's batteries are switched together. The attribute paths and the offered behaviours
// are found when a connection is opened; the call path then uses only open/read/write/close
// on fixed buffers and the writer's function pointer, so it is async-signal-safe.
// `cutKind` and `lastErrno` tell the daemon, in Linux words, what a cut does here and why the
// last write failed. The object must outlive every use of its transport. Not thread-safe.
#pragma once

#include <climits>
#include <filesystem>

#include "CSMC/SMCTransport.h"
#include "Platform/linux/PowerSupplyTree.h"

namespace tarvona {

class LinuxSMC final : public SMCTransport {
public:
    explicit LinuxSMC(std::filesystem::path root = "/", SysfsWriter writer = {});

    csmc_return_t open(uint32_t* conn) override { return open(this, conn); }
    void close(uint32_t) override {}
    csmc_return_t call(uint32_t conn, const csmc_param_block& in, csmc_param_block& out) override
    {
        return call(this, conn, &in, &out);
    }

    // What cutting the adapter (CHIE 0x08) does on this machine, as far as known since the
    // connection was opened.
    enum class CutKind {
        discharge, // force-discharge: the battery runs down while plugged in
        hold,      // inhibit-charge only: the battery holds its level
        none       // no charge_behaviour, or only "auto": the firmware offers no charge control
    };
    [[nodiscard]] CutKind cutKind() const;
    // The errno of the last failed charge_behaviour write (0 when none failed).
    [[nodiscard]] int lastErrno() const { return lastErrno_; }
    // The first battery's name ("BAT0"), for messages; empty without a battery.
    [[nodiscard]] const char* batteryName() const { return paths_.batteryName; }

    static constexpr int kMaxBatteries = 4;
    static constexpr int kMaxAdapters = 8;
    static constexpr int kMaxSensors = 8;

    struct Paths {
        char chargeBehaviour[kMaxBatteries][PATH_MAX] = {};
        int behaviours = 0;
        char online[kMaxAdapters][PATH_MAX] = {};
        int adapters = 0;
        char temp[kMaxSensors][PATH_MAX] = {};
        int tempDivisor[kMaxSensors] = {}; // 10 for tenths of °C, 1000 for millidegrees
        int sensors = 0;
        bool offersForceDischarge = false;
        bool offersInhibit = false;
        char batteryName[64] = {};
    };

private:
    static csmc_return_t open(void* context, uint32_t* conn);
    static csmc_return_t call(void* context, uint32_t conn, const csmc_param_block* in, csmc_param_block* out);
    csmc_return_t writeBehaviour(bool cut);

    std::filesystem::path root_;
    SysfsWriter writer_;
    Paths paths_;
    bool forceDischargeRefused_ = false;
    int lastErrno_ = 0;
};

} // namespace tarvona
