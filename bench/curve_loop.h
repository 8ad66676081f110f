// The curve as a plain C++ loop with a true division, the yardstick the unit's
// two paths are measured against. The same source is compiled twice, in
// translation units of their own: once with -O3 for the build's target, and
// once with -O3 -march=native for the machine that runs the bench.
#ifndef ZEKT_BENCH_CURVE_LOOP_H
#define ZEKT_BENCH_CURVE_LOOP_H

namespace zektbench {

/// y = (k + 1) x / (k |x| + 1) for n samples; compiled with -O3.
void curveLoopO3(const float* input, float* output, unsigned int n, float k);
/// The same loop, compiled with -O3 -march=native.
void curveLoopNative(const float* input, float* output, unsigned int n, float k);

}  // namespace zektbench

#endif
