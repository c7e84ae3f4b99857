// Widget snapshot files: parsing never crashes, what parses round-trips, and the projection
// never overflows; for a sane snapshot it stays within 0...100 at any later time.
#include "FuzzDriver.h"

#include "Foundation/Json.h"
#include "TarvonaShared/WidgetSnapshot.h"

using namespace tarvona;

void fuzzOne(std::string_view bytes)
{
    auto snapshot = WidgetSnapshot::parse(bytes);
    if (!snapshot) return;
    auto again = WidgetSnapshot::parse(json::dump(snapshot->encode()));
    FUZZ_CHECK(again && *again == *snapshot);
    const bool sane = snapshot->percent >= 0 && snapshot->percent <= 100 && snapshot->limit >= 0 && snapshot->limit <= 100;
    for (double dt : {-1e18, 0.0, 300.0, 1e18}) {
        const auto p = snapshot->projectedPercent(snapshot->updated + dt);
        if (sane && dt >= 0) FUZZ_CHECK(p >= 0 && p <= 100);
    }
}

std::vector<std::string> fuzzSeeds()
{
    const auto sample = WidgetSnapshot::sample(Date::fromUnix(1'765'000'000));
    return {json::dump(sample.encode())};
}
