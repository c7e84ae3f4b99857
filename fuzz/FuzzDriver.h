// A small mutation fuzzer for the parsers of outside input, built with the project's own
// compiler so it runs under the sanitizer build.
//
// Each fuzz target defines `fuzzOne(bytes)` (crash or abort = finding; it may also check
// properties such as encode/decode round trips) and `fuzzSeeds()` (valid documents to start
// from). The driver replays the seeds, then applies random mutations (bit flips, byte changes,
// truncation, duplication, splicing, interesting bytes) for a bounded number of iterations with a
// fixed seed, so a run is repeatable. Files given on the command line are replayed instead.
#pragma once

#include <string>
#include <string_view>
#include <vector>

void fuzzOne(std::string_view bytes);
std::vector<std::string> fuzzSeeds();

// Aborts with a message when a property of the target does not hold.
#define FUZZ_CHECK(cond)                                                                          \
    do {                                                                                          \
        if (!(cond)) fuzzFail(#cond, __FILE__, __LINE__);                                         \
    } while (0)

[[noreturn]] void fuzzFail(const char* what, const char* file, int line);
