// Costs of the alert, charger and device code the application runs on every refresh.
#include <benchmark/benchmark.h>

#include "BatteryCore/Alerts/AlertEngine.h"
#include "BatteryCore/Battery/ChargerCheck.h"
#include "BatteryCore/Devices/DeviceBatteries.h"
#include "Foundation/Json.h"

using namespace tarvona;
using json::Json;

namespace {

// A profiler report with `devices` connected headphones and keyboards, like a busy desk.
std::string report(int devices)
{
    Json connected = Json::array();
    for (int i = 0; i < devices; ++i) {
        // Every device carries the same address and IDs; only its "Device i" key differs.
        Json props = {{"device_address", "AA:BB:CC:DD:EE:FF"}, {"device_vendorID", "0x004C"},
                      {"device_productID", "0x2014"}, {"device_firmwareVersion", "6F21"}};
        // Odd i gives headphones with left, right and case levels written with a space before "%";
        // even i gives a keyboard with one level written without the space, so the parser sees
        // both forms.
        if (i % 2) {
            props["device_batteryLevelLeft"] = "90 %";
            props["device_batteryLevelRight"] = "85 %";
            props["device_batteryLevelCase"] = "60 %";
            props["device_minorType"] = "Headphones";
        } else {
            props["device_batteryLevelMain"] = "77%";
            props["device_minorType"] = "Keyboard";
        }
        Json entry = Json::object();
        // Each device is wrapped in its own object keyed by its name, and that object is pushed
        // into the connected array.
        entry["Device " + std::to_string(i)] = props;
        connected.push_back(entry);
    }
    Json controller = {{"controller_properties", {{"controller_state", "attrib_on"}}}, {"device_connected", connected}};
    Json doc = Json::object();
    // The single controller goes under SPBluetoothDataType as a one-element array, and the
    // document is serialised to text.
    doc["SPBluetoothDataType"] = Json::array({controller});
    return json::dump(doc);
}

void BM_parseProfiler(benchmark::State& state)
{
    // The device count comes from the Arg values, 4 or 64, so the report size scales with them.
    const std::string text = report(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(DeviceBatteries::parseProfiler(text));
    // Reports throughput as the report's length times the number of iterations.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_parseProfiler)->Arg(4)->Arg(64);

void BM_kindFor(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(DeviceBattery::kindFor("Jane's Earbuds Pro", "Headphones"));
}
BENCHMARK(BM_kindFor);

void BM_alertEvaluate(benchmark::State& state)
{
    // Every alert kind is enabled, so evaluation considers all of them.
    const std::set<AlertKind> all(allAlertKinds.begin(), allAlertKinds.end());
    AlertInput in{.percent = 15, .temperature = 41.0, .runaway = AlertInput::Runaway{"Hog", "d"},
                  .minutesLeft = 125, .now = Date::fromReference(790'000'000)};
    for (auto _ : state) {
        // A fresh AlertState in each iteration makes every evaluation start from empty state.
        AlertState s;
        benchmark::DoNotOptimize(AlertEngine::evaluate(in, all, 20, s));
    }
}
BENCHMARK(BM_alertEvaluate);

void BM_chargerCheck(benchmark::State& state)
{
    AdapterInfo a;
    a.watts = 96;
    a.description = "pd charger";
    a.profiles = {{5'000, 3'000}, {9'000, 3'000}, {15'000, 3'000}, {20'000, 4'700}};
    for (auto _ : state) benchmark::DoNotOptimize(ChargerCheck::evaluate(a, 35.0, 60.2, false));
}
BENCHMARK(BM_chargerCheck);

} // namespace
