/*
 * Gives the validator's checks their common tools: test signals and block lengths to feed a unit,
 * a model of what each path should return, and buffers that reveal writes outside their samples.
 * The model turns the level into a hardness and applies the curve for the chosen path. Results are
 * compared as bit patterns, and differences go to the CheckContext as failures. Random input comes
 * from the caller's Rng, so the order of draws decides the data.
 */
#include "validate/check_support.h"

#include <algorithm>

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "cli/values.h"
#include "validate/vector_model.h"

namespace zekthost {
namespace checks {

namespace {

// Where the unit keeps its fields, from the instance's start; zekt_dsp.h
// pins the layout.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
const size_t kLevelAt = offsetof(ZEKT::DSPDistortion, mLevel);
const size_t kUseSseAt = offsetof(ZEKT::DSPDistortion, mUseSSE);
#pragma GCC diagnostic pop

// The scalar path's result: extended precision, one rounding at the store.
float scalarCurve(float x, long double k) {
    // Widening first keeps each step in long double; a float step in between would add a second
    // rounding. With k = 2, an input of 0.5 gives 1.5 / 2 = 0.75.
    const long double xl = x;
    return static_cast<float>((xl * (k + 1.0L)) / (k * fabsl(xl) + 1.0L));
}

}  // namespace

ProcessingPath pathOf(bool sse) { return sse ? ProcessingPath::Sse : ProcessingPath::Scalar; }

const char* pathText(bool sse) { return pathName(pathOf(sse)); }

uint32_t levelBitsIn(const void* instance) {
    // Copied as bytes, so the exact bits come back with no float conversion and no aliasing
    // trouble.
    uint32_t u;
    memcpy(&u, static_cast<const unsigned char*>(instance) + kLevelAt, 4);
    return u;
}

unsigned char sseFlagIn(const void* instance) { return static_cast<const unsigned char*>(instance)[kUseSseAt]; }

long double hardness(float level) {
    // A level of 0.5 gives 1 / 0.5 = 2. Levels of 1 and above, and NaN, fail the test and get the
    // ceiling, which avoids dividing by zero.
    if (level < 1.0f) {
        const long double l = level;
        return (2.0L * l) / (1.0L - l);
    }
    return kCeilingK;
}

void expectedOutput(bool sse, const float* input, float* output, unsigned int n, float level) {
    const long double k = hardness(level);
    if (sse) {
        // The vector model gets k rounded to float while the scalar curve keeps it in extended
        // precision, so the expected outputs of the two paths may differ in their last bits.
        vectorModel(input, output, n, static_cast<float>(k));
        return;
    }
    for (unsigned int i = 0; i < n; ++i) output[i] = scalarCurve(input[i], k);
}

GuardedBuffer::GuardedBuffer(size_t n, size_t misalign) : mN(n), mRaw(n + 2 * kGuardFloats + 8) {
    const uintptr_t base = reinterpret_cast<uintptr_t>(mRaw.data() + kGuardFloats);
    // Skips 0 to 3 floats to reach a 16-byte boundary, then adds misalign, counted in floats: a
    // base 4 bytes past a boundary skips 12 bytes, or 3. The 8 spare floats cover this skip plus a
    // misalign of up to 5.
    mStart = kGuardFloats + ((16 - base % 16) % 16) / 4 + misalign;
    for (size_t i = 0; i < mRaw.size(); ++i) memcpy(&mRaw[i], &kGuard, 4);
}

uint32_t GuardedBuffer::bitsAt(size_t i) const {
    uint32_t u;
    memcpy(&u, &mRaw[mStart + i], 4);
    return u;
}

void GuardedBuffer::fillBits(uint32_t u) {
    for (size_t i = 0; i < mN; ++i) memcpy(&mRaw[mStart + i], &u, 4);
}

void GuardedBuffer::copyFrom(const float* src) {
    std::copy_n(src, mN, data());  // trivially copied: the bits, NaN payloads included
}

// Counts changed guard floats on both sides; 0 means both guards are intact.
size_t GuardedBuffer::guardDamage() const {
    size_t damaged = 0;
    for (size_t i = 0; i < kGuardFloats; ++i) {
        uint32_t before, after;
        memcpy(&before, &mRaw[mStart - kGuardFloats + i], 4);
        memcpy(&after, &mRaw[mStart + mN + i], 4);
        damaged += static_cast<size_t>((before != kGuard) + (after != kGuard));
    }
    return damaged;
}

bool TestUnit::make(CheckContext& c, bool sse, unsigned char fill) {
    std::string error;
    // The path is selected only if creation succeeded, so the error text belongs to the step that
    // failed.
    if (!instance.create(c.descriptor, &global, &error, fill) || !instance.selectPath(pathOf(sse), &error))
        return c.failure("%s", error.c_str());
    return true;
}

void fillSignal(Rng& rng, float* x, size_t n) {
    static const float kSpecial[] = {0.0f, -0.0f, 1.0f, -1.0f, 1e-40f, -3e-39f, 1e-3f, 50.0f, -7.5f};
    for (size_t i = 0; i < n; ++i) {
        // About one sample in 40 is a special value, among them signed zeros and two denormals,
        // 1e-40 and -3e-39. The rest reach beyond full scale, up to 3 either way.
        x[i] =
            rng.below(40) == 0 ? kSpecial[rng.below(sizeof kSpecial / sizeof kSpecial[0])] : rng.uniform(-3.0f, 3.0f);
    }
}

std::vector<unsigned int> blockLengths(Rng& rng, unsigned int randomCount) {
    std::vector<unsigned int> lengths = {1, 2, 3, 4, 5, 6, 7, 8};
    // Each centre adds its neighbours too: 16 gives 15, 16 and 17.
    for (unsigned int centre : {16u, 32u, 64u, 128u, 512u})
        for (unsigned int d = 0; d < 3; ++d) lengths.push_back(centre - 1 + d);
    lengths.push_back(4096);
    lengths.push_back(16384);
    // Every eighth random length may reach 20000, the others 2048; adding 1 rules out an empty
    // block.
    for (unsigned int i = 0; i < randomCount; ++i)
        lengths.push_back(1 + (i % 8 == 7 ? rng.below(20000) : rng.below(2048)));
    return lengths;
}

std::string describe(uint32_t u) {
    char text[64];
    snprintf(text, sizeof text, "0x%08X (%.9g)%s", u, static_cast<double>(floatOf(u)),
             u == kMarker ? " = the marker: never written" : "");
    return text;
}

size_t compareSamples(CheckContext& c, const char* where, const GuardedBuffer& got, const float* want, size_t n) {
    size_t wrong = 0;
    for (size_t i = 0; i < n; ++i) {
        if (sameSample(got.bitsAt(i), bitsOf(want[i]))) continue;
        // Only the first mismatch is reported, so a call adds at most one failure however many
        // samples differ; the return value has the full count.
        if (wrong++ == 0)
            c.failure("%s: sample %zu: expected %s, got %s", where, i, describe(bitsOf(want[i])).c_str(),
                      describe(got.bitsAt(i)).c_str());
    }
    return wrong;
}

}  // namespace checks
}  // namespace zekthost
