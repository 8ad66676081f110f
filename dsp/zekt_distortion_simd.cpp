// The vector path: four lanes of SSE, unaligned loads and stores, the sign mask
// for |x| and the unrefined reciprocal estimate in place of the division.
// This is the only file of the library compiled for SSE.
#include <xmmintrin.h>

#include "zekt/zekt_dsp.h"

namespace {

alignas(16) const unsigned int kOnes[4] = {0x3F800000u, 0x3F800000u, 0x3F800000u, 0x3F800000u};
alignas(16) const unsigned int kAbsMask[4] = {0x7FFFFFFFu, 0x7FFFFFFFu, 0x7FFFFFFFu, 0x7FFFFFFFu};

inline __m128 curve4(__m128 x, __m128 k, __m128 kPlusOne, __m128 ones, __m128 mask) {
    const __m128 a = _mm_mul_ps(_mm_and_ps(x, mask), k);
    const __m128 r = _mm_rcp_ps(_mm_add_ps(a, ones));
    return _mm_mul_ps(_mm_mul_ps(x, kPlusOne), r);
}

inline __m128 curve1(__m128 x, __m128 k, __m128 kPlusOne, __m128 ones, __m128 mask) {
    const __m128 a = _mm_mul_ss(_mm_and_ps(x, mask), k);
    const __m128 r = _mm_rcp_ss(_mm_add_ss(a, ones));
    return _mm_mul_ss(_mm_mul_ss(x, kPlusOne), r);
}

}  // namespace

extern "C" void ZEKT_DSP_Distortion_SIMD(float* input, float* output, unsigned int frameCount,
                                         int inputChannels, int /*outputChannels*/, float k) {
    const unsigned int n = frameCount * static_cast<unsigned int>(inputChannels);
    const __m128 ones = _mm_load_ps(reinterpret_cast<const float*>(kOnes));
    const __m128 mask = _mm_load_ps(reinterpret_cast<const float*>(kAbsMask));
    const __m128 kv = _mm_set1_ps(k);
    const __m128 kPlusOne = _mm_add_ps(kv, ones);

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

extern "C" void _ZEKT_DSP_Distortion_SIMD(float* input, float* output, unsigned int frameCount,
                                          int inputChannels, int outputChannels, float k)
    __attribute__((alias("ZEKT_DSP_Distortion_SIMD")));
