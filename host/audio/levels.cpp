#include "audio/levels.h"

#include <math.h>
#include <immintrin.h>

namespace zekthost {

namespace {

struct Partial {
    float peak;      // largest finite |x|
    bool nonFinite;  // a NaN or infinite sample was seen
    double squares;  // sum of x * x over the finite samples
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

// The fast passes below take every sample as it is: a NaN or an infinity
// makes the sum of squares NaN or infinite (finite floats cannot: their
// squares are below 2^256), and the call is then measured again by a pass
// that leaves them out. The square of a float is exact in double, so a
// product added and a fused multiply-add give the same sums.

// The samples after the last whole vector step.
void addTail(const float* x, size_t n, float* peak, double* squares) {
    for (size_t i = 0; i < n; ++i) {
        const float a = fabsf(x[i]);
        if (a > *peak) *peak = a;
        *squares += static_cast<double>(x[i]) * static_cast<double>(x[i]);
    }
}

// Four samples at a time: non-finite lanes masked to zero, the peak as a
// float maximum, squares summed in two pairs of double lanes.
__attribute__((target("sse2"))) Partial addSse2Masked(const float* x, size_t n) {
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

// Eight samples at a time, in four chains of double pairs.
__attribute__((target("sse2"))) Partial addSse2(const float* x, size_t n) {
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    __m128 peak = _mm_setzero_ps();
    __m128d s0 = _mm_setzero_pd(), s1 = _mm_setzero_pd(), s2 = _mm_setzero_pd(), s3 = _mm_setzero_pd();
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128 a = _mm_loadu_ps(x + i), b = _mm_loadu_ps(x + i + 4);
        peak = _mm_max_ps(_mm_and_ps(a, absMask), peak);  // a NaN lane keeps the peak
        peak = _mm_max_ps(_mm_and_ps(b, absMask), peak);
        const __m128d a0 = _mm_cvtps_pd(a), a1 = _mm_cvtps_pd(_mm_movehl_ps(a, a));
        const __m128d b0 = _mm_cvtps_pd(b), b1 = _mm_cvtps_pd(_mm_movehl_ps(b, b));
        s0 = _mm_add_pd(s0, _mm_mul_pd(a0, a0));
        s1 = _mm_add_pd(s1, _mm_mul_pd(a1, a1));
        s2 = _mm_add_pd(s2, _mm_mul_pd(b0, b0));
        s3 = _mm_add_pd(s3, _mm_mul_pd(b1, b1));
    }
    alignas(16) float peaks[4];
    alignas(16) double sums[2];
    _mm_store_ps(peaks, peak);
    _mm_store_pd(sums, _mm_add_pd(_mm_add_pd(s0, s1), _mm_add_pd(s2, s3)));
    Partial p = {0.0f, false, sums[0] + sums[1]};
    for (float v : peaks)
        if (v > p.peak) p.peak = v;
    addTail(x + i, n - i, &p.peak, &p.squares);
    p.nonFinite = !isfinite(p.squares);
    return p;
}

// The vector passes keep four independent sums: a fused multiply-add waits
// on the one before it in its chain, and four chains keep both multipliers
// busy where one or two leave them waiting (a 32-bit build has eight vector
// registers: four sums, the peak and the values in flight).

// Sixteen samples at a time, converted four to a register straight from
// memory, in four chains of fused multiply-adds.
__attribute__((target("avx,fma"))) Partial addAvx(const float* x, size_t n) {
    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    __m256 peak = _mm256_setzero_ps();
    __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd(), s2 = _mm256_setzero_pd(), s3 = _mm256_setzero_pd();
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        peak = _mm256_max_ps(_mm256_and_ps(_mm256_loadu_ps(x + i), absMask), peak);
        peak = _mm256_max_ps(_mm256_and_ps(_mm256_loadu_ps(x + i + 8), absMask), peak);
        const __m256d a = _mm256_cvtps_pd(_mm_loadu_ps(x + i));
        s0 = _mm256_fmadd_pd(a, a, s0);
        const __m256d b = _mm256_cvtps_pd(_mm_loadu_ps(x + i + 4));
        s1 = _mm256_fmadd_pd(b, b, s1);
        const __m256d c = _mm256_cvtps_pd(_mm_loadu_ps(x + i + 8));
        s2 = _mm256_fmadd_pd(c, c, s2);
        const __m256d d = _mm256_cvtps_pd(_mm_loadu_ps(x + i + 12));
        s3 = _mm256_fmadd_pd(d, d, s3);
    }
    const __m256d s = _mm256_add_pd(_mm256_add_pd(s0, s1), _mm256_add_pd(s2, s3));
    const __m128d pair = _mm_add_pd(_mm256_castpd256_pd128(s), _mm256_extractf128_pd(s, 1));
    const __m128 quad = _mm_max_ps(_mm256_castps256_ps128(peak), _mm256_extractf128_ps(peak, 1));
    alignas(16) float peaks[4];
    alignas(16) double sums[2];
    _mm_store_ps(peaks, quad);
    _mm_store_pd(sums, pair);
    Partial p = {0.0f, false, sums[0] + sums[1]};
    for (float v : peaks)
        if (v > p.peak) p.peak = v;
    addTail(x + i, n - i, &p.peak, &p.squares);
    p.nonFinite = !isfinite(p.squares);
    return p;
}

// Thirty-two samples at a time, converted eight to a register, in four
// chains. (The zero-masking forms with every lane set: GCC 12 warns of the
// unmasked ones' undefined operand.)
__attribute__((target("avx512f"))) Partial addAvx512(const float* x, size_t n) {
    const __m512i absMask = _mm512_set1_epi32(0x7FFFFFFF);
    const __mmask8 all8 = 0xFF;
    const __mmask16 all16 = 0xFFFF;
    __m512 peak = _mm512_setzero_ps();
    __m512d s0 = _mm512_setzero_pd(), s1 = _mm512_setzero_pd(), s2 = _mm512_setzero_pd(), s3 = _mm512_setzero_pd();
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        peak =
            _mm512_maskz_max_ps(all16, _mm512_castsi512_ps(_mm512_and_si512(_mm512_loadu_si512(x + i), absMask)), peak);
        peak = _mm512_maskz_max_ps(
            all16, _mm512_castsi512_ps(_mm512_and_si512(_mm512_loadu_si512(x + i + 16), absMask)), peak);
        // One conversion in flight at a time: more spill in a 32-bit build.
        const __m512d a = _mm512_maskz_cvtps_pd(all8, _mm256_loadu_ps(x + i));
        s0 = _mm512_fmadd_pd(a, a, s0);
        const __m512d b = _mm512_maskz_cvtps_pd(all8, _mm256_loadu_ps(x + i + 8));
        s1 = _mm512_fmadd_pd(b, b, s1);
        const __m512d c = _mm512_maskz_cvtps_pd(all8, _mm256_loadu_ps(x + i + 16));
        s2 = _mm512_fmadd_pd(c, c, s2);
        const __m512d d = _mm512_maskz_cvtps_pd(all8, _mm256_loadu_ps(x + i + 24));
        s3 = _mm512_fmadd_pd(d, d, s3);
    }
    alignas(64) float peaks[16];
    alignas(64) double sums[8];
    _mm512_store_ps(peaks, peak);
    _mm512_store_pd(sums, _mm512_add_pd(_mm512_add_pd(s0, s1), _mm512_add_pd(s2, s3)));
    Partial p = {0.0f, false,
                 ((sums[0] + sums[1]) + (sums[2] + sums[3])) + ((sums[4] + sums[5]) + (sums[6] + sums[7]))};
    for (float v : peaks)
        if (v > p.peak) p.peak = v;
    addTail(x + i, n - i, &p.peak, &p.squares);
    p.nonFinite = !isfinite(p.squares);
    return p;
}

}  // namespace

Levels::Pass Levels::widestPass() {
    // The processor's features, with the registers the system saves.
    static const Pass pass = __builtin_cpu_supports("avx512f")                                ? Pass::Avx512
                             : __builtin_cpu_supports("avx") && __builtin_cpu_supports("fma") ? Pass::Avx
                             : __builtin_cpu_supports("sse2")                                 ? Pass::Sse2
                                                                                              : Pass::Plain;
    return pass;
}

void Levels::add(const float* x, size_t n, Pass pass) {
    Partial p = pass == Pass::Avx512 ? addAvx512(x, n)
                : pass == Pass::Avx  ? addAvx(x, n)
                : pass == Pass::Sse2 ? addSse2(x, n)
                                     : addPlain(x, n);
    // Rare: measured again leaving them out, and counted, where a pass saw any.
    if (p.nonFinite && pass != Pass::Plain) p = addSse2Masked(x, n);
    if (static_cast<double>(p.peak) > peak) peak = p.peak;
    sumSquares += p.squares;
    samples += n;
    if (!p.nonFinite) return;
    for (size_t i = 0; i < n; ++i) {
        if (isnan(x[i]))
            ++nans;
        else if (isinf(x[i]))
            ++infinities;
    }
}

double Levels::rms() const {
    const unsigned long long finite = samples - nonFinite();
    return finite ? sqrt(sumSquares / static_cast<double>(finite)) : 0.0;
}

}  // namespace zekthost
