// The checks of 'zekt-host validate': the unit under everything a host may do.
//
// Expected outputs come from the curve y = (k + 1) x / (k |x| + 1) as each
// path is defined to compute it: the scalar path in x87 extended precision
// with one rounding at the store (reproduced here bit for bit), the vector
// path in single precision with the processor's reciprocal estimate
// (vector_model.cpp, bit for bit on this processor). The scalar-vs-vector
// check then measures how far the vector path strays from the curve.
#include "validate_checks.h"

#include <float.h>
#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "rt_probe.h"
#include "vector_model.h"

namespace zekthost {

// Runs a loaded plug-in through a table of checks, reporting its results as tagged text lines. A
// typical check draws input from an Rng seeded by the run's seed and its own stream name, builds a
// TestUnit with the scalar or vector path forced, runs it over GuardedBuffers, and compares the
// bits written with expectedOutput or with another run of the same unit. The failure count and the
// skip flag live in CheckContext; units and buffers belong to one check and go when it returns.
// finish() comes after the check, because it prints what failure() has counted by then. The timing
// check only reports figures and fails nothing on them.
CheckContext::CheckContext(const PluginLibrary& library, unsigned int runSeed, bool quickRun,
                           FILE* report)
    : plugin(library), descriptor(library.descriptor()), seed(runSeed), quick(quickRun),
      mReport(report) {}

// Writes one report line: the tag, a space, the message, a newline. The flush hands the line over
// at once, so it is already in the report if a later call into the plug-in brings the process
// down. The caller keeps ownership of args and must end it, since vfprintf leaves it used up.
void CheckContext::line(char tag, const char* format, va_list args) {
    fprintf(mReport, "%c ", tag);
    vfprintf(mReport, format, args);
    fputc('\n', mReport);
    fflush(mReport);
}

// Writes the S line, by which a check states what it covered. The checks call it last, even after
// failures, so its wording is no verdict by itself; the F line of finish() is.
void CheckContext::summary(const char* format, ...) {
    va_list args;
    va_start(args, format);
    line('S', format, args);
    va_end(args);
}

void CheckContext::info(const char* format, ...) {
    va_list args;
    va_start(args, format);
    line('I', format, args);
    va_end(args);
}

namespace {
// Failures past this number are counted but not printed. With 11 failures the report has eight D
// lines, then "... and 3 more", then "F 11".
const unsigned int kMaxShown = 8;
}

// Counts first and prints second, so the total stays right after the printing stops. The result is
// false every time, which lets a bool function record a failure and give up in one statement, as
// TestUnit::make does.
bool CheckContext::failure(const char* format, ...) {
    if (++mFailures <= kMaxShown) {
        va_list args;
        va_start(args, format);
        line('D', format, args);
        va_end(args);
    }
    return false;
}

// Marks the check as skipped and gives the reason as its S line. Callers return straight
// afterwards, so no second summary follows. The reason goes through "%s", so a percent sign in it
// is printed as it stands.
void CheckContext::skip(const char* reason) {
    mSkipped = true;
    summary("%s", reason);
}

// A check without failures gets no F line at all. The counter is left as it is, so a context used
// for a second check would carry the first one's failures along.
void CheckContext::finish() {
    if (mFailures > kMaxShown) fprintf(mReport, "D ... and %u more\n", mFailures - kMaxShown);
    if (mFailures) fprintf(mReport, "F %u\n", mFailures);
    fflush(mReport);
}

namespace {

// Output buffers start out holding this signalling NaN, which no arithmetic
// produces: a sample still holding it was never written.
const uint32_t kMarker = 0x7FA0DEADu;
// The 64 floats before and after every buffer hold this one.
const uint32_t kGuard = 0xFFB0BEEFu;
// 64 floats are 256 bytes: a stray write that lands farther than that from the data is not seen by
// guardDamage().
const size_t kGuardFloats = 64;
// Hardness for levels of 1.0 and above, and NaN.
const float kCeilingK = 19994.682f;
// The unit's own fields, past the host's base part (288 bytes on i386, 304 on x86-64).
const size_t kLevelOffset = 0;   // mLevel, byte 288 (x86-64: 304)
// Added to unitBytes(), not to the start of the host's base part. TestUnit::make writes through
// this offset, so if the unit's layout changes, this constant must change with it, or the write
// hits another field and the wrong path is tested.
const size_t kUseSseOffset = 4;  // mUseSSE, byte 292 (x86-64: 308)

uint32_t bitsOf(float f) {
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}

// On i386 a float result may travel through an x87 register, which turns a signalling NaN into a
// quiet one. Code that must keep a pattern exactly, such as the marker or the guard, therefore
// copies integers and does not go through here.
float floatOf(uint32_t u) {
    float f;
    memcpy(&f, &u, 4);
    return f;
}

// NaN means an exponent of all ones with a fraction that is not zero. Infinity, 0x7F800000, has a
// zero fraction and is not counted; the marker 0x7FA0DEAD is, which is why sameSample has to rule
// it out by name.
bool isNanBits(uint32_t u) { return (u & 0x7F800000u) == 0x7F800000u && (u & 0x007FFFFFu) != 0; }

// Equal bits, or both NaN: the curve fixes no NaN payload. The marker is
// never an acceptable NaN.
bool sameSample(uint32_t got, uint32_t want) {
    // 0xFFC00000 is accepted for an expected 0x7FC00000, but 0x80000000 (-0.0) is refused for an
    // expected 0x00000000, so the sign of a zero result matters.
    return got == want || (got != kMarker && isNanBits(got) && isNanBits(want));
}

// Asked before the vector path is forced on: setting the unit's flag on a processor without SSE
// would send it into instructions that the processor cannot execute.
bool cpuHasSse() { return __builtin_cpu_supports("sse"); }

const char* pathName(bool sse) { return sse ? "vector" : "scalar"; }

// splitmix64: small, and the same sequence everywhere for a seed.
class Rng {
public:
    // Folds the stream name into the seed byte by byte, so each name gives its own sequence and a
    // check's input does not depend on which checks ran before it. Renaming a stream changes the
    // input that an old seed reproduces.
    Rng(unsigned int seed, const char* stream) : mState(seed) {
        for (const char* p = stream; *p; ++p) mState = mState * 1099511628211ull + static_cast<unsigned char>(*p);
    }
    // The state moves by a fixed odd step and wraps at 64 bits, so it passes through every 64-bit
    // value before repeating and no starting state is bad, zero included. The mixing works on a
    // copy, z, and the upper half of the result is returned.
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
        // Dropping eight bits leaves 24, which a float holds exactly, so the fraction is at most
        // 16777215/16777216. A full 32-bit number could round up to 2^32 in the conversion and
        // make the fraction 1.
        return lo + (hi - lo) * static_cast<float>(next() >> 8) * (1.0f / 16777216.0f);
    }

private:
    uint64_t mState;
};

// k as a read call works it out from the level, in extended precision.
long double hardness(float level) {
    // Level 0.5 gives 1 / 0.5 = 2 and level 0.75 gives 1.5 / 0.25 = 6. The comparison is false for
    // NaN, which therefore takes the ceiling below. There is no clamp: the largest float under 1
    // gives 33554430, far above the ceiling; level -1 gives -1, and minus infinity gives NaN.
    if (level < 1.0f) {
        const long double l = level;
        return (2.0L * l) / (1.0L - l);
    }
    return kCeilingK;
}

// The scalar path's result: extended precision, one rounding at the store.
float scalarCurve(float x, long double k) {
    // Widening x before the arithmetic keeps the product and the quotient in extended precision,
    // so the cast is the single rounding to float. With x = 0.5 and k = 2 the result is 1.5 / 2 =
    // 0.75. An infinite x ends as infinity over infinity, or zero times infinity when k is 0: NaN
    // either way.
    const long double xl = x;
    return static_cast<float>((xl * (k + 1.0L)) / (k * fabsl(xl) + 1.0L));
}

// What the path computes for n samples at this level.
void expectedOutput(bool sse, const float* input, float* output, unsigned int n, float level) {
    // The two paths take k differently: the scalar curve uses it in extended precision, the vector
    // model gets it rounded to float first. Passing the same k to both would shift last bits and
    // break the exact comparisons.
    const long double k = hardness(level);
    if (sse) {
        vectorModel(input, output, n, static_cast<float>(k));
        return;
    }
    for (unsigned int i = 0; i < n; ++i) output[i] = scalarCurve(input[i], k);
}

// n floats with 64 guard floats on each side; the data starts on a 16-byte
// boundary plus `misalign` floats.
class GuardedBuffer {
public:
    // The eight spare floats make room for the shift. If the data would start 4 bytes past a
    // boundary, the shift is (16 - 4) / 4 = 3 floats and mStart becomes 67; the outer % 16 keeps
    // an address already on the boundary from moving by 4. With the largest misalign used here, 3,
    // the shift is at most 6 floats. The guard pattern is written everywhere, so the data area
    // holds it too until it is filled.
    explicit GuardedBuffer(size_t n, size_t misalign = 0) : mN(n), mRaw(n + 2 * kGuardFloats + 8) {
        const uintptr_t base = reinterpret_cast<uintptr_t>(mRaw.data() + kGuardFloats);
        mStart = kGuardFloats + ((16 - base % 16) % 16) / 4 + misalign;
        for (size_t i = 0; i < mRaw.size(); ++i) memcpy(&mRaw[i], &kGuard, 4);
    }
    float* data() { return mRaw.data() + mStart; }
    size_t size() const { return mN; }
    // Reads the sample as an integer, so no floating-point load can alter a NaN. The index is not
    // checked.
    uint32_t bitsAt(size_t i) const {
        uint32_t u;
        memcpy(&u, &mRaw[mStart + i], 4);
        return u;
    }
    // Touches the data area alone; the guards keep their own pattern, so an unwritten sample and
    // an overrun stay distinguishable.
    void fillBits(uint32_t u) {
        for (size_t i = 0; i < mN; ++i) memcpy(&mRaw[mStart + i], &u, 4);
    }
    void copyFrom(const float* src) {
        std::copy_n(src, mN, data());  // trivially copied: the bits, NaN payloads included
    }
    /// Guard floats that no longer hold the guard pattern.
    size_t guardDamage() const {
        // Looks at the 64 floats directly before the data and the 64 directly after it, so writing
        // a single sample too many already counts. The result runs from 0 to 128 and covers both
        // sides together; it does not tell which side was hit.
        size_t damaged = 0;
        for (size_t i = 0; i < kGuardFloats; ++i) {
            uint32_t before, after;
            memcpy(&before, &mRaw[mStart - kGuardFloats + i], 4);
            memcpy(&after, &mRaw[mStart + mN + i], 4);
            damaged += (before != kGuard) + (after != kGuard);
        }
        return damaged;
    }

private:
    size_t mN;
    // An index worked out from the address of this object's own allocation. A copy of the object
    // would have another allocation and could lose the alignment that the index stands for.
    size_t mStart;
    std::vector<float> mRaw;
};

// A unit built through the shared host code, its path forced after create.
class TestUnit {
public:
    // The flag is written after create because create sets it itself, as checkCreateRelease
    // verifies; written earlier it would be lost. On false the failure is already recorded and the
    // unit must not be used. fill is the byte value for the unit's memory before create.
    bool make(CheckContext& c, bool sse, unsigned char fill = 0) {
        std::string error;
        if (!instance.create(c.descriptor, &global, &error, fill)) return c.failure("%s", error.c_str());
        instance.unitBytes()[kUseSseOffset] = sse ? 1 : 0;
        return true;
    }
    // Reads the stored level straight from the unit's memory, past getParameter, so that a faulty
    // setter and a faulty getter cannot hide each other.
    uint32_t levelBits() const {
        uint32_t u;
        memcpy(&u, instance.unitBytes() + kLevelOffset, 4);
        return u;
    }
    ResultCode run(float* in, float* out, unsigned int frames, int channels, int outChannels) {
        return instance.read(in, out, frames, channels, outChannels);
    }

    // Declared before instance, whose create receives its address: members are destroyed in
    // reverse order, so the record is still there while the instance is torn down.
    GlobalRecord global = {};
    UnitInstance instance;
};

// Test signal: mostly within +-3, with now and then a value the curve treats
// specially.
void fillSignal(Rng& rng, float* x, size_t n) {
    // About one sample in 40 comes from this list. The values are all finite, subnormals and both
    // zeros included, so with levels in the usual range the results are finite and checks using
    // this signal can compare raw bits without allowing for NaN payloads.
    static const float kSpecial[] = {0.0f, -0.0f, 1.0f, -1.0f, 1e-40f, -3e-39f, 1e-3f, 50.0f, -7.5f};
    for (size_t i = 0; i < n; ++i) {
        x[i] = rng.below(40) == 0 ? kSpecial[rng.below(sizeof kSpecial / sizeof kSpecial[0])]
                                  : rng.uniform(-3.0f, 3.0f);
    }
}

// Gives 25 fixed lengths followed by randomCount drawn ones: 1 to 8, then each power of two in the
// list with its neighbours (15, 16, 17 for 16), then two large blocks. The neighbours leave every
// kind of remainder next to a full group of samples.
std::vector<unsigned int> blockLengths(Rng& rng, unsigned int randomCount) {
    std::vector<unsigned int> lengths = {1, 2, 3, 4, 5, 6, 7, 8};
    for (unsigned int centre : {16u, 32u, 64u, 128u, 512u})
        for (unsigned int d = 0; d < 3; ++d) lengths.push_back(centre - 1 + d);
    lengths.push_back(4096);
    lengths.push_back(16384);
    // Every eighth drawn length reaches up to 20000 frames and the others stop at 2048, which
    // keeps the run time down. The 1 + rules out zero; empty blocks have their own test in
    // checkBlockLengths.
    for (unsigned int i = 0; i < randomCount; ++i)
        lengths.push_back(1 + (i % 8 == 7 ? rng.below(20000) : rng.below(2048)));
    return lengths;
}

// Nine significant digits are enough to identify a float, and the hexadecimal form shows what the
// decimal one cannot, such as a NaN's payload. The marker is named in words, so a sample that was
// skipped is not taken for a computed NaN.
std::string describe(uint32_t u) {
    char text[64];
    snprintf(text, sizeof text, "0x%08X (%.9g)%s", u, static_cast<double>(floatOf(u)),
             u == kMarker ? " = the marker: never written" : "");
    return text;
}

// Compares n written samples with what the path computes; reports the first
// difference. Returns the number of wrong samples.
size_t compareSamples(CheckContext& c, const char* where, const GuardedBuffer& got, const float* want,
                      size_t n) {
    // Reports through failure() once per call at most. A block that is wrong throughout thus
    // counts as one failure and leaves the limited D lines to other blocks; the return value still
    // holds the full number.
    size_t wrong = 0;
    for (size_t i = 0; i < n; ++i) {
        if (sameSample(got.bitsAt(i), bitsOf(want[i]))) continue;
        if (wrong++ == 0)
            c.failure("%s: sample %zu: expected %s, got %s", where, i, describe(bitsOf(want[i])).c_str(),
                      describe(got.bitsAt(i)).c_str());
    }
    return wrong;
}

// ---------------------------------------------------------------------------

void checkBlockLengths(CheckContext& c, bool sse) {
    // One unit serves all the runs, with a new level, length and channel count each time, so
    // anything it wrongly kept from the run before would show as a difference. A quick run has 45
    // lengths, hence 45 x 8 = 360 runs, plus the six empty blocks.
    Rng rng(c.seed, "block-lengths");
    TestUnit unit;
    if (!unit.make(c, sse)) return;
    const std::vector<unsigned int> lengths = blockLengths(rng, c.quick ? 20 : 200);
    unsigned int runs = 0;
    unsigned long long samples = 0;
    for (unsigned int frames : lengths) {
        for (int channels = 1; channels <= 8; ++channels) {
            // The output channel count plays no part; half the runs say so.
            const int outChannels = runs % 2 ? channels : channels % 8 + 1;
            const float level = rng.uniform(0.0f, 1.0f);
            const size_t n = static_cast<size_t>(frames) * channels;
            GuardedBuffer in(n), out(n);
            fillSignal(rng, in.data(), n);
            // The copy is made before the read. The expected output is computed from it, so it
            // stays right even if the unit changes its input, and the memcmp further down uses it
            // to detect such a change.
            std::vector<float> original(in.data(), in.data() + n), want(n);
            out.fillBits(kMarker);
            unit.instance.setParameter(0, level);
            const ResultCode r = unit.run(in.data(), out.data(), frames, channels, outChannels);
            expectedOutput(sse, original.data(), want.data(), static_cast<unsigned int>(n), level);
            char where[128];
            snprintf(where, sizeof where, "%u frames x %d channels (output channels %d), level %.9g",
                     frames, channels, outChannels, static_cast<double>(level));
            // A bad result code does not end the run: the samples and guards are still examined,
            // since they show how far the unit got.
            if (r != RESULT_OK) c.failure("%s: read returned %d, expected 0", where, r);
            compareSamples(c, where, out, want.data(), n);
            if (out.guardDamage() || in.guardDamage())
                c.failure("%s: %zu output and %zu input guard floats overwritten", where,
                          out.guardDamage(), in.guardDamage());
            if (memcmp(original.data(), in.data(), n * 4) != 0) c.failure("%s: the input was changed", where);
            ++runs;
            samples += n;
        }
    }
    // Nothing to do: no frames, or no channels.
    const unsigned int empty[][2] = {{0, 1}, {0, 2}, {0, 8}, {1, 0}, {16, 0}, {4096, 0}};
    // The buffers hold 64 samples although the unit is told there is nothing to process, so a
    // write caused by mishandling a zero count lands in memory that the test can inspect. A case
    // like 4096 frames x 0 channels catches a loop that goes by frames alone.
    for (const auto& e : empty) {
        GuardedBuffer in(64), out(64);
        fillSignal(rng, in.data(), 64);
        out.fillBits(kMarker);
        const ResultCode r = unit.run(in.data(), out.data(), e[0], static_cast<int>(e[1]), 2);
        size_t written = 0;
        for (size_t i = 0; i < 64; ++i) written += out.bitsAt(i) != kMarker;
        if (r != RESULT_OK || written || out.guardDamage())
            c.failure("%u frames x %u channels: result %d, %zu samples written (expected 0 and none)",
                      e[0], e[1], r, written + out.guardDamage());
        ++runs;
    }
    c.summary("%u runs (%zu lengths x 1-8 channels, and empty blocks), %.2fM samples: each written "
              "once, as the %s path computes it; marker NaN prefill and 64-float guards",
              runs, lengths.size(), static_cast<double>(samples) / 1e6, pathName(sse));
}

// Compares the unit with itself, not with the reference: the same input is read once into a
// separate buffer and once onto itself. A path that stored a result before loading an input it
// still needed would differ here. Whether the values are right is checkBlockLengths' matter.
void checkInPlace(CheckContext& c, bool sse) {
    Rng rng(c.seed, "in-place");
    TestUnit unit;
    if (!unit.make(c, sse)) return;
    const std::vector<unsigned int> lengths = blockLengths(rng, c.quick ? 5 : 40);
    unsigned int runs = 0;
    for (unsigned int frames : lengths) {
        for (int channels = 1; channels <= 8; ++channels) {
            const size_t n = static_cast<size_t>(frames) * channels;
            // Set once for the pair of reads below; changing the level between them would make the
            // comparison meaningless.
            unit.instance.setParameter(0, rng.uniform(0.0f, 1.0f));
            GuardedBuffer in(n), apart(n), same(n);
            fillSignal(rng, in.data(), n);
            // Has to come before the reads, while in still holds the signal: the second read uses
            // same as its input and overwrites it.
            same.copyFrom(in.data());
            unit.run(in.data(), apart.data(), frames, channels, channels);
            unit.run(same.data(), same.data(), frames, channels, channels);
            for (size_t i = 0; i < n; ++i) {
                if (same.bitsAt(i) != apart.bitsAt(i)) {
                    c.failure("%u frames x %d channels: sample %zu in place %s, out of place %s", frames,
                              channels, i, describe(same.bitsAt(i)).c_str(), describe(apart.bitsAt(i)).c_str());
                    break;
                }
            }
            if (same.guardDamage())
                c.failure("%u frames x %d channels in place: %zu guard floats overwritten", frames,
                          channels, same.guardDamage());
            ++runs;
        }
    }
    c.summary("%u runs: in place bit-identical to out of place, guards untouched", runs);
}

// Each length and channel count gives 18 runs: the 16 pairs of offsets less the aligned one, and
// three in place. A quick run has 27 lengths, so 27 x 5 x 18 = 2430 runs. The aligned output
// serves as the reference for them all.
void checkMisaligned(CheckContext& c, bool sse) {
    Rng rng(c.seed, "misaligned");
    TestUnit unit;
    if (!unit.make(c, sse)) return;
    const std::vector<unsigned int> lengths = blockLengths(rng, c.quick ? 2 : 20);
    unsigned int runs = 0;
    for (unsigned int frames : lengths) {
        for (int channels : {1, 2, 3, 5, 8}) {
            const size_t n = static_cast<size_t>(frames) * channels;
            unit.instance.setParameter(0, rng.uniform(0.0f, 1.0f));
            GuardedBuffer in(n), aligned(n);
            fillSignal(rng, in.data(), n);
            unit.run(in.data(), aligned.data(), frames, channels, channels);
            // Offsets count floats of 4 bytes, so 0 to 3 cover every position a float can take
            // within 16 bytes. Input and output move independently, because a path may treat an
            // aligned load and an aligned store separately.
            for (size_t inOff = 0; inOff < 4; ++inOff) {
                for (size_t outOff = 0; outOff < 4; ++outOff) {
                    // Both offsets zero is the reference run itself.
                    if (inOff == 0 && outOff == 0) continue;
                    GuardedBuffer shiftedIn(n, inOff), shiftedOut(n, outOff);
                    shiftedIn.copyFrom(in.data());
                    shiftedOut.fillBits(kMarker);
                    unit.run(shiftedIn.data(), shiftedOut.data(), frames, channels, channels);
                    for (size_t i = 0; i < n; ++i) {
                        if (shiftedOut.bitsAt(i) != aligned.bitsAt(i)) {
                            c.failure("%u frames x %d channels, input +%zu, output +%zu floats: sample "
                                      "%zu %s, aligned %s",
                                      frames, channels, inOff, outOff, i,
                                      describe(shiftedOut.bitsAt(i)).c_str(),
                                      describe(aligned.bitsAt(i)).c_str());
                            break;
                        }
                    }
                    if (shiftedOut.guardDamage() || shiftedIn.guardDamage())
                        c.failure("%u frames x %d channels, input +%zu, output +%zu: guards overwritten",
                                  frames, channels, inOff, outOff);
                    ++runs;
                }
                // The aligned in-place case belongs to checkInPlace.
                if (inOff == 0) continue;
                // In place on a misaligned buffer.
                GuardedBuffer shifted(n, inOff);
                shifted.copyFrom(in.data());
                unit.run(shifted.data(), shifted.data(), frames, channels, channels);
                for (size_t i = 0; i < n; ++i) {
                    if (shifted.bitsAt(i) != aligned.bitsAt(i)) {
                        c.failure("%u frames x %d channels in place at +%zu floats: sample %zu %s, "
                                  "aligned %s",
                                  frames, channels, inOff, i, describe(shifted.bitsAt(i)).c_str(),
                                  describe(aligned.bitsAt(i)).c_str());
                        break;
                    }
                }
                ++runs;
            }
        }
    }
    c.summary("%u runs with buffers 1 to 3 floats off 16-byte alignment (apart and in place): "
              "bit-identical to aligned buffers", runs);
}

// Shows that a block boundary leaves no trace: reading a block in two parts must give the same
// bits as reading it whole. This holds only if a sample's result depends neither on its position
// in the block nor on anything kept from the read before.
void checkSplitReads(CheckContext& c, bool sse) {
    Rng rng(c.seed, "split-reads");
    TestUnit unit;
    if (!unit.make(c, sse)) return;
    const float level = rng.uniform(0.0f, 1.0f);
    unit.instance.setParameter(0, level);
    std::vector<unsigned int> lengths;
    // Starts at 2 because both parts of a split need at least one frame; with one frame,
    // below(frames - 1) would also have an empty range to draw from.
    for (unsigned int n = 2; n <= 40; ++n) lengths.push_back(n);
    for (unsigned int n : {64u, 100u, 1000u, 4097u}) lengths.push_back(n);
    for (unsigned int i = 0; i < (c.quick ? 5u : 50u); ++i) lengths.push_back(2 + rng.below(5000));
    unsigned int runs = 0;
    for (unsigned int frames : lengths) {
        for (int channels : {1, 2, 3, 5, 8}) {
            const size_t n = static_cast<size_t>(frames) * channels;
            GuardedBuffer in(n), whole(n);
            fillSignal(rng, in.data(), n);
            unit.run(in.data(), whole.data(), frames, channels, channels);
            // The split points lie between 1 and frames - 1. For 100 frames they are 1, 50, 99 and
            // a random one; for 2 frames all four are 1. A first part of a single frame moves
            // every later sample to a new place within its block.
            const unsigned int splits[] = {1, frames / 2, frames - 1, 1 + rng.below(frames - 1)};
            for (unsigned int first : splits) {
                GuardedBuffer parts(n);
                parts.fillBits(kMarker);
                // Frames are turned into samples, since the channels are interleaved: a first part
                // of 50 frames with 3 channels puts the second part at sample 150.
                const size_t offset = static_cast<size_t>(first) * channels;
                unit.run(in.data(), parts.data(), first, channels, channels);
                unit.run(in.data() + offset, parts.data() + offset, frames - first, channels, channels);
                for (size_t i = 0; i < n; ++i) {
                    if (parts.bitsAt(i) != whole.bitsAt(i)) {
                        c.failure("%u frames x %d channels read as %u + %u: sample %zu %s, in one read %s",
                                  frames, channels, first, frames - first, i,
                                  describe(parts.bitsAt(i)).c_str(), describe(whole.bitsAt(i)).c_str());
                        break;
                    }
                }
                if (parts.guardDamage()) c.failure("%u frames split at %u: guards overwritten", frames, first);
                ++runs;
            }
        }
    }
    c.summary("%u blocks read whole and as two reads at level %.6g: identical", runs,
              static_cast<double>(level));
}

// ---------------------------------------------------------------------------
// Scalar against vector over many inputs.

std::vector<float> manyInputs(Rng& rng, size_t count) {
    // The fixed values come first so that they are present for every seed. Several of the large
    // ones sit where the vector path leaves the curve: k |x| nears 2^126, about 8.5e37, at |x| =
    // 4.25e37 for level 0.5 (k = 2) and at about 4.25e33 for level 1 (k = 19994.682).
    std::vector<float> x = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, -0.5f, 2.0f, -2.0f,
                            floatOf(1), floatOf(0x80000001u), floatOf(0x007FFFFFu), floatOf(0x807FFFFFu),
                            FLT_MIN, -FLT_MIN, FLT_MAX, -FLT_MAX, INFINITY, -INFINITY, NAN, -NAN,
                            1e30f, -1e30f, 1e33f, 4.25e33f, 1e37f, 4.25e37f, 8.5e37f, 1.2e38f, 1.7e38f,
                            3e38f, ldexpf(1.0f, 125), ldexpf(1.0f, 126), ldexpf(1.0f, 127), 1e-30f,
                            1e-38f, 1.0000001f, 0.99999994f};
    while (x.size() < count) {
        // Eight equally likely kinds, of which 0 and 1 share a branch, so a quarter of the values
        // lie within +-2.
        const uint32_t kind = rng.below(8);
        float v;
        if (kind <= 1) {
            v = rng.uniform(-2.0f, 2.0f);
        } else if (kind == 2) {
            v = rng.uniform(-100.0f, 100.0f);
        } else if (kind == 3) {  // any magnitude, subnormal to huge
            // The exponent runs from 0 - 149 to 276 - 149 = 127, from the smallest subnormal up to
            // the top of the float range. The cast to int comes before the subtraction, which
            // would wrap around in unsigned arithmetic.
            v = ldexpf(rng.uniform(1.0f, 2.0f), static_cast<int>(rng.below(277)) - 149);
            if (rng.below(2)) v = -v;
        } else if (kind == 4) {  // any bit pattern: NaNs and infinities included
            v = floatOf(rng.next());
        } else if (kind == 5) {  // subnormal
            // The mask keeps sign and fraction and clears the exponent; setting the lowest bit
            // keeps the fraction from being zero, so a plain zero cannot come out.
            v = floatOf((rng.next() & 0x807FFFFFu) | 1u);
        } else if (kind == 6) {
            v = 1.0f + rng.uniform(-1e-3f, 1e-3f);
        } else {
            v = rng.uniform(-1.0f, 1.0f);
        }
        x.push_back(v);
    }
    // Makes the size exactly count even if the fixed list alone were longer than that.
    x.resize(count);
    return x;
}

// Tallies for one level, started afresh for each. The five beyond... categories are filled by one
// else-if chain, so they add up to beyond.
struct DomainStats {
    unsigned long long inDomain = 0, beyond = 0, beyondOnCurve = 0, beyondZero = 0, beyondNan = 0,
                       beyondInf = 0, beyondOther = 0;
    long double maxRelative = 0;
};

// Makes three comparisons per input: each path bit for bit against its own reference, then the two
// paths against each other within a tolerance. The last is judged only where the vector arithmetic
// can follow the curve; outside, the results are sorted into kinds and listed.
void checkScalarVsVector(CheckContext& c) {
    if (!cpuHasSse()) return c.skip("processor without SSE: there is no vector path to compare");
    Rng rng(c.seed, "scalar-vs-vector");
    const size_t count = c.quick ? 65536 : 1048576;
    const std::vector<float> inputs = manyInputs(rng, count);
    TestUnit scalar, vector;
    if (!scalar.make(c, false) || !vector.make(c, true)) return;
    const float levels[] = {0.0f, 0.1f, 0.25f, 0.5f, 0.75f, 0.9f, 0.9999f, 0.99999f, floatOf(0x3F7FFFFFu),
                            1.0f, 2.0f, INFINITY, NAN};
    // The estimate's relative error, and eight single-precision roundings of
    // slack for the vector path's steps and the scalar result's own rounding.
    const long double relBound = 1.5L / 4096.0L + 8.0L / 16777216.0L;
    // 2^-147 is four times the smallest subnormal. Without this term, results near zero would
    // fail: there a single rounding step can exceed any fixed relative bound.
    const long double absBound = ldexpl(1.0L, -147);  // subnormal results round absolutely
    // Products from here on round to infinity in single precision.
    const long double overflowFrom = ldexpl(2.0L - ldexpl(1.0L, -24), 127);
    // From here on the estimate may be flushed: within its error of 2^-126.
    const long double flushedFrom = ldexpl(1.0L - ldexpl(1.0L, -10), 126);
    const size_t chunk = 4096;
    std::vector<float> s(chunk), v(chunk), sRef(chunk), vRef(chunk);
    unsigned long long inDomainTotal = 0, beyondTotal = 0;
    long double worst = 0;
    for (float level : levels) {
        scalar.instance.setParameter(0, level);
        vector.instance.setParameter(0, level);
        // kf and kPlusOne follow the single-precision steps of the vector path, because the limits
        // of its domain depend on the rounded values. At the largest level below 1, k is 33554430;
        // adding 1 gives 33554431, which a float cannot hold, and it rounds to 33554432.
        const long double k = hardness(level);
        const long double kf = static_cast<float>(k);
        const long double kPlusOne = static_cast<float>(kf + 1.0L);  // as the routine rounds it
        DomainStats st;
        for (size_t at = 0; at < count; at += chunk) {
            const unsigned int n = static_cast<unsigned int>(std::min(chunk, count - at));
            // The cast is needed because run takes a pointer to non-const. The unit must leave the
            // data alone: the references below and all later levels use the same array.
            float* x = const_cast<float*>(inputs.data() + at);
            scalar.run(x, s.data(), n, 1, 1);
            vector.run(x, v.data(), n, 1, 1);
            expectedOutput(false, x, sRef.data(), n, level);
            expectedOutput(true, x, vRef.data(), n, level);
            for (unsigned int i = 0; i < n; ++i) {
                const uint32_t sb = bitsOf(s[i]), vb = bitsOf(v[i]);
                if (!sameSample(sb, bitsOf(sRef[i])))
                    c.failure("level %.9g, x = %.9g: scalar path %s, the curve in extended precision %s",
                              static_cast<double>(level), static_cast<double>(x[i]), describe(sb).c_str(),
                              describe(bitsOf(sRef[i])).c_str());
                if (!sameSample(vb, bitsOf(vRef[i])))
                    c.failure("level %.9g, x = %.9g: vector path %s, its defined arithmetic %s",
                              static_cast<double>(level), static_cast<double>(x[i]), describe(vb).c_str(),
                              describe(bitsOf(vRef[i])).c_str());
                // For an infinite or NaN input a relative error has no meaning, so the two paths
                // are required to give NaN and the sample is left out of the domain counts.
                if (!isfinite(x[i])) {
                    if (!isNanBits(sb) || !isNanBits(vb))
                        c.failure("level %.9g, x = %.9g: expected NaN from both paths, got scalar %s, "
                                  "vector %s",
                                  static_cast<double>(level), static_cast<double>(x[i]),
                                  describe(sb).c_str(), describe(vb).c_str());
                    continue;
                }
                // The vector path follows the curve while x (k + 1) stays
                // finite and the estimate of 1 / (|x| k + 1) is not flushed
                // to zero, which it is once the exact value falls below the
                // smallest normal float 2^-126.
                const long double ax = fabsl(static_cast<long double>(x[i]));
                // The first test limits the reciprocal, the second the product x (k + 1). At level
                // 0.5, x = 5e37 gives 2 x 5e37 = 1e38, past the flush limit of about 8.5e37, so it
                // lies beyond although the product 1.5e38 is still finite. At level 0.1 the
                // product is the first to overflow, near 2.78e38.
                const bool inDomain = ax * kf + 1.0L < flushedFrom && ax * kPlusOne < overflowFrom;
                const long double sv = s[i], vv = v[i];
                const long double err = fabsl(vv - sv);
                // A NaN or infinite vector result makes this false, because err is then NaN or
                // infinity, so such a sample can only land in the other categories.
                const bool onCurve = err <= fabsl(sv) * relBound + absBound;
                if (inDomain) {
                    ++st.inDomain;
                    if (!onCurve) {
                        c.failure("level %.9g, x = %.9g: vector %.9g differs from scalar %.9g by %.3Lg "
                                  "relative (bound %.3Lg)",
                                  static_cast<double>(level), static_cast<double>(x[i]),
                                  static_cast<double>(v[i]), static_cast<double>(s[i]),
                                  sv != 0 ? err / fabsl(sv) : err, relBound);
                    } else if (fabsl(sv) >= FLT_MIN) {
                        // Only normal results enter the maximum; for a subnormal one the ratio
                        // would show the coarse rounding near zero and not the accuracy of the
                        // estimate.
                        st.maxRelative = std::max(st.maxRelative, err / fabsl(sv));
                    }
                } else {
                    ++st.beyond;
                    // On the curve is tested first, so a zero that is close enough to the scalar
                    // result counts as correct and not as a flushed value.
                    if (onCurve) ++st.beyondOnCurve;
                    else if (v[i] == 0.0f) ++st.beyondZero;
                    else if (isNanBits(vb)) ++st.beyondNan;
                    else if (isinf(v[i])) ++st.beyondInf;
                    else ++st.beyondOther;
                }
            }
        }
        inDomainTotal += st.inDomain;
        beyondTotal += st.beyond;
        worst = std::max(worst, st.maxRelative);
        // The same two limits solved for |x|, whichever comes first. At level 0.5 they are about
        // 4.25e37 and 1.13e38, so the first is printed. With k = 0 the denominator never grows,
        // and the test on kf avoids dividing by zero.
        const long double limit = std::min(kf > 0 ? (flushedFrom - 1.0L) / kf : INFINITY, overflowFrom / kPlusOne);
        if (st.beyond) {
            // The last figure, (k + 1) / k, is what the curve tends to for large |x|: 3 / 2 = 1.5
            // at level 0.5. It shows what the vector path's zeros and NaNs stand in place of.
            c.info("level %-11.9g k = %-11.6g on the curve (max %.2Lg rel) for |x| < %.3Lg; beyond, %llu "
                   "inputs: vector gives %llu zero, %llu NaN, %llu inf, %llu on the curve, %llu other; "
                   "scalar about +-%.6Lg",
                   static_cast<double>(level), static_cast<double>(kf), st.maxRelative, limit, st.beyond,
                   st.beyondZero, st.beyondNan, st.beyondInf, st.beyondOnCurve, st.beyondOther,
                   kf > 0 ? (kf + 1.0L) / kf : INFINITY);
        } else {
            c.info("level %-11.9g k = %-11.6g on the curve (max %.2Lg rel) for every finite input",
                   static_cast<double>(level), static_cast<double>(kf), st.maxRelative);
        }
    }
    c.summary("%zu inputs x %zu levels: scalar exact, vector exact to its arithmetic; %llu within "
              "%.3Lg of scalar (max %.3Lg), %llu beyond the vector path's domain (listed)",
              count, sizeof levels / sizeof levels[0], inDomainTotal, relBound, worst, beyondTotal);
}

// ---------------------------------------------------------------------------

std::vector<float> parameterInputs(Rng& rng) {
    // The 17 fixed values are topped up to 77 samples. That is no multiple of four, so the block
    // does not divide into whole groups of four. Infinities and NaN are among them, so results
    // must be compared with sameSample.
    std::vector<float> x = {0.0f, -0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 1.5f, -1.5f, 2.0f, 1e-40f,
                            -1e-40f, 1e30f, -1e30f, INFINITY, -INFINITY, NAN, 3.0f};
    while (x.size() < 77) x.push_back(rng.uniform(-4.0f, 4.0f));
    return x;
}

// Follows each value through the unit: the level in memory, the value and text from getParameter,
// and the output. The later steps are judged against the level as stored, so a wrong store is
// reported once as such and does not make every later step fail too.
void checkSetParameter(CheckContext& c) {
    Rng rng(c.seed, "set-parameter");
    const bool sse = cpuHasSse();
    TestUnit scalar, vector;
    // The vector unit is not even created without SSE; the loop below leaves it out under the same
    // condition.
    if (!scalar.make(c, false) || (sse && !vector.make(c, true))) return;
    const float defaultLevel = c.descriptor.mParameterCount > 0 ? c.descriptor.mParameters[0].mDefaultValue : 0.5f;
    const float values[] = {0.0f, 1.0f, defaultLevel, 0.9999f, 0.99999f, floatOf(0x3F7FFFFFu), 1.5f, 2.0f,
                            100.0f, 1e30f, FLT_MAX, -FLT_MAX, INFINITY, -INFINITY, NAN, -NAN, -0.0f,
                            -0.5f, -1.0f, -2.0f, -1e-3f, 1e-40f, -1e-40f, FLT_MIN, 0.3f};
    const int indices[] = {0, 5, -1, 1, INT_MAX, INT_MIN};
    std::vector<float> x = parameterInputs(rng);
    const unsigned int n = static_cast<unsigned int>(x.size());
    unsigned int cases = 0;
    for (size_t i = 0; i < sizeof values / sizeof values[0]; ++i) {
        const float value = values[i];
        // Pairs the values with the indices in turn: the eighth value, 2.0, goes in with index 5.
        // The same outcome is expected whatever the index, INT_MIN included.
        const int index = indices[i % (sizeof indices / sizeof indices[0])];
        for (TestUnit* unit : {&scalar, &vector}) {
            if (unit == &vector && !sse) continue;
            const bool unitSse = unit == &vector;
            char where[96];
            snprintf(where, sizeof where, "%s path, set-parameter(%d, %.9g)", pathName(unitSse), index,
                     static_cast<double>(value));
            const ResultCode r = unit->instance.setParameter(index, value);
            if (r != RESULT_OK) c.failure("%s returned %d, expected 0", where, r);
            const uint32_t stored = unit->levelBits();
            if (!sameSample(stored, bitsOf(value)))
                c.failure("%s: level stored as %s, expected %s (never clamped)", where, describe(stored).c_str(),
                          describe(bitsOf(value)).c_str());
            float got = 0;
            char text[64];
            // Filling more than the allowed size with 'X' makes a write past
            // ZEKT_PARAMETER_TEXT_SIZE visible while it still lands inside this array.
            memset(text, 'X', sizeof text);
            const ResultCode g = unit->instance.getParameter(index, &got, text);
            if (g != RESULT_OK) c.failure("%s: get-parameter returned %d, expected 0", where, g);
            if (!sameSample(bitsOf(got), stored))
                c.failure("%s: get-parameter gave %s, the stored level is %s", where, describe(bitsOf(got)).c_str(),
                          describe(stored).c_str());
            const size_t len = strnlen(text, sizeof text);
            bool overrun = false;
            for (size_t t = ZEKT_PARAMETER_TEXT_SIZE; t < sizeof text; ++t) overrun |= text[t] != 'X';
            // A length that reaches the limit means there is no terminator within the allowed
            // bytes, which is as much a failure as writing past them.
            if (len >= ZEKT_PARAMETER_TEXT_SIZE || overrun) {
                c.failure("%s: get-parameter's text is not held in %d bytes", where, ZEKT_PARAMETER_TEXT_SIZE);
            } else {
                char full[64];
                const int fullLen = snprintf(full, sizeof full, "%.02f", static_cast<double>(floatOf(stored)));
                // The wording is compared only if the whole number fits. FLT_MAX prints as 39
                // digits and ".00", 42 characters: full can hold it, but for such values the check
                // asks no more than that the unit's text stays in bounds.
                if (fullLen < ZEKT_PARAMETER_TEXT_SIZE && strcmp(full, text) != 0)
                    c.failure("%s: text \"%s\", expected \"%s\"", where, text, full);
            }
            // Every sample as the curve gives it for the level as stored.
            const float level = floatOf(stored);
            GuardedBuffer in(n), out(n);
            in.copyFrom(x.data());
            out.fillBits(kMarker);
            std::vector<float> want(n);
            unit->run(in.data(), out.data(), n, 1, 1);
            expectedOutput(unitSse, x.data(), want.data(), n, level);
            compareSamples(c, where, out, want.data(), n);
            if (out.guardDamage()) c.failure("%s: guards overwritten", where);
            ++cases;
        }
    }
    c.summary("%u cases (0, 1, the default, beyond the range, NaN, infinities, negative; odd indices): "
              "stored unclamped, reported back, text within %d bytes, output exactly the curve",
              cases, ZEKT_PARAMETER_TEXT_SIZE);
}

// Shows that a read uses one level for its whole block even while another thread changes it. The
// first sample tells which level the block began with, and the rest must follow that level's
// curve.
void checkSetterThread(CheckContext& c, bool sse) {
    TestUnit unit;
    if (!unit.make(c, sse)) return;
    Rng rng(c.seed, "setter-thread");
    const float levels[] = {0.1f, 0.3f, 0.5f, 0.7f, 0.9f, 0.2f, 0.6f, 0.8f};
    const unsigned int kLevels = sizeof levels / sizeof levels[0];
    const unsigned int frames = 32, channels = 2, n = frames * channels;
    std::vector<float> in(n);
    // The inputs run from 0.05 to 2.885. Sample 0 has to tell the levels apart, so it must be
    // neither 0 nor 1, where the curve gives the same result for every level; at 0.05 level 0.5
    // gives 0.15 / 1.1, about 0.136.
    for (unsigned int i = 0; i < n; ++i) in[i] = 0.05f + 0.045f * static_cast<float>(i);
    std::vector<std::vector<float>> want(kLevels, std::vector<float>(n));
    // All expected blocks are ready before the thread starts, so the loop below has little to do
    // besides reading and comparing.
    for (unsigned int l = 0; l < kLevels; ++l) expectedOutput(sse, in.data(), want[l].data(), n, levels[l]);

    std::atomic<bool> stop(false), started(false);
    std::atomic<unsigned long> sets(0);
    UnitInstance* instance = &unit.instance;
    // From here to the join the function must not return: destroying a std::thread that is still
    // joinable ends the program. The loop below therefore uses continue and break on a failure.
    std::thread setter([&] {
        for (unsigned int i = 0; !stop.load(std::memory_order_relaxed); ++i) {
            instance->setParameter(0, levels[i % kLevels]);
            sets.fetch_add(1, std::memory_order_relaxed);
            // Set after a setParameter call, with release order, and awaited with acquire order
            // below. Without the wait the first read could still use the level from create, which
            // need not be one of the eight, and would be reported as unknown.
            started.store(true, std::memory_order_release);
        }
    });
    while (!started.load(std::memory_order_acquire)) {
    }
    std::vector<float> out(n);
    unsigned int seen = 0, changes = 0;
    int previous = -1;
    for (unsigned int r = 0; r < 500; ++r) {
        // Let the setter run on between reads (it may be descheduled at
        // times): wait for a few more sets, for a bounded time.
        const unsigned long target = sets.load(std::memory_order_relaxed) + 1 + rng.below(16);
        // The target is 1 to 16 sets ahead, a random distance, so the reads do not fall into step
        // with the cycle of eight levels. The spin limit lets the test go on if the setter gets no
        // processor time; the read is then simply made with the level unchanged.
        for (unsigned long spin = 0; spin < 50000000ul && sets.load(std::memory_order_relaxed) < target; ++spin) {
        }
        unit.run(in.data(), out.data(), frames, channels, channels);
        int match = -1;
        for (unsigned int l = 0; l < kLevels && match < 0; ++l)
            if (sameSample(bitsOf(out[0]), bitsOf(want[l][0]))) match = static_cast<int>(l);
        if (match < 0) {
            c.failure("read %u: sample 0 is %s, the curve of none of the levels set", r,
                      describe(bitsOf(out[0])).c_str());
            continue;
        }
        for (unsigned int i = 1; i < n; ++i) {
            // A difference here means that the level changed within the block. The search above
            // settled the level from sample 0 alone.
            if (!sameSample(bitsOf(out[i]), bitsOf(want[match][i]))) {
                c.failure("read %u: sample %u is %s; the block began with level %g, whose curve gives %s", r,
                          i, describe(bitsOf(out[i])).c_str(), static_cast<double>(levels[match]),
                          describe(bitsOf(want[match][i])).c_str());
                break;
            }
        }
        // One bit per level, counted at the end with popcount. The levels seen and the changes are
        // reported but not judged, as they depend on how the threads are scheduled.
        seen |= 1u << match;
        if (previous >= 0 && previous != match) ++changes;
        previous = match;
    }
    stop.store(true);
    // Needed before the final count is read and before unit goes out of scope, since the thread
    // calls into it.
    setter.join();
    c.summary("500 reads of %u frames x %u channels while another thread set %u levels %lu times: every "
              "block the curve of one level set; %d levels seen, %u changes between reads",
              frames, channels, kLevels, sets.load(), __builtin_popcount(seen), changes);
}

// ---------------------------------------------------------------------------

std::string probeNames(const ZektProbeCounts& counts) {
    std::string names;
    // Builds strings and so allocates; it must be called only while the probe is disarmed, or its
    // own calls would be counted.
    for (unsigned int i = 0; i < counts.names; ++i) names += std::string(i ? ", " : "") + counts.name[i];
    return names;
}

// Arms the probe around calls into the unit and judges what it counted. The probe is proved first:
// setup must find its functions in place and a known allocation must be seen, because a blind
// probe would report zero calls and pass any plug-in.
void checkRealtimeCalls(CheckContext& c) {
    const char* missing = nullptr;
    if (!zekt_probe_setup(&missing))
        return (void)c.failure("the probe cannot see calls of %s: its definition in zekt-host is not the "
                               "one the process resolves", missing);
    // The probe sees the C library's own calls too, not only this program's.
    ZektProbeCounts self;
    // strdup allocates inside the C library and free is called from here, so at least two calls
    // are due. Seeing fewer means that calls made by other libraries do not reach the probe.
    zekt_probe_arm();
    char* copy = strdup("probe");
    free(copy);
    zekt_probe_disarm(&self);
    if (self.allocations < 2)
        return (void)c.failure("the probe missed the allocation inside strdup (saw %u calls)", self.allocations);

    Rng rng(c.seed, "realtime-calls");
    const bool sse = cpuHasSse();
    unsigned int windows = 0;
    for (bool path : {false, true}) {
        if (path && !sse) continue;
        TestUnit unit;
        if (!unit.make(c, path)) return;
        // Room for the largest window, 16384 frames x 2 channels. The vectors are allocated before
        // arming, so their own allocations are not charged to the unit.
        std::vector<float> in(16384 * 2), out(in.size());
        fillSignal(rng, in.data(), in.size());
        for (int w = 0; w < 3; ++w) {
            ZektProbeCounts counts;
            const char* what = w == 0 ? "read" : w == 1 ? "set-parameter" : "get-parameter";
            if (w == 0) {
                // Between arm and disarm there may be only calls to the unit: a report line, a
                // string or a vector made in between would be counted against it.
                zekt_probe_arm();
                for (unsigned int frames : {1u, 7u, 8u, 13u, 64u, 512u, 16384u})
                    for (int channels : {1, 2}) unit.run(in.data(), out.data(), frames, channels, channels);
                // Runs last since it overwrites in with output.
                unit.run(in.data(), in.data(), 4096, 2, 2);
                zekt_probe_disarm(&counts);
            } else if (w == 1) {
                zekt_probe_arm();
                for (float v : {0.0f, 0.5f, 1.0f, 2.0f, -1.0f, NAN, INFINITY, 0.25f})
                    unit.instance.setParameter(5, v);
                zekt_probe_disarm(&counts);
            } else {
                ZektProbeCounts one = {};
                // Cleared by hand because this window adds up several short ones; the others have
                // zekt_probe_disarm fill the whole record.
                counts = ZektProbeCounts();
                for (float v : {0.5f, 0.0f, 1.0f, -0.5f, 123.456f, 1e15f, FLT_MAX, -FLT_MAX, NAN, INFINITY,
                                -INFINITY, 1e-40f}) {
                    unit.instance.setParameter(0, v);
                    float value;
                    char text[ZEKT_PARAMETER_TEXT_SIZE];
                    // Armed for each getParameter call separately, which keeps the setParameter
                    // before it out of the count and ties an allocation to the level that caused
                    // it. Only the first such level is named; the sum is reported below.
                    zekt_probe_arm();
                    unit.instance.getParameter(0, &value, text);
                    zekt_probe_disarm(&one);
                    if (one.allocations && !counts.allocations)
                        c.failure("get-parameter at level %g allocates: %s", static_cast<double>(v),
                                  probeNames(one).c_str());
                    counts.allocations += one.allocations;
                    counts.locks += one.locks;
                    counts.syscalls += one.syscalls;
                }
            }
            ++windows;
            // read and set-parameter must make none of the counted calls. For get-parameter an
            // allocation is a failure, but locks and system calls are just reported.
            const bool judgeAll = w < 2;
            if (judgeAll && (counts.allocations || counts.locks || counts.syscalls))
                c.failure("%s path, %s: %u allocation, %u lock and %u system calls (%s)", pathName(path), what,
                          counts.allocations, counts.locks, counts.syscalls, probeNames(counts).c_str());
            if (!judgeAll && counts.allocations)
                c.failure("%s path, %s: %u allocation calls", pathName(path), what, counts.allocations);
            if (!judgeAll && (counts.locks || counts.syscalls))
                c.info("%s path, %s: %u lock and %u system calls (allowed)", pathName(path), what, counts.locks,
                       counts.syscalls);
        }
    }
    c.summary("%u windows (read and set-parameter: no allocation, lock or system call; get-parameter: no "
              "allocation) on %s; probe saw strdup's %u calls", windows, sse ? "both paths" : "the scalar path",
              self.allocations);
}

// ---------------------------------------------------------------------------

void checkCreateRelease(CheckContext& c) {
    // Uses UnitInstance directly and not TestUnit, because make would overwrite the path flag and
    // this check has to see which path the unit chooses by itself. Two records alternate, so a
    // gGlobal pointer left over from the previous cycle is noticed.
    GlobalRecord globals[2] = {};
    // The mangled C++ name of the variable ZEKT::gGlobal. A null result is taken as not exported;
    // its test is then left out and the summary says so.
    GlobalRecord** gGlobal = static_cast<GlobalRecord**>(c.plugin.symbol("_ZN4ZEKT7gGlobalE"));
    const bool sse = cpuHasSse();
    const float defaultLevel = c.descriptor.mParameterCount > 0 ? c.descriptor.mParameters[0].mDefaultValue : 0.5f;
    const unsigned char fills[] = {0x00, 0xFF, 0x7F, 0xA5};
    float in[32], out[32];
    for (int i = 0; i < 32; ++i) in[i] = static_cast<float>(i - 16) / 5.0f;
    float want[32];
    expectedOutput(sse, in, want, 32, defaultLevel);
    unsigned long heapBefore = 0;
    for (unsigned int cycle = 0; cycle < 1000; ++cycle) {
        // The baseline is taken after ten full cycles, so memory that is allocated once on first
        // use does not look like a leak. Cycles 10 to 999 remain, the 990 named in the failure
        // text.
        if (cycle == 10) heapBefore = zekt_probe_heap_in_use();
        GlobalRecord* global = &globals[cycle % 2];
        UnitInstance unit;
        std::string error;
        // The host's memory holds anything before create.
        if (!unit.create(c.descriptor, global, &error, fills[cycle % 4])) {
            c.failure("cycle %u: %s", cycle, error.c_str());
            continue;
        }
        // The base part as the host laid it before create; the unit writes none of it.
        DSPUnitBase laid;
        // Builds a second base part from the same arguments as a reference for what create should
        // have left untouched. It is copied to bytes and compared again after reset, which also
        // covers read, getParameter and reset.
        UnitInstance::layBase(&laid, c.descriptor, global);
        unsigned char base[sizeof(DSPUnitBase)];
        memcpy(base, &laid, sizeof base);
        if (memcmp(base, unit.base(), sizeof base) != 0)
            c.failure("cycle %u: create wrote into the host's base part", cycle);
        uint32_t level;
        memcpy(&level, unit.unitBytes() + kLevelOffset, 4);
        const unsigned char sseByte = unit.unitBytes()[kUseSseOffset];
        if (level != bitsOf(defaultLevel))
            c.failure("cycle %u: level after create %s, expected the default %s", cycle, describe(level).c_str(),
                      describe(bitsOf(defaultLevel)).c_str());
        // With fills such as 0xFF or 0xA5 in the memory before create, a flag that create did not
        // write would hold neither 0 nor 1 and fail here.
        if (sseByte != (sse ? 1 : 0))
            c.failure("cycle %u: SSE flag after create %u, expected %d", cycle, sseByte, sse ? 1 : 0);
        if (gGlobal && *gGlobal != global) c.failure("cycle %u: gGlobal does not point to this unit's record", cycle);
        if (unit.read(in, out, 16, 2) != RESULT_OK) c.failure("cycle %u: read failed", cycle);
        for (int i = 0; i < 32; ++i) {
            if (!sameSample(bitsOf(out[i]), bitsOf(want[i]))) {
                c.failure("cycle %u: sample %d %s, expected %s", cycle, i, describe(bitsOf(out[i])).c_str(),
                          describe(bitsOf(want[i])).c_str());
                break;
            }
        }
        float value = 0;
        char text[ZEKT_PARAMETER_TEXT_SIZE];
        if (unit.getParameter(0, &value, text) != RESULT_OK || bitsOf(value) != bitsOf(defaultLevel))
            c.failure("cycle %u: get-parameter gave %g", cycle, static_cast<double>(value));
        if (unit.reset() != RESULT_OK) c.failure("cycle %u: reset failed", cycle);
        if (memcmp(base, unit.base(), sizeof base) != 0)
            c.failure("cycle %u: the unit wrote into the host's base part", cycle);
        // Called explicitly so that the release is part of each cycle that reaches this point, and
        // after the last comparison, while the base part could still be examined.
        unit.release();
    }
    const unsigned long heapAfter = zekt_probe_heap_in_use();
    // Only growth is a failure; a smaller heap than at the baseline is accepted.
    if (heapAfter > heapBefore)
        c.failure("the heap grew by %lu bytes over 990 create/release cycles", heapAfter - heapBefore);
    c.summary("1000 create/read/get/reset/release cycles over memory holding 00/FF/7F/A5 bytes: default "
              "delivered, path %s, gGlobal %s, base part untouched, heap %lu -> %lu bytes",
              sse ? "vector" : "scalar", gGlobal ? "set" : "(not exported)", heapBefore, heapAfter);
}

// Damages the descriptor record that the export returns and then calls the export again: the same
// address must come back with all its bytes restored. Each round also proves that a unit made
// earlier does not rely on the record and that a new unit can be made from the restored one.
void checkDescriptorOverwritten(CheckContext& c) {
    typedef ZEKT::ZEKT_DSP_DESCRIPTION_EX* (*Export)();
    Export get = reinterpret_cast<Export>(c.plugin.symbol(kDescriptorExport));
    if (!get) return (void)c.failure("no export %s", kDescriptorExport);
    ZEKT::ZEKT_DSP_DESCRIPTION_EX* record = get();
    unsigned char first[sizeof(ZEKT::ZEKT_DSP_DESCRIPTION_EX)];
    // The reference for all rounds, so it has to be copied before the first overwrite.
    memcpy(first, static_cast<void*>(record), sizeof first);
    unsigned char param[sizeof(ParameterDesc)] = {};
    if (record->mParameters) memcpy(param, record->mParameters, sizeof param);
    const bool sse = cpuHasSse();

    // A unit made before the caller scribbles over the record keeps working.
    TestUnit early;
    // Must be created before the loop starts to damage the record; creating it later would not
    // test independence from the record.
    if (!early.make(c, sse)) return;
    Rng rng(c.seed, "descriptor");
    unsigned int rounds = 0;
    for (int round = 0; round < 20; ++round) {
        unsigned char* bytes = reinterpret_cast<unsigned char*>(static_cast<void*>(record));
        if (round == 0) {
            // Rounds 0 and 1 replace every byte, round 2 makes plausible changes to single fields,
            // and the other 17 put random bytes in about a quarter of the places, which catches a
            // field that is refilled only under some condition.
            memset(bytes, 0xA5, sizeof first);
        } else if (round == 1) {
            memset(bytes, 0, sizeof first);
        } else if (round == 2) {
            strcpy(record->mName, "Overwritten");
            record->mParameterCount = 7;
            record->mInstanceSize = 1;
            record->mReadCallback = nullptr;
        } else {
            for (size_t i = 0; i < sizeof first; ++i)
                if (rng.below(4) == 0) bytes[i] = static_cast<unsigned char>(rng.next());
        }
        float in[16], out[16], want[16];
        for (int i = 0; i < 16; ++i) in[i] = rng.uniform(-2.0f, 2.0f);
        const float level = rng.uniform(0.0f, 1.0f);
        early.instance.setParameter(0, level);
        // Runs while the record is still damaged, before the next get() restores it. After that
        // call the test would prove nothing about the earlier unit.
        early.run(in, out, 8, 2, 2);
        expectedOutput(sse, in, want, 16, level);
        for (int i = 0; i < 16; ++i) {
            if (!sameSample(bitsOf(out[i]), bitsOf(want[i]))) {
                c.failure("round %d: a unit made earlier gave sample %d %s, expected %s", round, i,
                          describe(bitsOf(out[i])).c_str(), describe(bitsOf(want[i])).c_str());
                break;
            }
        }
        ZEKT::ZEKT_DSP_DESCRIPTION_EX* again = get();
        if (again != record) c.failure("round %d: the export returned another address", round);
        if (memcmp(first, static_cast<void*>(again), sizeof first) != 0) {
            for (size_t i = 0; i < sizeof first; ++i) {
                if (reinterpret_cast<unsigned char*>(static_cast<void*>(again))[i] != first[i]) {
                    c.failure("round %d: after the next call byte %zu of the record is 0x%02X, first call gave "
                              "0x%02X", round, i, reinterpret_cast<unsigned char*>(static_cast<void*>(again))[i],
                              first[i]);
                    break;
                }
            }
        }
        // The bytes of the record can match while the parameter description it points to has
        // changed, so that is compared separately.
        if (again->mParameters && memcmp(param, again->mParameters, sizeof param) != 0)
            c.failure("round %d: the parameter record changed", round);
        // A unit made from the refilled record works.
        UnitInstance fresh;
        GlobalRecord global = {};
        std::string error;
        if (!fresh.create(*again, &global, &error)) {
            c.failure("round %d: %s", round, error.c_str());
        } else {
            // Forces the path, as TestUnit::make does, so that the result can be compared with the
            // reference chosen by sse.
            fresh.unitBytes()[kUseSseOffset] = sse;
            fresh.read(in, out, 8, 2);
            for (int i = 0; i < 16; ++i) {
                // No level was set on this unit, so the output must be that of the level it got
                // from create. The 0.5 is written out here and not taken from the descriptor, so
                // it has to follow if the plug-in's default changes.
                expectedOutput(sse, in, want, 16, 0.5f);
                if (!sameSample(bitsOf(out[i]), bitsOf(want[i]))) {
                    c.failure("round %d: a unit made from the refilled record gave sample %d %s, expected %s",
                              round, i, describe(bitsOf(out[i])).c_str(), describe(bitsOf(want[i])).c_str());
                    break;
                }
            }
        }
        ++rounds;
    }
    c.summary("%u rounds of overwriting the record between calls: each call restores all %zu bytes at the "
              "same address; units made before and after work", rounds, sizeof first);
}

// ---------------------------------------------------------------------------

double nanosecondsPerSample(TestUnit& unit, float* in, float* out, unsigned int n, unsigned int reps) {
    // Interruptions can only make a trial slower, so the fastest of the five is the closest to the
    // real cost; an average would include the disturbance. Any first trial will be below this
    // starting value.
    double best = 1e30;
    for (int trial = 0; trial < 5; ++trial) {
        timespec t0, t1;
        clock_gettime(CLOCK_MONOTONIC, &t0);
        for (unsigned int r = 0; r < reps; ++r) unit.run(in, out, n, 1, 1);
        clock_gettime(CLOCK_MONOTONIC, &t1);
        // The nanosecond part may be negative and the sum still comes out right: from 1 s
        // 900000000 ns to 2 s 100000000 ns it is 1e9 - 800000000 = 200000000 ns.
        const double ns = (t1.tv_sec - t0.tv_sec) * 1e9 + (t1.tv_nsec - t0.tv_nsec);
        best = std::min(best, ns / (static_cast<double>(reps) * n));
    }
    return best;
}

void checkDenormalTiming(CheckContext& c) {
    Rng rng(c.seed, "denormal-timing");
    const unsigned int n = 4096;
    const unsigned int reps = c.quick ? 20 : 400;
    std::vector<float> normal(n), denormal(n), out(n);
    for (unsigned int i = 0; i < n; ++i) {
        // Magnitudes from 0.1 upwards with random signs keep this set well away from the subnormal
        // range; the other set is made of subnormals alone, none of them zero.
        normal[i] = rng.uniform(0.1f, 1.0f) * (rng.below(2) ? 1.0f : -1.0f);
        denormal[i] = floatOf((rng.next() & 0x807FFFFFu) | 1u);
    }
    const bool sse = cpuHasSse();
    for (bool path : {false, true}) {
        if (path && !sse) continue;
        TestUnit unit;
        if (!unit.make(c, path)) return;
        unit.instance.setParameter(0, 0.5f);
        for (bool flush : {false, true}) {
            if (flush && !sse) continue;
            // The control register exists only with SSE, hence the test before reading it.
            const unsigned int saved = sse ? readMxcsr() : 0;
            if (flush) writeMxcsr(saved | kMxcsrFtzDaz);
            const double tn = nanosecondsPerSample(unit, normal.data(), out.data(), n, reps);
            const double td = nanosecondsPerSample(unit, denormal.data(), out.data(), n, reps);
            // Restored before the line is printed, so that neither the formatting nor any later
            // check runs with subnormals flushed. Nothing may return between the two writes, or
            // the mode would stay on for this thread.
            if (flush) writeMxcsr(saved);
            c.info("%s path, flush-to-zero %s: normal %.2f ns/sample, denormal %.2f ns/sample (x%.2f)%s",
                   pathName(path), flush ? "on " : "off", tn, td, td / tn,
                   flush && !path ? "  (the x87 unit ignores the SSE setting)" : "");
        }
    }
    c.summary("reported, not judged: %u x %u samples per figure, best of 5", reps, n);
}

// ---------------------------------------------------------------------------

void blockLengthsScalar(CheckContext& c) { checkBlockLengths(c, false); }
// The table entries take only the context, so a small function like this one fixes the path. The
// vector ones ask for SSE before any unit is made and end as skipped, not failed.
void blockLengthsVector(CheckContext& c) {
    if (!cpuHasSse()) return c.skip("processor without SSE");
    checkBlockLengths(c, true);
}
void inPlaceScalar(CheckContext& c) { checkInPlace(c, false); }
void inPlaceVector(CheckContext& c) {
    if (!cpuHasSse()) return c.skip("processor without SSE");
    checkInPlace(c, true);
}
void misalignedScalar(CheckContext& c) { checkMisaligned(c, false); }
void misalignedVector(CheckContext& c) {
    if (!cpuHasSse()) return c.skip("processor without SSE");
    checkMisaligned(c, true);
}
void splitScalar(CheckContext& c) { checkSplitReads(c, false); }
void splitVector(CheckContext& c) {
    if (!cpuHasSse()) return c.skip("processor without SSE");
    checkSplitReads(c, true);
}
void setterScalar(CheckContext& c) { checkSetterThread(c, false); }
void setterVector(CheckContext& c) {
    if (!cpuHasSse()) return c.skip("processor without SSE");
    checkSetterThread(c, true);
}

// The part after the slash names the path that is forced. A new check needs its function above and
// an entry here; the count handed out by validateChecks follows from the size of the array.
const CheckDefinition kChecks[] = {
    {"block-lengths/scalar", blockLengthsScalar},
    {"block-lengths/vector", blockLengthsVector},
    {"in-place/scalar", inPlaceScalar},
    {"in-place/vector", inPlaceVector},
    {"misaligned/scalar", misalignedScalar},
    {"misaligned/vector", misalignedVector},
    {"split-reads/scalar", splitScalar},
    {"split-reads/vector", splitVector},
    {"scalar-vs-vector", checkScalarVsVector},
    {"set-parameter", checkSetParameter},
    {"setter-thread/scalar", setterScalar},
    {"setter-thread/vector", setterVector},
    {"realtime-calls", checkRealtimeCalls},
    {"create-release", checkCreateRelease},
    {"descriptor-overwritten", checkDescriptorOverwritten},
    {"denormal-timing", checkDenormalTiming},
};

}  // namespace

// Returns a pointer to a constant table that lives as long as the program, so the caller frees
// nothing. count is written without a test and must not be null.
const CheckDefinition* validateChecks(unsigned int* count) {
    *count = sizeof kChecks / sizeof kChecks[0];
    return kChecks;
}

}  // namespace zekthost
