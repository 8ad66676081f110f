// The vector path's AVX body: the arithmetic of the SSE routine on 8 lanes at
// a time, then the same single-lane tail. Every multiply and add is one
// inline-assembly instruction with its operands in a fixed order (the first
// source is the left-hand factor), so that no rebuild can swap them: when both
// operands are NaN the processor returns the first, and the SSE routine's
// results are the yardstick bit for bit. This file alone is compiled for AVX.
#include <immintrin.h>

#include "zekt_vector.h"

namespace ZEKT {

namespace {

alignas(32) const unsigned int kOnes8[8] = {0x3F800000u, 0x3F800000u, 0x3F800000u, 0x3F800000u,
                                            0x3F800000u, 0x3F800000u, 0x3F800000u, 0x3F800000u};
alignas(32) const unsigned int kAbsMask8[8] = {0x7FFFFFFFu, 0x7FFFFFFFu, 0x7FFFFFFFu, 0x7FFFFFFFu,
                                               0x7FFFFFFFu, 0x7FFFFFFFu, 0x7FFFFFFFu, 0x7FFFFFFFu};

// a * b and a + b, a the first source.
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

}  // namespace

void distortionAvx(float* input, float* output, unsigned int frameCount, int inputChannels, int /*outputChannels*/,
                   float k) {
    const unsigned int n = frameCount * static_cast<unsigned int>(inputChannels);
    const __m256 ones = _mm256_load_ps(reinterpret_cast<const float*>(kOnes8));
    const __m256 mask = _mm256_load_ps(reinterpret_cast<const float*>(kAbsMask8));
    const __m256 kv = _mm256_set1_ps(k);
    const __m256 kPlusOne = add8(kv, ones);

    // The 8-sample blocks two at a time (two independent groups keep both
    // multipliers busy), then the odd one.
    unsigned int blocks = n / 8;
    for (; blocks >= 2; blocks -= 2) {
        const __m256 x0 = _mm256_loadu_ps(input);
        const __m256 x1 = _mm256_loadu_ps(input + 8);
        _mm256_storeu_ps(output, curve8(x0, kv, kPlusOne, ones, mask));
        _mm256_storeu_ps(output + 8, curve8(x1, kv, kPlusOne, ones, mask));
        input += 16;
        output += 16;
    }
    if (blocks) {
        const __m256 x = _mm256_loadu_ps(input);
        _mm256_storeu_ps(output, curve8(x, kv, kPlusOne, ones, mask));
        input += 8;
        output += 8;
    }
    const __m128 ones1 = _mm256_castps256_ps128(ones);
    const __m128 mask1 = _mm256_castps256_ps128(mask);
    const __m128 k1 = _mm256_castps256_ps128(kv);
    const __m128 kPlusOne1 = _mm256_castps256_ps128(kPlusOne);
    for (unsigned int i = 0; i < n % 8; ++i) {
        const __m128 x = _mm_load_ss(input + i);
        _mm_store_ss(output + i, curve1(x, k1, kPlusOne1, ones1, mask1));
    }
    _mm256_zeroupper();
}

}  // namespace ZEKT
