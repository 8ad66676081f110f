// The vector path inside the library: the AVX and 16-lane (AVX-512F) bodies of
// the vector routine, the processor queries that admit them and the routine
// chosen once per process. None of them is exported.
#ifndef ZEKT_DSP_VECTOR_H
#define ZEKT_DSP_VECTOR_H

#include "zekt/zekt_dsp.h"

namespace ZEKT {

/// The vector routine's arithmetic on 8 lanes of AVX: the same operations in
/// the same operand order as ZEKT_DSP_Distortion_SIMD, so the same output bits
/// wherever the 8-lane estimate equals the 4-lane one. Call only when
/// processorHasAvx() said so. Runs on the caller's (audio) thread.
void distortionAvx(float* input, float* output, unsigned int frameCount, int inputChannels, int outputChannels,
                   float k);

/// The same arithmetic on 16 lanes of AVX-512F (zmm registers), the estimate
/// taken as two 8-lane vrcpps on the halves, then the AVX body's 8-lane block
/// and single-lane tail: the SSE routine's output bits wherever the 8-lane
/// estimate equals the 4-lane one. Call only when processorHasAvx512() said so.
/// Runs on the caller's (audio) thread.
void distortionAvx512(float* input, float* output, unsigned int frameCount, int inputChannels, int outputChannels,
                      float k);

/// True when CPUID reports AVX and OSXSAVE and XGETBV shows that the system
/// saves the XMM and YMM registers. Uses neither SSE nor AVX itself.
bool processorHasAvx();

/// True when processorHasAvx() holds, CPUID leaf 7 reports AVX-512F and XGETBV
/// shows that the system also saves the opmask and all 32 zmm registers in
/// full. Uses neither SSE nor AVX itself.
bool processorHasAvx512();

typedef void (*VectorRoutine)(float* input, float* output, unsigned int frameCount, int inputChannels,
                              int outputChannels, float k);

/// The routine the vector path runs in this process; null until chosen.
extern VectorRoutine gVectorRoutine;

/// Picks the vector path's routine once per process: the 16-lane body where the
/// processor and the system allow it, else the AVX body where they allow that,
/// else the SSE routine. Called by create
/// (the host's set-up thread); a plain CPUID and XGETBV, no system call.
void chooseVectorRoutine();

/// The chosen routine, or the SSE routine if none was chosen yet. Real-time
/// safe: one load, no SSE.
inline VectorRoutine vectorRoutine() {
    const VectorRoutine chosen = __atomic_load_n(&gVectorRoutine, __ATOMIC_RELAXED);
    return chosen ? chosen : ZEKT_DSP_Distortion_SIMD;
}

}  // namespace ZEKT

#endif
