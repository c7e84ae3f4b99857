// The process sampler's parsers of procfs, fdinfo, cgroup and desktop-entry text: nothing
// crashes, and what a stat line yields is consistent with it.
#include "FuzzDriver.h"

#include "BatteryCore/Processes/ProcfsText.h"

using namespace tarvona;

// Every parser gets the same bytes. Only the results of parseStat, parseAppScope,
// desktopIdCandidates and parseDesktopEntry are checked; the other four calls run only to catch
// crashes.
void fuzzOne(std::string_view bytes)
{
    // The command name is taken from inside the stat line, so it must be strictly shorter than the
    // whole input.
    if (auto s = procfs::parseStat(bytes)) FUZZ_CHECK(s->comm.size() < bytes.size());
    (void)procfs::parseIO(bytes);
    (void)procfs::parseVoluntarySwitches(bytes);
    (void)procfs::parseCounter(bytes);
    (void)procfs::parseDrmFdinfo(bytes);
    if (auto scope = procfs::parseAppScope(bytes)) {
        // The scope's key must end with its unit name.
        FUZZ_CHECK(scope->key.ends_with(scope->unit));
        for (const auto& id : procfs::desktopIdCandidates(scope->unit)) FUZZ_CHECK(!id.empty());
    }
    // Candidates are also built from the raw bytes, not only from a parsed unit, and none of them
    // may be empty.
    for (const auto& id : procfs::desktopIdCandidates(bytes)) FUZZ_CHECK(!id.empty());
    if (auto entry = procfs::parseDesktopEntry(bytes)) FUZZ_CHECK(!entry->name.empty());
}

// There is roughly one seed per parser: a stat line, io, status, fdinfo, cgroup, a unit name and a
// desktop entry.
std::vector<std::string> fuzzSeeds()
{
    return {
        "812 (Web Content) S 77 1 1 0 -1 4194560 100 0 0 0 700 300 0 0 20 0 1 0 4242 1000000 100\n",
        "rchar: 5\nread_bytes: 4096\nwrite_bytes: 8192\n",
        "Name:\tx\nvoluntary_ctxt_switches:\t1234\nnonvoluntary_ctxt_switches:\t9\n",
        "drm-driver:\ti915\ndrm-pdev:\t0000:00:02.0\ndrm-client-id:\t7\ndrm-engine-render:\t30000000 ns\n",
        "0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-google\\x2dchrome-4711.scope\n",
        "app-flatpak-org.mozilla.firefox@a1b2.service",
        "[Desktop Entry]\nName=Notes\\sPlus\nIcon=notes\n[Desktop Action x]\nName=y\n",
    };
}
