// The distortion curve as tests compute it: the scalar path's exact result and
// the vector path's bound around the curve.
#ifndef ZEKT_TESTS_CURVE_REFERENCE_H
#define ZEKT_TESTS_CURVE_REFERENCE_H

#include <math.h>

namespace curveref {

// Hardness for levels of 1.0 and above, and NaN.
const float kCeilingK = 19994.682f;

// k as the read call works it out, in extended precision.
inline long double hardness(float level) {
    if (level < 1.0f) {
        const long double l = level;
        return (2.0L * l) / (1.0L - l);
    }
    return kCeilingK;
}

// The scalar path's exact result: extended precision, one rounding at the store.
inline float scalarReference(float x, float level) {
    const long double k = hardness(level);
    const long double xl = x;
    return static_cast<float>((xl * (k + 1.0L)) / (k * fabsl(xl) + 1.0L));
}

// The vector path's bound around the exact curve for k rounded to single
// precision: the estimate's 1.5 x 2^-12 and a few single-precision roundings.
inline bool withinVectorBound(float got, float x, float level) {
    const long double k = static_cast<float>(hardness(level));
    const long double exact = (static_cast<long double>(x) * (k + 1.0L)) / (k * fabsl(x) + 1.0L);
    if (isnan(exact)) return isnan(got);
    // Two of the smallest subnormals cover rounding of subnormal results.
    const long double bound = fabsl(exact) * (1.5L / 4096.0L + 8.0L / 16777216.0L) + 2.9e-45L;
    return fabsl(static_cast<long double>(got) - exact) <= bound;
}

}  // namespace curveref

#endif
