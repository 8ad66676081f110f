#include "levels.h"

#include <math.h>
#include <emmintrin.h>

namespace zekthost {

namespace {

struct Partial {
    float peak;     // largest |x|, NaN samples aside
    bool nan;       // a NaN sample was seen
    double squares; // sum of x * x
};

Partial addPlain(const float* x, size_t n) {
    Partial p = {0.0f, false, 0.0};
    for (size_t i = 0; i < n; ++i) {
        const float a = fabsf(x[i]);
        if (a != a) p.nan = true;
        else if (a > p.peak) p.peak = a;
        p.squares += static_cast<double>(x[i]) * x[i];
    }
    return p;
}

// Four samples at a time: the peak as a float maximum, squares summed in two
// pairs of double lanes.
__attribute__((target("sse2"))) Partial addSse2(const float* x, size_t n) {
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    __m128 peak = _mm_setzero_ps();
    __m128 nan = _mm_setzero_ps();
    __m128d lowSum = _mm_setzero_pd(), highSum = _mm_setzero_pd();
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 v = _mm_loadu_ps(x + i);
        const __m128 a = _mm_and_ps(v, absMask);
        nan = _mm_or_ps(nan, _mm_cmpunord_ps(a, a));
        peak = _mm_max_ps(peak, a);  // a NaN lane is caught by `nan`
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
    p.nan = p.nan || _mm_movemask_ps(nan) != 0;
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
    if (p.nan) peak = NAN;
    else if (p.peak > peak) peak = p.peak;
    sumSquares += p.squares;
    samples += n;
}

double Levels::rms() const {
    return samples ? sqrt(sumSquares / static_cast<double>(samples)) : 0.0;
}

}  // namespace zekthost
