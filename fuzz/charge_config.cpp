// ChargeConfig and HelperStatus documents: decoding never crashes, and whatever decodes
// round-trips through the encoder unchanged.
#include "FuzzDriver.h"

#include "ChargeControl/ChargeConfig.h"
#include "ChargeControl/HelperStatus.h"

using namespace tarvona;

// The same bytes are tried as both document kinds on their own. For each kind that decodes,
// encoding and decoding again must give an equal value. sanitized is called with a fixed date and
// its result is dropped, so it runs only to catch crashes.
void fuzzOne(std::string_view bytes)
{
    if (auto config = ChargeConfig::decode(bytes)) {
        auto again = ChargeConfig::decode(config->encode());
        FUZZ_CHECK(again && *again == *config);
        (void)config->sanitized(Date::fromReference(800000000));
    }
    if (auto status = HelperStatus::decode(bytes)) {
        auto again = HelperStatus::decode(status->encode());
        FUZZ_CHECK(again && *again == *status);
    }
}

// The seeds cover a minimal config, one with top-up, boost and calibration objects, and a status
// document that wraps a config.
std::vector<std::string> fuzzSeeds()
{
    return {
        R"({"limit":80,"sailRange":5,"led":"off","heatLimit":40,"nativeHold":80})",
        R"({"limit":90,"dischargeTo":50,"topUp":{"weekdays":[2,4],"hour":7,"minute":30,"target":100},)"
        R"("boost":{"target":100,"until":800000000.5},"calibration":{"phase":"resting","restUntil":1.25},"lowPowerAt":20})",
        R"({"version":"0.1.0","config":{"limit":80,"sailRange":5,"led":"system"},"adapterCut":true,)"
        R"("reason":"Limit 80% reached","percent":81,"pluggedIn":true,"lastError":"x"})",
    };
}
