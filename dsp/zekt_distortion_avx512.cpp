// The vector path's 16-lane body: the arithmetic of the SSE routine on zmm
// registers, 16 lanes at a time, then the AVX body's 8-lane block and its
// single-lane tail (zekt_vector_avx.h). The and, the multiplies and the add are IEEE operations
// (or bitwise) and give the same bits at any width; the estimate has no
// 16-lane form with rcpps's bits, so it is taken as two vrcpps on the ymm
// halves. Every multiply and add is one inline-assembly instruction with its
// operands in a fixed order (the first source is the left-hand factor), as in
// the SSE routine: when both operands are NaN the processor returns the first.
// This file alone is compiled for AVX-512F; it uses nothing beyond AVX-512F
// and AVX (the and is vpandd: vandps on zmm needs AVX-512DQ).
#include <immintrin.h>

#include "zekt_vector.h"
#include "zekt_vector_avx.h"

namespace ZEKT {

namespace {

alignas(64) const unsigned int kOnes16[16] = {
    0x3F800000u, 0x3F800000u, 0x3F800000u, 0x3F800000u, 0x3F800000u, 0x3F800000u, 0x3F800000u, 0x3F800000u,
    0x3F800000u, 0x3F800000u, 0x3F800000u, 0x3F800000u, 0x3F800000u, 0x3F800000u, 0x3F800000u, 0x3F800000u};
alignas(64) const unsigned int kAbsMask16[16] = {
    0x7FFFFFFFu, 0x7FFFFFFFu, 0x7FFFFFFFu, 0x7FFFFFFFu, 0x7FFFFFFFu, 0x7FFFFFFFu, 0x7FFFFFFFu, 0x7FFFFFFFu,
    0x7FFFFFFFu, 0x7FFFFFFFu, 0x7FFFFFFFu, 0x7FFFFFFFu, 0x7FFFFFFFu, 0x7FFFFFFFu, 0x7FFFFFFFu, 0x7FFFFFFFu};

// a * b and a + b, a the first source, on 16 lanes.
__attribute__((always_inline)) inline __m512 mul16(__m512 a, __m512 b) {
    __m512 r;
    __asm__("vmulps %2, %1, %0" : "=v"(r) : "v"(a), "v"(b));
    return r;
}

__attribute__((always_inline)) inline __m512 add16(__m512 a, __m512 b) {
    __m512 r;
    __asm__("vaddps %2, %1, %0" : "=v"(r) : "v"(a), "v"(b));
    return r;
}

// rcpps's estimate of 16 lanes: vrcpps on each ymm half, the high half taken
// out and put back (the VEX vrcpps reaches only the first 16 registers: "x").
__attribute__((always_inline)) inline __m512 estimate16(__m512 b) {
    __m512 r;
    __m256 high;
    __asm__(
        "vextractf64x4 $1, %g2, %t1\n\t"
        "vrcpps %t2, %t0\n\t"
        "vrcpps %t1, %t1\n\t"
        "vinsertf64x4 $1, %t1, %g0, %g0"
        : "=&x"(r), "=&x"(high)
        : "x"(b));
    return r;
}

// y = (x (k + 1)) rcp(|x| k + 1), 16 lanes.
__attribute__((always_inline)) inline __m512 curve16(__m512 x, __m512 k, __m512 kPlusOne, __m512 ones, __m512 mask) {
    const __m512 absX = _mm512_castsi512_ps(_mm512_and_si512(_mm512_castps_si512(x), _mm512_castps_si512(mask)));
    const __m512 a = mul16(absX, k);
    const __m512 r = estimate16(add16(a, ones));
    return mul16(mul16(x, kPlusOne), r);
}

}  // namespace

void distortionAvx512(float* input, float* output, unsigned int frameCount, int inputChannels, int /*outputChannels*/,
                      float k) {
    const unsigned int n = frameCount * static_cast<unsigned int>(inputChannels);
    const __m512 ones = _mm512_load_ps(reinterpret_cast<const float*>(kOnes16));
    const __m512 mask = _mm512_load_ps(reinterpret_cast<const float*>(kAbsMask16));
    const __m512 kv = _mm512_set1_ps(k);
    const __m512 kPlusOne = add16(kv, ones);

    // 16-sample groups two at a time (two independent chains), then the odd one.
    unsigned int groups = n / 16;
    for (; groups >= 2; groups -= 2) {
        const __m512 x0 = _mm512_loadu_ps(input);
        const __m512 x1 = _mm512_loadu_ps(input + 16);
        _mm512_storeu_ps(output, curve16(x0, kv, kPlusOne, ones, mask));
        _mm512_storeu_ps(output + 16, curve16(x1, kv, kPlusOne, ones, mask));
        input += 32;
        output += 32;
    }
    if (groups) {
        const __m512 x = _mm512_loadu_ps(input);
        _mm512_storeu_ps(output, curve16(x, kv, kPlusOne, ones, mask));
        input += 16;
        output += 16;
    }
    // The 8-lane block and the tail take their own copies of the constants.
    const __m256 ones8 = _mm256_load_ps(reinterpret_cast<const float*>(kOnes16));
    const __m256 mask8 = _mm256_load_ps(reinterpret_cast<const float*>(kAbsMask16));
    const __m256 k8 = _mm256_set1_ps(k);
    const __m256 kPlusOne8 = add8(k8, ones8);
    finish8(input, output, (n & 8u) != 0, n % 8, k8, kPlusOne8, ones8, mask8);
}

}  // namespace ZEKT
