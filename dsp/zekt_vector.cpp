// Which routine the vector path runs: built with the library's i686 flags, so
// that the query and the choice use neither SSE nor AVX themselves.
#include <cpuid.h>

#include "zekt_vector.h"

namespace ZEKT {

VectorRoutine gVectorRoutine = nullptr;

namespace {

// CPUID leaf 1, ECX: the system has enabled XSAVE (and with it XGETBV), and AVX.
const unsigned int kOsXsave = 1u << 27;
const unsigned int kAvx = 1u << 28;
// XCR0: the system saves the XMM (bit 1) and YMM (bit 2) state.
const unsigned int kXmmYmmState = (1u << 1) | (1u << 2);

unsigned int readXcr0() {
    unsigned int eax, edx;
    __asm__ __volatile__("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0u));
    (void)edx;
    return eax;
}

}  // namespace

bool processorHasAvx() {
    unsigned int eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    if ((ecx & (kOsXsave | kAvx)) != (kOsXsave | kAvx)) return false;
    return (readXcr0() & kXmmYmmState) == kXmmYmmState;
}

void chooseVectorRoutine() {
    if (__atomic_load_n(&gVectorRoutine, __ATOMIC_RELAXED) != nullptr) return;
    const VectorRoutine chosen = processorHasAvx() ? distortionAvx : ZEKT_DSP_Distortion_SIMD;
    __atomic_store_n(&gVectorRoutine, chosen, __ATOMIC_RELAXED);
}

}  // namespace ZEKT
