// One plain loop of the exact curve. CMake builds this file three times, naming the
// function through CURVE_LOOP_NAME and giving each copy its own flags.
#include <cmath>

#include "curve_loop.h"

#ifndef CURVE_LOOP_NAME
#error "CURVE_LOOP_NAME names the function this copy defines"
#endif

namespace zektbench {

void CURVE_LOOP_NAME(const float* input, float* output, unsigned int n, float k) {
    const float kPlusOne = k + 1.0f;
    for (unsigned int i = 0; i < n; ++i) {
        const float x = input[i];
        output[i] = (kPlusOne * x) / (k * std::fabs(x) + 1.0f);
    }
}

}  // namespace zektbench
