// Recorder: turns frequent readings into the history's minute rows.
//
// The application calls `tick(now)` at its own pace. Every tick reads the battery, the SMC's
// whole-system ("PSTR") and adapter ("PDTR") power and the GPU energy, and adds them to the
// current window; once `flushInterval` seconds have passed since the window began (and the tick
// has a battery reading), it writes one PowerSample of the window's averages and one AppEnergy
// row per active application to the HistoryStore, then starts a new window. Between flushes
// it exposes the latest snapshot, system and adapter power and the last flush's applications.
// Sleep sessions and daily health points are the application's to write.
//
// Each reading with a battery also adds to the history's running totals for the time since the
// previous one (at most a flush interval, so a stalled loop is not counted whole): the energy
// drawn from the battery, and the time on external power at 95 % or more. They are written with
// the window's minute, in its transaction, and dropped with the window by `restartWindow`.
//
// Dependencies are explicit so tests can use fakes: the store (shared with the caller), the
// battery service, an optional SMC connection (read only), the applications' source (a
// ProcessSampler in production), an optional GPU energy source (the energy library's
// "GPU Energy" channel) and the system-state source. Construction primes both samplers once,
// so the first flush already measures an interval.
//
// Failures: a store that fails during a flush makes `tick` fail with its error and leaves the
// window open (the next tick flushes the longer window); a sample written before the per-app
// rows failed stays written, and those rows are held and written with the next flush's (the
// process sampler has already moved past them). Missing SMC keys fall back to the battery's telemetry; an
// unreadable battery leaves `latest` absent and the window open until a tick reads it again.
//
// Not thread-safe: one owner ticks and reads the accessors from one thread, and does not use
// the store from another thread meanwhile.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "BatteryCore/Battery/BatterySnapshot.h"
#include "BatteryCore/Power/IOReportSampler.h"
#include "BatteryCore/Processes/ProcessSampler.h"
#include "BatteryCore/SMC/SMC.h"
#include "BatteryCore/Storage/HistoryStore.h"
#include "Foundation/Date.h"
#include "Platform/BatteryService.h"
#include "Platform/SystemStateSource.h"

namespace tarvona {

class Recorder {
public:
    // One sampling of the applications: the apps, heaviest first, and the interval the
    // sampler measured (absent when it reported no process).
    struct AppSample {
        std::vector<AppUsage> apps;
        std::optional<double> interval;
    };
    using AppSource = std::function<AppSample()>;

    // The whole GPU's energy since the previous call.
    struct GpuDelta {
        double joules = 0;
        double seconds = 0;
    };
    // Absent on the first call or when no delta could be taken.
    using GpuSource = std::function<std::optional<GpuDelta>()>;

    // `next()` then `groupByApp` of a process sampler, which the source keeps alive.
    [[nodiscard]] static AppSource appsOf(std::shared_ptr<ProcessSampler> sampler);
    // The first "GPU Energy" channel of an energy-library sampler ("Energy Model" group).
    [[nodiscard]] static GpuSource gpuOf(std::shared_ptr<IOReportSampler> sampler);

    // `gpu` empty: no energy library (every sample's gpuWatts is absent).
    Recorder(HistoryStore& store, double flushInterval, const BatteryService& battery, std::optional<SMC> smc,
             AppSource apps, GpuSource gpu, const SystemStateSource& system);

    // One reading at `now`. True when this tick flushed a window; the store's error when a
    // flush failed (the window stays open).
    [[nodiscard]] std::expected<bool, HistoryStoreError> tick(Date now);

    // Drops the current window and primes the samplers afresh, so that a stretch the machine
    // slept through, or a jump of the clock, is not averaged into a minute. The next tick opens
    // a new window.
    void restartWindow();

    [[nodiscard]] HistoryStore& store() const { return store_; }
    [[nodiscard]] double flushInterval() const { return flushInterval_; }
    [[nodiscard]] const std::optional<BatterySnapshot>& latest() const { return latest_; }
    [[nodiscard]] std::optional<double> latestSystemWatts() const { return latestSystemWatts_; }
    [[nodiscard]] std::optional<double> latestAdapterWatts() const { return latestAdapterWatts_; }
    // The applications of the last flush, heaviest first.
    [[nodiscard]] const std::vector<AppUsage>& latestApps() const { return latestApps_; }
    [[nodiscard]] std::optional<Date> windowStart() const { return windowStart_; }

private:
    [[nodiscard]] std::expected<void, HistoryStoreError> flush(Date at, const BatterySnapshot& snapshot);
    void prime();

    HistoryStore& store_;
    double flushInterval_;
    std::optional<SMC> smc_;
    const BatteryService& battery_;
    AppSource processes_;
    GpuSource gpu_;
    const SystemStateSource& system_;

    std::vector<double> systemW_;
    std::vector<double> batteryW_;
    std::vector<double> adapterW_;
    double gpuJoules_ = 0;
    double gpuSeconds_ = 0;
    std::optional<Date> windowStart_;
    std::optional<BatterySnapshot> latest_;
    std::optional<double> latestSystemWatts_;
    std::optional<double> latestAdapterWatts_;
    std::vector<AppUsage> latestApps_;
    std::optional<Date> lastReading_;   // the previous tick that read the battery
    RunningTotals windowTotals_;        // what the open window adds to the running totals
    static constexpr size_t kMaxHeldRows = 10'000;
    std::vector<AppEnergy> heldRows_;   // per-app rows of a flush whose batch failed
};

} // namespace tarvona
