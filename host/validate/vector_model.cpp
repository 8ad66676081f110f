// Built with -msse; every floating-point step here is an explicit intrinsic.
#include "validate/vector_model.h"

#include <xmmintrin.h>

namespace zekthost {

namespace {

// Clears only the sign bit, so ANDing gives |x|; the 16-byte alignment is required by the aligned
// load in signMask().
alignas(16) const unsigned int kSignMask[4] = {0x7FFFFFFFu, 0x7FFFFFFFu, 0x7FFFFFFFu, 0x7FFFFFFFu};

__m128 signMask() { return _mm_load_ps(reinterpret_cast<const float*>(kSignMask)); }

}  // namespace

void vectorModel(const float* input, float* output, unsigned int n, float k) {
    const __m128 ones = _mm_set1_ps(1.0f);
    const __m128 kv = _mm_set1_ps(k);
    const __m128 kPlusOne = _mm_add_ps(kv, ones);
    const __m128 mask = signMask();
    // With n = 13 this is 8, so the last five samples go singly although four would fill a group.
    const unsigned int grouped = n / 8 * 8;
    for (unsigned int i = 0; i < grouped; i += 4) {
        const __m128 x = _mm_loadu_ps(input + i);
        const __m128 b = _mm_add_ps(_mm_mul_ps(_mm_and_ps(x, mask), kv), ones);
        // Keep the estimate and this multiplication order: a true division or regrouping would
        // round to different bits.
        _mm_storeu_ps(output + i, _mm_mul_ps(_mm_mul_ps(x, kPlusOne), _mm_rcp_ps(b)));
    }
    for (unsigned int i = grouped; i < n; ++i) {
        const __m128 x = _mm_load_ss(input + i);
        const __m128 b = _mm_add_ss(_mm_mul_ss(_mm_and_ps(x, mask), kv), ones);
        _mm_store_ss(output + i, _mm_mul_ss(_mm_mul_ss(x, kPlusOne), _mm_rcp_ss(b)));
    }
}

unsigned int readMxcsr() { return _mm_getcsr(); }

// Replaces the whole register of the calling thread, so start from readMxcsr() to keep other bits.
void writeMxcsr(unsigned int value) { _mm_setcsr(value); }

}  // namespace zekthost
