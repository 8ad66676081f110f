// The curve as a plain C++ loop with a true division, the yardstick the unit's
// two paths are measured against. The same source is compiled three times, in
// translation units of their own: with -O3 for the build's target, with
// -O3 -march=native for the machine that builds the bench (its widest vector
// unit), and with -O3 -mavx2 -mfma (8 lanes, no AVX-512).
#ifndef ZEKT_BENCH_CURVE_LOOP_H
#define ZEKT_BENCH_CURVE_LOOP_H

namespace zektbench {

/// y = (k + 1) x / (k |x| + 1) for n samples; compiled with -O3.
void curveLoopO3(const float* input, float* output, unsigned int n, float k);
/// The same loop, compiled with -O3 -march=native.
void curveLoopNative(const float* input, float* output, unsigned int n, float k);
/// The same loop, compiled with -O3 -mavx2 -mfma; only where the processor has both.
void curveLoopAvx2(const float* input, float* output, unsigned int n, float k);

}  // namespace zektbench

#endif
