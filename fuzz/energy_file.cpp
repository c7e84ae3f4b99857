// The virtual Mac's energy file and sysfs counters as our energy libraries read them: parsing
// never crashes, and whatever parses round-trips.
#include "FuzzDriver.h"

#include "CIOReport/EnergyCounters.h"

using namespace tarvona::energy;

void fuzzOne(std::string_view bytes)
{
    if (auto energy = parseVmacEnergy(bytes)) {
        auto again = parseVmacEnergy(formatVmacEnergy(*energy));
        FUZZ_CHECK(again && *again == *energy);
    }
    if (auto counter = parseCounter(bytes)) FUZZ_CHECK(parseCounter(std::to_string(*counter)) == counter);
}

std::vector<std::string> fuzzSeeds()
{
    return {formatVmacEnergy({12345, 678}), "cpu_mj 1\ngpu_mj 2\nfan 3\n", "262143328850\n", "18446744073709551615"};
}
