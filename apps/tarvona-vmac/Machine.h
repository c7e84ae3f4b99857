// Machine: the virtual Mac's model: battery and adapter physics, the SMC key table, the
// charge-limit client and its policy file, Low Power Mode, the system tools' answers, and the
// record of what was done to it (tool invocations, SMC writes, sleep acknowledgements).
//
// Pure state plus files under its root: the server drives it with the wall clock (tick) and
// requests (handle). Not thread-safe: the server's one thread owns it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "CSMC/SMCKeyTable.h"
#include "EnergyModel.h"
#include "Foundation/Json.h"
#include "Foundation/PropertyValue.h"
#include "ProcessTable.h"
#include "SystemModel.h"

namespace tarvona {

struct MachineOptions {
    struct Profile {
        int64_t voltage = 0;    // mV
        int64_t maxCurrent = 0; // mA
    };
    double percent = 60;
    bool pluggedIn = true;
    int64_t adapterWatts = 96;
    std::string adapterDescription = "pd charger";
    std::vector<Profile> profiles = {{5000, 3000}, {9000, 3000}, {15000, 3000}, {20000, 4700}};
    double temperature = 30.0;       // °C
    double systemLoad = 8.0;         // W while awake
    int64_t cycleCount = 120;
    int64_t designCapacity = 5000;   // mAh
    int64_t fullChargeCapacity = 4500; // mAh
    std::vector<std::string> keys = {"CHTE", "CHIE", "ACLC", "AC-W", "TB0T", "TB1T", "TB2T",
                                     "BC1V", "BC2V", "BC3V", "PSTR", "PDTR"};
    double speed = 1.0;              // simulated seconds per wall second
};

class Machine {
public:
    Machine(std::filesystem::path root, MachineOptions options);

    // Lays out the machine's folders and files (tools, policy file, registry, Bluetooth).
    // Returns an error text when the root cannot be prepared.
    [[nodiscard]] std::optional<std::string> install(const std::filesystem::path& program);

    // Advances the physics by `wallSeconds` of real time (times the speed-up).
    void tick(double wallSeconds);

    // True once per change of what a power-source notification reports.
    [[nodiscard]] bool takePowerSourceChange();

    // One SMC parameter block; `privileged`: the peer is root.
    [[nodiscard]] csmc_return_t smc(const csmc_param_block& in, csmc_param_block& out, bool privileged);

    // A JSON request (every op but the socket-level ones); the answer object.
    [[nodiscard]] json::Json handle(const json::Json& request);

    // The battery service's properties (op "battery"): the dictionary, or an error object.
    [[nodiscard]] std::variant<PropertyDictionary, json::Json> batteryProperties() const;

    [[nodiscard]] json::Json state() const;
    [[nodiscard]] EnergyModel& energy() { return energy_; }

    // Sleep bookkeeping, driven by the server.
    struct SleepRecord {
        double requestedAt = 0;
        uint64_t id = 0;
        int subscribers = 0;
        std::vector<double> acknowledgedAt;
        bool timedOut = false;
        double sleptAt = 0;
    };
    // The last few hundred are kept, so the state (one packet) stays answerable however long the
    // machine runs.
    void beginSleep(SleepRecord record)
    {
        if (sleeps_.size() >= kMaxSleepRecords) sleeps_.erase(sleeps_.begin());
        sleeps_.push_back(std::move(record));
    }
    static constexpr size_t kMaxSleepRecords = 256;
    SleepRecord* currentSleep() { return sleeps_.empty() ? nullptr : &sleeps_.back(); }
    void setAsleep(bool asleep) { asleep_ = asleep; }
    [[nodiscard]] bool asleep() const { return asleep_; }
    int subscribers = 0;

private:
    [[nodiscard]] int64_t percent() const;
    [[nodiscard]] bool adapterCut() const;
    [[nodiscard]] bool adapterInUse() const { return plugged_ && !adapterCut(); }
    [[nodiscard]] std::optional<int64_t> effectiveLimit() const;
    [[nodiscard]] double cellMillivolts() const;
    [[nodiscard]] double loadWatts() const { return asleep_ ? 0.3 : systemLoad_; }
    void computeCurrent();
    void refreshSensors();
    void writePolicies() const;
    void writeHID() const;
    void record(std::string tool, const json::Json& args, int status);
    json::Json pmset(const std::vector<std::string>& args);
    json::Json profiler(const std::vector<std::string>& args);
    json::Json powerUI(const json::Json& request);

    std::filesystem::path root_;
    MachineOptions options_;
    SMCKeyTable smc_;

    double remaining_ = 0; // mAh
    double fcc_ = 0, design_ = 0;
    double cycles_ = 0;
    bool plugged_ = true;
    int64_t adapterWatts_ = 0;
    std::string adapterDescription_;
    std::vector<MachineOptions::Profile> profiles_;
    double temperature_ = 30;
    double systemLoad_ = 8;
    bool asleep_ = false;
    bool lowPowerMode_ = false;
    double current_ = 0; // mA, negative while discharging
    double simulated_ = 0;

    bool mclEnabled_ = false;
    int64_t mclLimit_ = 80;
    std::optional<std::pair<int64_t, std::string>> systemPolicy_; // set with ctl set-limit
    std::string powerUIMode_ = "ok"; // ok | missing | failing
    std::string batteryMode_ = "ok"; // ok | unreadable | absent

    std::string bluetooth_;
    bool profilerHang_ = false;
    json::Json hid_;

    struct Invocation {
        std::string tool;
        json::Json args;
        int status = 0;
        double at = 0;
    };
    std::vector<Invocation> invocations_;
    std::vector<SleepRecord> sleeps_;
    std::optional<std::tuple<bool, bool, bool>> lastSource_;
    bool sourceChanged_ = false;
    ProcessTable processes_;
    SystemModel system_; // displays, lid, thermal state, assertions, windows, keyboard light
    EnergyModel energy_{root_};
};

} // namespace tarvona
