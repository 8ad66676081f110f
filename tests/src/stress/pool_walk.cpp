// The long model walk: millions of seeded random pool operations, in
// segments that alternate a pool over a memory block and a custom pool of
// random shapes, each operation checked against the model like a fuzz input.
//   pool_walk [--ops N] [--seed S]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "pool_harness.h"

namespace {

class RandomSource : public poolcheck::ByteSource {
public:
    explicit RandomSource(uint64_t seed) : mState(seed) {}
    uint32_t next32() {
        uint64_t z = (mState += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return static_cast<uint32_t>((z ^ (z >> 31)) >> 32);
    }
    bool next(uint8_t* byte) override {
        *byte = static_cast<uint8_t>(next32() >> 24);
        return true;
    }

private:
    uint64_t mState;
};

// Operation mix of the walk: allocation and release balance, so that pools
// fill up and refuse now and then; laying a pool again is rare.
uint8_t pickOp(RandomSource& random) {
    const uint32_t r = random.next32() % 10000;
    if (r < 2600) return poolcheck::OP_ALLOC;
    if (r < 3100) return poolcheck::OP_CALLOC;
    if (r < 3400) return poolcheck::OP_REALLOC_NULL;
    if (r < 5900) return poolcheck::OP_REALLOC;
    if (r < 9300) return poolcheck::OP_FREE;
    if (r < 9700) return poolcheck::OP_ODD_SIZE;
    if (r < 9800) return poolcheck::OP_PAUSE_COUNTER;
    if (r < 9995) return poolcheck::OP_CHECK_CONTENTS;
    return poolcheck::OP_RELAY;
}

bool parseNumber(const char* text, unsigned long long* out) {
    char* end = nullptr;
    *out = strtoull(text, &end, 10);
    return end != text && *end == 0 && text[0] != '-';
}

}  // namespace

int main(int argc, char** argv) {
    unsigned long long ops = 2000000, seed = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--ops" || a == "--seed") && i + 1 < argc) {
            if (!parseNumber(argv[++i], a == "--ops" ? &ops : &seed)) {
                fprintf(stderr, "pool_walk: %s wants a number, not '%s'\n", a.c_str(), argv[i]);
                return 2;
            }
        } else {
            fprintf(stderr, "pool_walk: usage: pool_walk [--ops N] [--seed S]\n");
            return 2;
        }
    }
    RandomSource random(seed);
    poolcheck::Figures figures;
    const time_t start = time(nullptr);
    unsigned long long segments = 0;
    while (figures.operations < ops) {
        const bool custom = segments % 2 == 1;
        const uint8_t shape0 = static_cast<uint8_t>(random.next32()), shape1 = static_cast<uint8_t>(random.next32());
        const unsigned long long length =
            std::min<unsigned long long>(ops - figures.operations, 20000 + random.next32() % 80000);
        poolcheck::PoolHarness pool(custom, shape0, shape1, &figures);
        bool ok = pool.error().empty();
        for (unsigned long long i = 0; ok && i < length; ++i) ok = pool.step(pickOp(random), random);
        if (ok) ok = pool.finish();
        if (!ok) {
            printf("FAIL seed %llu, segment %llu (%s): %s\n", seed, segments, pool.describe().c_str(),
                   pool.error().c_str());
            return 1;
        }
        ++segments;
    }
    printf(
        "model walk, seed %llu: %llu operations in %llu segments (%llu rightly refused), %llu comparisons with "
        "the model, %llu allocation bytes checked, %ld s: no difference\n",
        seed, static_cast<unsigned long long>(figures.operations), segments,
        static_cast<unsigned long long>(figures.refused), static_cast<unsigned long long>(figures.checks),
        static_cast<unsigned long long>(figures.bytesChecked), static_cast<long>(time(nullptr) - start));
    return 0;
}
