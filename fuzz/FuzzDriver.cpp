/*
 * Runs one fuzz target in one of two modes. Given file arguments, it replays each file once
 * through fuzzOne. Otherwise it runs every seed, then a loop of mutants built with a fixed-seed
 * generator, so the same seed and iteration count repeat the same run. Before each fuzzOne call
 * the input goes into `current`, because fuzzFail writes `current` to fuzz-crash.bin and aborts.
 * Every 64th mutant joins the pool, up to 256 entries, so later mutations can build on earlier
 * ones.
 */
#include "FuzzDriver.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace {

// The input under test; it must be set before every fuzzOne call, or a failure would save the
// wrong bytes.
thread_local std::string current;

void save(const std::string& input)
{
    // Overwrites any earlier crash file; the temporary stream is flushed and closed at the end of
    // this statement.
    std::ofstream("fuzz-crash.bin", std::ios::binary) << input;
}

std::string mutate(std::string s, const std::vector<std::string>& pool, std::mt19937_64& rng)
{
    // Returns 0 for n == 0, so empty ranges never take a modulo by zero; pick(s.size() + 1) on an
    // empty string gives 0, which is a valid insert position.
    auto pick = [&](size_t n) { return n == 0 ? size_t{0} : static_cast<size_t>(rng() % n); };
    static const char* interesting[] = {"\"", "\\", "{", "}", "[", "]", ",", ":", "0", "-", "1e999", "null",
                                        "true", "\xff", "\x00", "\xc3", "<", ">", "9223372036854775808", "-1",
                                        "0.5", "\"\"", "{}", "[]", "%", "\n"};
    const int rounds = 1 + static_cast<int>(rng() % 4);
    for (int r = 0; r < rounds; ++r) {
        // The eight edits are: flip one bit, replace a byte, truncate, erase up to 8 bytes, insert
        // a token, copy a slice of up to 16 bytes elsewhere, append the tail of another pool
        // entry, and repeat one byte 1 to 4 times.
        switch (rng() % 8) {
        case 0: if (!s.empty()) s[pick(s.size())] ^= static_cast<char>(1u << (rng() % 8)); break;
        case 1: if (!s.empty()) s[pick(s.size())] = static_cast<char>(rng()); break;
        // pick(size + 1) ranges over 0...size, so the string may keep its length.
        case 2: s.resize(pick(s.size() + 1)); break;
        case 3: if (!s.empty()) s.erase(pick(s.size()), 1 + pick(8)); break;
        case 4: {
            const std::string token = interesting[pick(std::size(interesting))];
            // A token whose std::string comes out empty is inserted as a single zero byte instead.
            s.insert(pick(s.size() + 1), token.empty() ? std::string(1, '\0') : token);
            break;
        }
        case 5: if (!s.empty()) { const size_t a = pick(s.size()); s.insert(pick(s.size() + 1), s.substr(a, 1 + pick(16))); } break;
        // The pool is never empty here, because main adds an empty entry when the target gives no
        // seeds.
        case 6: { const auto& other = pool[pick(pool.size())]; if (!other.empty()) s += other.substr(pick(other.size())); break; }
        default: if (!s.empty()) { const size_t a = pick(s.size()); s.replace(a, 1, std::string(1 + pick(4), s[a])); } break;
        }
        // The cap of 65536 bytes is applied after each round, so repeated appends cannot grow
        // without bound.
        if (s.size() > 1 << 16) s.resize(1 << 16);
    }
    return s;
}

} // namespace

void fuzzFail(const char* what, const char* file, int line)
{
    std::fprintf(stderr, "fuzz property failed: %s (%s:%d); input saved to fuzz-crash.bin\n", what, file, line);
    save(current);
    std::abort();
}

int main(int argc, char** argv)
{
    long iterations = 20000;
    unsigned long long seed = 1;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--iterations" && i + 1 < argc) iterations = std::atol(argv[++i]);
        else if (a == "--seed" && i + 1 < argc) seed = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "-h" || a == "--help") {
            std::printf("usage: %s [--iterations N] [--seed S] [input files to replay...]\n", argv[0]);
            return 0;
        } else files.push_back(a);
    }
    if (!files.empty()) {
        for (const auto& f : files) {
            std::ifstream in(f, std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            current = ss.str();
            fuzzOne(current);
        }
        std::printf("replayed %zu inputs\n", files.size());
        return 0;
    }
    std::vector<std::string> pool = fuzzSeeds();
    // Guarantees a non-empty pool, because `rng() % pool.size()` below would otherwise divide by
    // zero.
    if (pool.empty()) pool.emplace_back();
    for (const auto& s : pool) {
        current = s;
        fuzzOne(current);
    }
    std::mt19937_64 rng(seed);
    // An iterations value of 0 or less runs no mutants, yet the final line still reports no
    // findings.
    for (long i = 0; i < iterations; ++i) {
        current = mutate(pool[static_cast<size_t>(rng() % pool.size())], pool, rng);
        fuzzOne(current);
        // Keep a few mutants as new starting points so mutations can stack.
        if (i % 64 == 0 && pool.size() < 256) pool.push_back(current);
    }
    std::printf("%ld mutated inputs, no findings\n", iterations);
    return 0;
}
