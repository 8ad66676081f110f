#include "levels.h"

#include <math.h>
#include <emmintrin.h>

namespace zekthost {

namespace {

struct Partial {
    float peak;           // largest finite |x|
    bool nonFinite;       // a NaN or infinite sample was seen
    double squares;       // sum of x * x over the finite samples
};

Partial addPlain(const float* x, size_t n) {
    Partial p = {0.0f, false, 0.0};
    for (size_t i = 0; i < n; ++i) {
        const float a = fabsf(x[i]);
        if (!isfinite(a)) {
            p.nonFinite = true;
            continue;
        }
        if (a > p.peak) p.peak = a;
        p.squares += static_cast<double>(x[i]) * static_cast<double>(x[i]);
    }
    return p;
}

// Four samples at a time: non-finite lanes masked to zero, the peak as a
// float maximum, squares summed in two pairs of double lanes.
__attribute__((target("sse2"))) Partial addSse2(const float* x, size_t n) {
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    __m128 peak = _mm_setzero_ps();
    __m128 allFinite = _mm_castsi128_ps(_mm_set1_epi32(-1));
    __m128d lowSum = _mm_setzero_pd(), highSum = _mm_setzero_pd();
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 raw = _mm_loadu_ps(x + i);
        const __m128 zeroIfFinite = _mm_sub_ps(raw, raw);  // NaN for NaN and infinite lanes
        const __m128 finite = _mm_cmpord_ps(zeroIfFinite, zeroIfFinite);
        allFinite = _mm_and_ps(allFinite, finite);
        const __m128 v = _mm_and_ps(raw, finite);
        peak = _mm_max_ps(peak, _mm_and_ps(v, absMask));
        const __m128d low = _mm_cvtps_pd(v), high = _mm_cvtps_pd(_mm_movehl_ps(v, v));
        lowSum = _mm_add_pd(lowSum, _mm_mul_pd(low, low));
        highSum = _mm_add_pd(highSum, _mm_mul_pd(high, high));
    }
    alignas(16) float peaks[4];
    alignas(16) double sums[4];
    _mm_store_ps(peaks, peak);
    _mm_store_pd(sums, lowSum);
    _mm_store_pd(sums + 2, highSum);
    Partial p = addPlain(x + i, n - i);
    p.nonFinite = p.nonFinite || _mm_movemask_ps(allFinite) != 0xF;
    for (float v : peaks)
        if (v > p.peak) p.peak = v;
    p.squares += (sums[0] + sums[1]) + (sums[2] + sums[3]);
    return p;
}

bool haveSse2() {
    static const bool have = __builtin_cpu_supports("sse2");
    return have;
}

}  // namespace

void Levels::add(const float* x, size_t n) {
    const Partial p = haveSse2() ? addSse2(x, n) : addPlain(x, n);
    if (static_cast<double>(p.peak) > peak) peak = p.peak;
    sumSquares += p.squares;
    samples += n;
    // Rare: counted in a second pass only where the first saw any.
    if (!p.nonFinite) return;
    for (size_t i = 0; i < n; ++i) {
        if (isnan(x[i])) ++nans;
        else if (isinf(x[i])) ++infinities;
    }
}

double Levels::rms() const {
    const unsigned long long finite = samples - nonFinite();
    return finite ? sqrt(sumSquares / static_cast<double>(finite)) : 0.0;
}

}  // namespace zekthost
