// The 8-lane and single-lane arithmetic that the AVX body and the 16-lane body
// share: the SSE routine's operations on ymm registers and in the low lane,
// each multiply and add one inline-assembly instruction with its operands in
// a fixed order (the first source is the left-hand factor), so that no
// rebuild can swap them: when both operands are NaN the processor returns the
// first. Included only by files compiled for AVX or wider. Everything here
// has internal linkage, so that each file keeps the copy built with its own
// flags (a shared copy could carry the wider file's instructions).
#ifndef ZEKT_DSP_VECTOR_AVX_H
#define ZEKT_DSP_VECTOR_AVX_H

#include <immintrin.h>

#ifndef __AVX__
#error "zekt_vector_avx.h is for files compiled for AVX or wider"
#endif

namespace ZEKT {

namespace {

// a * b and a + b, a the first source: 8 lanes and the low lane.
__attribute__((always_inline)) inline __m256 mul8(__m256 a, __m256 b) {
    __m256 r;
    __asm__("vmulps %2, %1, %0" : "=x"(r) : "x"(a), "x"(b));
    return r;
}

__attribute__((always_inline)) inline __m256 add8(__m256 a, __m256 b) {
    __m256 r;
    __asm__("vaddps %2, %1, %0" : "=x"(r) : "x"(a), "x"(b));
    return r;
}

__attribute__((always_inline)) inline __m128 mul1(__m128 a, __m128 b) {
    __m128 r;
    __asm__("vmulss %2, %1, %0" : "=x"(r) : "x"(a), "x"(b));
    return r;
}

__attribute__((always_inline)) inline __m128 add1(__m128 a, __m128 b) {
    __m128 r;
    __asm__("vaddss %2, %1, %0" : "=x"(r) : "x"(a), "x"(b));
    return r;
}

// y = (x (k + 1)) rcp(|x| k + 1), 8 lanes.
__attribute__((always_inline)) inline __m256 curve8(__m256 x, __m256 k, __m256 kPlusOne, __m256 ones, __m256 mask) {
    const __m256 a = mul8(_mm256_and_ps(x, mask), k);
    const __m256 r = _mm256_rcp_ps(add8(a, ones));
    return mul8(mul8(x, kPlusOne), r);
}

// The same in the low lane.
__attribute__((always_inline)) inline __m128 curve1(__m128 x, __m128 k, __m128 kPlusOne, __m128 ones, __m128 mask) {
    const __m128 a = mul1(_mm_and_ps(x, mask), k);
    const __m128 r = _mm_rcp_ss(add1(a, ones));
    return mul1(mul1(x, kPlusOne), r);
}

// The end of a body: one 8-sample block when `block` is set, then the `tail`
// (fewer than 8) samples one at a time, then vzeroupper.
__attribute__((always_inline)) inline void finish8(float* input, float* output, bool block, unsigned int tail, __m256 k,
                                                   __m256 kPlusOne, __m256 ones, __m256 mask) {
    if (block) {
        const __m256 x = _mm256_loadu_ps(input);
        _mm256_storeu_ps(output, curve8(x, k, kPlusOne, ones, mask));
        input += 8;
        output += 8;
    }
    const __m128 ones1 = _mm256_castps256_ps128(ones);
    const __m128 mask1 = _mm256_castps256_ps128(mask);
    const __m128 k1 = _mm256_castps256_ps128(k);
    const __m128 kPlusOne1 = _mm256_castps256_ps128(kPlusOne);
    for (unsigned int i = 0; i < tail; ++i) {
        const __m128 x = _mm_load_ss(input + i);
        _mm_store_ss(output + i, curve1(x, k1, kPlusOne1, ones1, mask1));
    }
    _mm256_zeroupper();
}

}  // namespace

}  // namespace ZEKT

#endif
