// The vector path: four lanes of SSE, unaligned loads and stores, the sign mask
// for |x| and the unrefined reciprocal estimate in place of the division.
// Every multiply and add is one inline-assembly instruction with its operands
// in a fixed order (the destination, which is the first source, holds the
// left-hand factor), in the groups of four and in the single-lane tail alike:
// when both operands are NaN the processor returns the first, so a NaN sample
// comes out as the same NaN wherever it falls, whatever the compiler would
// have swapped. This file and the AVX body are the library's only SSE code.
#include <xmmintrin.h>

#include "zekt/zekt_dsp.h"

namespace {

alignas(16) const unsigned int kOnes[4] = {0x3F800000u, 0x3F800000u, 0x3F800000u, 0x3F800000u};
alignas(16) const unsigned int kAbsMask[4] = {0x7FFFFFFFu, 0x7FFFFFFFu, 0x7FFFFFFFu, 0x7FFFFFFFu};

// a * b and a + b, a the first source: packed and in the low lane.
__attribute__((always_inline)) inline __m128 mul4(__m128 a, __m128 b) {
    __asm__("mulps %1, %0" : "+x"(a) : "x"(b));
    return a;
}

__attribute__((always_inline)) inline __m128 add4(__m128 a, __m128 b) {
    __asm__("addps %1, %0" : "+x"(a) : "x"(b));
    return a;
}

__attribute__((always_inline)) inline __m128 mul1(__m128 a, __m128 b) {
    __asm__("mulss %1, %0" : "+x"(a) : "x"(b));
    return a;
}

__attribute__((always_inline)) inline __m128 add1(__m128 a, __m128 b) {
    __asm__("addss %1, %0" : "+x"(a) : "x"(b));
    return a;
}

// y = (x (k + 1)) rcp(|x| k + 1), four lanes.
__attribute__((always_inline)) inline __m128 curve4(__m128 x, __m128 k, __m128 kPlusOne, __m128 ones, __m128 mask) {
    const __m128 a = mul4(_mm_and_ps(x, mask), k);
    const __m128 r = _mm_rcp_ps(add4(a, ones));
    return mul4(mul4(x, kPlusOne), r);
}

// The same in the low lane.
__attribute__((always_inline)) inline __m128 curve1(__m128 x, __m128 k, __m128 kPlusOne, __m128 ones, __m128 mask) {
    const __m128 a = mul1(_mm_and_ps(x, mask), k);
    const __m128 r = _mm_rcp_ss(add1(a, ones));
    return mul1(mul1(x, kPlusOne), r);
}

}  // namespace

extern "C" void ZEKT_DSP_Distortion_SIMD(float* input, float* output, unsigned int frameCount, int inputChannels,
                                         int /*outputChannels*/, float k) {
    const unsigned int n = frameCount * static_cast<unsigned int>(inputChannels);
    const __m128 ones = _mm_load_ps(reinterpret_cast<const float*>(kOnes));
    const __m128 mask = _mm_load_ps(reinterpret_cast<const float*>(kAbsMask));
    const __m128 kv = _mm_set1_ps(k);
    const __m128 kPlusOne = add4(kv, ones);

    unsigned int blocks = n / 8;
    while (blocks--) {
        const __m128 x0 = _mm_loadu_ps(input);
        _mm_storeu_ps(output, curve4(x0, kv, kPlusOne, ones, mask));
        const __m128 x1 = _mm_loadu_ps(input + 4);
        _mm_storeu_ps(output + 4, curve4(x1, kv, kPlusOne, ones, mask));
        input += 8;
        output += 8;
    }
    for (unsigned int i = 0; i < n % 8; ++i) {
        const __m128 x = _mm_load_ss(input + i);
        _mm_store_ss(output + i, curve1(x, kv, kPlusOne, ones, mask));
    }
}

extern "C" void _ZEKT_DSP_Distortion_SIMD(float* input, float* output, unsigned int frameCount, int inputChannels,
                                          int outputChannels, float k)
    __attribute__((alias("ZEKT_DSP_Distortion_SIMD")));
