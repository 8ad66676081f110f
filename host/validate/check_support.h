// What the checks of 'zekt-host validate' share: the bit patterns that mark
// unwritten samples and guard the buffers, a seeded random source, the
// output each path is defined to compute, guarded buffers, a unit on a
// chosen path, test signals and block lengths, and the comparison of samples.
//
// Expected outputs come from the curve y = (k + 1) x / (k |x| + 1) as each
// path is defined to compute it: the scalar path in x87 extended precision
// with one rounding at the store (reproduced here bit for bit), the sse path
// in single precision with the processor's reciprocal estimate
// (vector_model.cpp, bit for bit on this processor).
#ifndef ZEKT_HOST_VALIDATE_CHECK_SUPPORT_H
#define ZEKT_HOST_VALIDATE_CHECK_SUPPORT_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "validate/check_context.h"
#include "plugin_host.h"

namespace zekthost {
namespace checks {

/// Output buffers start out holding this signalling NaN, which no arithmetic
/// produces: a sample still holding it was never written.
constexpr uint32_t kMarker = 0x7FA0DEADu;
/// The floats before and after every buffer hold this pattern.
constexpr uint32_t kGuard = 0xFFB0BEEFu;
/// How many guard floats lie on each side of a buffer.
constexpr size_t kGuardFloats = 64;
/// Hardness for levels of 1.0 and above, and NaN.
constexpr float kCeilingK = 19994.682f;

// The bit helpers are inline so that a signalling NaN keeps its bits: a
// float returned from a call passes through the x87 stack, which quiets it.

/// The float's bits.
inline uint32_t bitsOf(float f) {
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}
/// The float with these bits.
inline float floatOf(uint32_t u) {
    float f;
    memcpy(&f, &u, 4);
    return f;
}
/// True for the bits of any NaN.
inline bool isNanBits(uint32_t u) { return (u & 0x7F800000u) == 0x7F800000u && (u & 0x007FFFFFu) != 0; }
/// Equal bits, or both NaN (the curve fixes no NaN payload); the marker is
/// never an acceptable NaN.
inline bool sameSample(uint32_t got, uint32_t want) {
    return got == want || (got != kMarker && isNanBits(got) && isNanBits(want));
}

/// The path a check runs: the sse path when `sse`, else the scalar one.
ProcessingPath pathOf(bool sse);
/// The path's name as --path and the reports give it: "sse" or "scalar".
const char* pathText(bool sse);

/// The level's bits in an instance, read where the unit keeps it.
uint32_t levelBitsIn(const void* instance);
/// The unit's path flag in an instance (1 for the sse path), as stored.
unsigned char sseFlagIn(const void* instance);

/// splitmix64: small, and the same sequence everywhere for a seed. Each
/// stream name gives a sequence of its own.
class Rng {
public:
    Rng(unsigned int seed, const char* stream) : mState(seed) {
        for (const char* p = stream; *p; ++p) mState = mState * 1099511628211ull + static_cast<unsigned char>(*p);
    }
    uint32_t next() {
        uint64_t z = (mState += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return static_cast<uint32_t>((z ^ (z >> 31)) >> 32);
    }
    /// Uniform in [0, n).
    uint32_t below(uint32_t n) { return static_cast<uint32_t>((static_cast<uint64_t>(next()) * n) >> 32); }
    /// Uniform in [lo, hi).
    float uniform(float lo, float hi) {
        return lo + (hi - lo) * static_cast<float>(next() >> 8) * (1.0f / 16777216.0f);
    }

private:
    uint64_t mState;
};

/// k as a read call works it out from the level, in extended precision.
long double hardness(float level);
/// What the path computes for n samples at this level.
void expectedOutput(bool sse, const float* input, float* output, unsigned int n, float level);

/// n floats with kGuardFloats guard floats on each side; the data starts on
/// a 16-byte boundary plus `misalign` floats.
class GuardedBuffer {
public:
    explicit GuardedBuffer(size_t n, size_t misalign = 0);
    float* data() { return mRaw.data() + mStart; }
    size_t size() const { return mN; }
    /// The bits of sample i.
    uint32_t bitsAt(size_t i) const;
    /// Every sample set to these bits.
    void fillBits(uint32_t u);
    /// Every sample copied from src, bit for bit.
    void copyFrom(const float* src);
    /// Guard floats that no longer hold the guard pattern.
    size_t guardDamage() const;

private:
    size_t mN;
    size_t mStart;
    std::vector<float> mRaw;
};

/// A unit built through the shared host code, its path chosen after create.
class TestUnit {
public:
    /// Creates the unit over memory holding `fill` and sets its path; false
    /// after reporting a failure.
    bool make(CheckContext& c, bool sse, unsigned char fill = 0);
    /// The level as the unit stores it.
    uint32_t levelBits() const { return levelBitsIn(instance.base()); }
    ResultCode run(float* in, float* out, unsigned int frames, int channels, int outChannels) {
        return instance.read(in, out, frames, channels, outChannels);
    }

    GlobalRecord global = {};
    UnitInstance instance;
};

/// Test signal: mostly within +-3, with now and then a value the curve
/// treats specially.
void fillSignal(Rng& rng, float* x, size_t n);
/// The block lengths around the routines' strides, then `randomCount` random ones.
std::vector<unsigned int> blockLengths(Rng& rng, unsigned int randomCount);
/// A sample's bits, value, and whether it is the marker, for a message.
std::string describe(uint32_t u);
/// Compares n written samples with what the path computes and reports the
/// first difference. Returns the number of wrong samples.
size_t compareSamples(CheckContext& c, const char* where, const GuardedBuffer& got, const float* want, size_t n);

}  // namespace checks
}  // namespace zekthost

#endif
