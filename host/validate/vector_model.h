// The vector path's arithmetic as the unit's vector routine is defined to do
// it, step by step with the processor's own SSE instructions, so that the
// validator can judge the routine's output bit for bit on any processor (the
// reciprocal estimate's bits differ between processor models). Also access
// to the SSE control register. Call only when the processor reports SSE.
#ifndef ZEKT_HOST_VECTOR_MODEL_H
#define ZEKT_HOST_VECTOR_MODEL_H

namespace zekthost {

/// n samples through y = (x (k + 1)) rcp(|x| k + 1) in single precision:
/// n div 8 blocks of two four-lane groups, then n mod 8 single lanes.
void vectorModel(const float* input, float* output, unsigned int n, float k);

/// The SSE control and status register.
unsigned int readMxcsr();
void writeMxcsr(unsigned int value);

/// Flush-to-zero and denormals-are-zero bits of the register.
enum : unsigned int { kMxcsrFtzDaz = (1u << 15) | (1u << 6) };

}  // namespace zekthost

#endif
