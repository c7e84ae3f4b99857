// Time-zone files and POSIX TZ rules: parsing never crashes or reads past the input, and a zone
// that parses answers every question consistently: a change really changes the offset, and
// every wall time maps to a moment that shows it, or to the change that skipped it.
#include "FuzzDriver.h"

#include <string>

#include "Foundation/CalendarZone.h"
#include "Foundation/FileRead.h"

using namespace tarvona;

namespace {

void check(const CalendarZone& z)
{
    for (int64_t t : {int64_t{-4'000'000'000}, int64_t{0}, int64_t{1'700'000'000}, int64_t{4'200'000'000}}) {
        const int32_t offset = z.offsetAt(t);
        FUZZ_CHECK(offset >= -93599 && offset <= 93599);
        if (const auto next = z.nextChange(t)) {
            FUZZ_CHECK(*next > t);
            FUZZ_CHECK(z.offsetAt(*next) != offset);
            FUZZ_CHECK(z.offsetAt(*next - 1) == offset);
        }
        const int64_t wall = t + 7200;
        const int64_t m = z.moment(wall);
        const bool shows = m + z.offsetAt(m) == wall;
        const bool skipped = m + z.offsetAt(m) > wall && z.offsetAt(m - 1) != z.offsetAt(m);
        FUZZ_CHECK(shows || skipped);
    }
}

} // namespace

void fuzzOne(std::string_view bytes)
{
    if (auto z = CalendarZone::fromTzif(bytes)) check(*z);
    if (bytes.size() < 256)
        if (auto rule = CalendarZone::parseRule(bytes)) check(CalendarZone::fromRule(*rule));
}

std::vector<std::string> fuzzSeeds()
{
    std::vector<std::string> seeds{"CET-1CEST,M3.5.0,M10.5.0/3", "<-04>4<-03>,M9.1.6/24,M4.1.6/24", "EST5EDT,0/0,J365/25",
                                   "<+0545>-5:45"};
    // Real files of the system's database, where it is installed.
    for (const char* name : {"Europe/Berlin", "Australia/Lord_Howe", "America/Sao_Paulo", "Pacific/Apia"})
        if (auto file = readFileBounded(std::string("/usr/share/zoneinfo/") + name, 1 << 20)) seeds.push_back(*file);
    return seeds;
}
