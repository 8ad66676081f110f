// Numerics: the two paths against their defined arithmetic and against each
// other over many inputs, and the cost of subnormal inputs.
#include "validate/checks.h"

#include <float.h>
#include <math.h>
#include <stdint.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include "validate/check_support.h"
#include "validate/vector_model.h"

namespace zekthost {
namespace checks {

namespace {

// Many inputs: the values the curve treats specially, then random ones of
// every kind (ordinary, huge, subnormal, any bit pattern).
std::vector<float> manyInputs(Rng& rng, size_t count) {
    std::vector<float> x = {0.0f,
                            -0.0f,
                            1.0f,
                            -1.0f,
                            0.5f,
                            -0.5f,
                            2.0f,
                            -2.0f,
                            floatOf(1),
                            floatOf(0x80000001u),
                            floatOf(0x007FFFFFu),
                            floatOf(0x807FFFFFu),
                            FLT_MIN,
                            -FLT_MIN,
                            FLT_MAX,
                            -FLT_MAX,
                            INFINITY,
                            -INFINITY,
                            NAN,
                            -NAN,
                            1e30f,
                            -1e30f,
                            1e33f,
                            4.25e33f,
                            1e37f,
                            4.25e37f,
                            8.5e37f,
                            1.2e38f,
                            1.7e38f,
                            3e38f,
                            ldexpf(1.0f, 125),
                            ldexpf(1.0f, 126),
                            ldexpf(1.0f, 127),
                            1e-30f,
                            1e-38f,
                            1.0000001f,
                            0.99999994f};
    while (x.size() < count) {
        const uint32_t kind = rng.below(8);
        float v;
        if (kind <= 1) {
            v = rng.uniform(-2.0f, 2.0f);
        } else if (kind == 2) {
            v = rng.uniform(-100.0f, 100.0f);
        } else if (kind == 3) {  // any magnitude, subnormal to huge
            v = ldexpf(rng.uniform(1.0f, 2.0f), static_cast<int>(rng.below(277)) - 149);
            if (rng.below(2)) v = -v;
        } else if (kind == 4) {  // any bit pattern: NaNs and infinities included
            v = floatOf(rng.next());
        } else if (kind == 5) {  // subnormal
            v = floatOf((rng.next() & 0x807FFFFFu) | 1u);
        } else if (kind == 6) {
            v = 1.0f + rng.uniform(-1e-3f, 1e-3f);
        } else {
            v = rng.uniform(-1.0f, 1.0f);
        }
        x.push_back(v);
    }
    x.resize(count);
    return x;
}

// How the sse path's results at one level fell: within the bound of the
// scalar path in its domain, and how they fell beyond it.
struct DomainStats {
    unsigned long long inDomain = 0, beyond = 0, beyondOnCurve = 0, beyondZero = 0, beyondNan = 0, beyondInf = 0,
                       beyondOther = 0;
    long double maxRelative = 0;
};

// The estimate's relative error, and eight single-precision roundings of
// slack for the sse path's steps and the scalar result's own rounding.
const long double kRelBound = 1.5L / 4096.0L + 8.0L / 16777216.0L;
// Subnormal results round absolutely.
const long double kAbsBound = ldexpl(1.0L, -147);
// Products from here on round to infinity in single precision.
const long double kOverflowFrom = ldexpl(2.0L - ldexpl(1.0L, -24), 127);
// From here on the estimate may be flushed: within its error of 2^-126.
const long double kFlushedFrom = ldexpl(1.0L - ldexpl(1.0L, -10), 126);

// A level and its k as the sse routine holds it.
struct LevelTerms {
    float level;
    long double kf;        // k in single precision
    long double kPlusOne;  // k + 1, as the routine rounds it
};

LevelTerms termsFor(float level) {
    LevelTerms t;
    t.level = level;
    t.kf = static_cast<float>(hardness(level));
    t.kPlusOne = static_cast<float>(t.kf + 1.0L);
    return t;
}

// One input through both paths: each exact to its own arithmetic, NaN for a
// NaN or infinite input, and the sse result on the curve wherever its
// arithmetic stays in range.
void judgeSample(CheckContext& c, const LevelTerms& t, float x, float s, float v, float sRef, float vRef,
                 DomainStats& st) {
    const double level = static_cast<double>(t.level);
    const uint32_t sb = bitsOf(s), vb = bitsOf(v);
    if (!sameSample(sb, bitsOf(sRef)))
        c.failure("level %.9g, x = %.9g: scalar path %s, the curve in extended precision %s", level,
                  static_cast<double>(x), describe(sb).c_str(), describe(bitsOf(sRef)).c_str());
    if (!sameSample(vb, bitsOf(vRef)))
        c.failure("level %.9g, x = %.9g: sse path %s, its defined arithmetic %s", level, static_cast<double>(x),
                  describe(vb).c_str(), describe(bitsOf(vRef)).c_str());
    if (!isfinite(x)) {
        if (!isNanBits(sb) || !isNanBits(vb))
            c.failure("level %.9g, x = %.9g: expected NaN from both paths, got scalar %s, sse %s", level,
                      static_cast<double>(x), describe(sb).c_str(), describe(vb).c_str());
        return;
    }
    // The sse path follows the curve while x (k + 1) stays finite and the
    // estimate of 1 / (|x| k + 1) is not flushed to zero, which it is once
    // the exact value falls below the smallest normal float 2^-126.
    const long double ax = fabsl(static_cast<long double>(x));
    const bool inDomain = ax * t.kf + 1.0L < kFlushedFrom && ax * t.kPlusOne < kOverflowFrom;
    const long double sv = s, vv = v;
    const long double err = fabsl(vv - sv);
    const bool onCurve = err <= fabsl(sv) * kRelBound + kAbsBound;
    if (inDomain) {
        ++st.inDomain;
        if (!onCurve) {
            c.failure("level %.9g, x = %.9g: sse %.9g differs from scalar %.9g by %.3Lg relative (bound %.3Lg)", level,
                      static_cast<double>(x), static_cast<double>(v), static_cast<double>(s),
                      sv != 0 ? err / fabsl(sv) : err, kRelBound);
        } else if (fabsl(sv) >= FLT_MIN) {
            st.maxRelative = std::max(st.maxRelative, err / fabsl(sv));
        }
        return;
    }
    ++st.beyond;
    if (onCurve)
        ++st.beyondOnCurve;
    else if (v == 0.0f)
        ++st.beyondZero;
    else if (isNanBits(vb))
        ++st.beyondNan;
    else if (isinf(v))
        ++st.beyondInf;
    else
        ++st.beyondOther;
}

// Every input through both units at one level, in blocks, each sample judged.
DomainStats compareAtLevel(CheckContext& c, TestUnit& scalar, TestUnit& sse, const std::vector<float>& inputs,
                           const LevelTerms& t) {
    scalar.instance.setParameter(0, t.level);
    sse.instance.setParameter(0, t.level);
    const size_t chunk = 4096;
    std::vector<float> s(chunk), v(chunk), sRef(chunk), vRef(chunk);
    DomainStats st;
    for (size_t at = 0; at < inputs.size(); at += chunk) {
        const unsigned int n = static_cast<unsigned int>(std::min(chunk, inputs.size() - at));
        float* x = const_cast<float*>(inputs.data() + at);
        scalar.run(x, s.data(), n, 1, 1);
        sse.run(x, v.data(), n, 1, 1);
        expectedOutput(false, x, sRef.data(), n, t.level);
        expectedOutput(true, x, vRef.data(), n, t.level);
        for (unsigned int i = 0; i < n; ++i) judgeSample(c, t, x[i], s[i], v[i], sRef[i], vRef[i], st);
    }
    return st;
}

// One line for the level: how close the sse path came to the curve, and
// where its domain ends and what it gave beyond.
void reportLevel(CheckContext& c, const LevelTerms& t, const DomainStats& st) {
    const double level = static_cast<double>(t.level), kf = static_cast<double>(t.kf);
    if (!st.beyond) {
        c.info("level %-11.9g k = %-11.6g on the curve (max %.2Lg rel) for every finite input", level, kf,
               st.maxRelative);
        return;
    }
    const long double limit = std::min(t.kf > 0 ? (kFlushedFrom - 1.0L) / t.kf : INFINITY, kOverflowFrom / t.kPlusOne);
    c.info(
        "level %-11.9g k = %-11.6g on the curve (max %.2Lg rel) for |x| < %.3Lg; beyond, %llu inputs: sse "
        "gives %llu zero, %llu NaN, %llu inf, %llu on the curve, %llu other; scalar about +-%.6Lg",
        level, kf, st.maxRelative, limit, st.beyond, st.beyondZero, st.beyondNan, st.beyondInf, st.beyondOnCurve,
        st.beyondOther, t.kf > 0 ? (t.kf + 1.0L) / t.kf : INFINITY);
}

// The best of five timed runs of `reps` reads of n samples, in nanoseconds per
// sample.
double nanosecondsPerSample(TestUnit& unit, float* in, float* out, unsigned int n, unsigned int reps) {
    double best = 1e30;
    for (int trial = 0; trial < 5; ++trial) {
        timespec t0, t1;
        clock_gettime(CLOCK_MONOTONIC, &t0);
        for (unsigned int r = 0; r < reps; ++r) unit.run(in, out, n, 1, 1);
        clock_gettime(CLOCK_MONOTONIC, &t1);
        const double ns =
            static_cast<double>(t1.tv_sec - t0.tv_sec) * 1e9 + static_cast<double>(t1.tv_nsec - t0.tv_nsec);
        best = std::min(best, ns / (static_cast<double>(reps) * n));
    }
    return best;
}

}  // namespace

void checkScalarVsSse(CheckContext& c) {
    if (!processorHasSse()) return c.skip("processor without SSE: there is no sse path to compare");
    // The stream keeps the name it had when the check was scalar-vs-vector,
    // so that a seed still picks the inputs it always picked.
    Rng rng(c.seed, "scalar-vs-vector");
    const size_t count = c.quick ? 65536 : 1048576;
    const std::vector<float> inputs = manyInputs(rng, count);
    TestUnit scalar, sse;
    if (!scalar.make(c, false) || !sse.make(c, true)) return;
    const float levels[] = {0.0f, 0.1f, 0.25f,    0.5f, 0.75f, 0.9f, 0.9999f, 0.99999f, floatOf(0x3F7FFFFFu),
                            1.0f, 2.0f, INFINITY, NAN};
    unsigned long long inDomainTotal = 0, beyondTotal = 0;
    long double worst = 0;
    for (float level : levels) {
        const LevelTerms t = termsFor(level);
        const DomainStats st = compareAtLevel(c, scalar, sse, inputs, t);
        inDomainTotal += st.inDomain;
        beyondTotal += st.beyond;
        worst = std::max(worst, st.maxRelative);
        reportLevel(c, t, st);
    }
    c.summary(
        "%zu inputs x %zu levels: scalar exact, sse exact to its arithmetic; %llu within "
        "%.3Lg of scalar (max %.3Lg), %llu beyond the sse path's domain (listed)",
        count, sizeof levels / sizeof levels[0], inDomainTotal, kRelBound, worst, beyondTotal);
}

void checkDenormalTiming(CheckContext& c) {
    Rng rng(c.seed, "denormal-timing");
    const unsigned int n = 4096;
    const unsigned int reps = c.quick ? 20 : 400;
    std::vector<float> normal(n), denormal(n), out(n);
    for (unsigned int i = 0; i < n; ++i) {
        normal[i] = rng.uniform(0.1f, 1.0f) * (rng.below(2) ? 1.0f : -1.0f);
        denormal[i] = floatOf((rng.next() & 0x807FFFFFu) | 1u);
    }
    const bool sse = processorHasSse();
    for (bool path : {false, true}) {
        if (path && !sse) continue;
        TestUnit unit;
        if (!unit.make(c, path)) return;
        unit.instance.setParameter(0, 0.5f);
        for (bool flush : {false, true}) {
            if (flush && !sse) continue;
            const unsigned int saved = sse ? readMxcsr() : 0;
            if (flush) writeMxcsr(saved | kMxcsrFtzDaz);
            const double tn = nanosecondsPerSample(unit, normal.data(), out.data(), n, reps);
            const double td = nanosecondsPerSample(unit, denormal.data(), out.data(), n, reps);
            if (flush) writeMxcsr(saved);
            c.info("%s path, flush-to-zero %s: normal %.2f ns/sample, denormal %.2f ns/sample (x%.2f)%s",
                   pathText(path), flush ? "on " : "off", tn, td, td / tn,
                   flush && !path ? "  (the x87 unit ignores the SSE setting)" : "");
        }
    }
    c.summary("reported, not judged: %u x %u samples per figure, best of 5", reps, n);
}

}  // namespace checks
}  // namespace zekthost
