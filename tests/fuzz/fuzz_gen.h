// fuzz_gen.h: the script generator of the fuzz host. Script i of a seed is
// always the same text: either a mutation of a corpus script (the project's
// own script tests and examples) or a script made from the grammar. Every
// script only uses the built-ins of the allow-list; the gate closes the
// others in the keyword table, so that no text built at run time reaches
// them either.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

namespace fuzz {

// splitmix64: small, fast, and the same on every platform.
struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed) {}
    uint64_t Next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // 0 .. n-1 (0 when n is 0).
    uint32_t Below(uint32_t n) { return n ? uint32_t(Next() % n) : 0; }
    int Range(int lo, int hi) { return lo + int(Below(uint32_t(hi - lo + 1))); }
    bool Chance(int percent) { return Below(100) < uint32_t(percent); }
};

enum Origin { ORIGIN_GRAMMAR = 0, ORIGIN_CORPUS = 1 };

struct Script {
    std::string text;
    Origin origin = ORIGIN_GRAMMAR;
    std::string from;  // the corpus file a mutation started from
};

// Loads the corpus texts (sorted by name for a stable order).
void SetCorpus(std::vector<std::pair<std::string, std::string>> files);
size_t CorpusSize();

// Closes every built-in outside the allow-list in the keyword table, so
// that the tokenizer never finds it. Answers how many rows were closed.
int CloseUnsafeBuiltins();
bool IsAllowedName(const std::string& lowerName);

// Script index of seed.
Script Generate(uint64_t seed, uint64_t index);

// Replaces every word that names a built-in outside the allow-list (and the
// waits) by a harmless word, and paths that could leave the work folder by
// relative ones. Used on every mutated corpus script.
std::string Sanitise(const std::string& text);

}  // namespace fuzz
