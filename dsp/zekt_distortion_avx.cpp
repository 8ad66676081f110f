// The vector path's AVX body: the arithmetic of the SSE routine on 8 lanes at
// a time, then the same single-lane tail (zekt_vector_avx.h, shared with the
// 16-lane body); the SSE routine's results are the yardstick bit for bit.
// This file alone is compiled for AVX.
#include <immintrin.h>

#include "zekt_vector.h"
#include "zekt_vector_avx.h"

namespace ZEKT {

namespace {

alignas(32) const unsigned int kOnes8[8] = {0x3F800000u, 0x3F800000u, 0x3F800000u, 0x3F800000u,
                                            0x3F800000u, 0x3F800000u, 0x3F800000u, 0x3F800000u};
alignas(32) const unsigned int kAbsMask8[8] = {0x7FFFFFFFu, 0x7FFFFFFFu, 0x7FFFFFFFu, 0x7FFFFFFFu,
                                               0x7FFFFFFFu, 0x7FFFFFFFu, 0x7FFFFFFFu, 0x7FFFFFFFu};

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
    finish8(input, output, blocks != 0, n % 8, kv, kPlusOne, ones, mask);
}

}  // namespace ZEKT
