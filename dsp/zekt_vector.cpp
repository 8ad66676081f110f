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
// CPUID leaf 7, subleaf 0, EBX: AVX-512 Foundation.
const unsigned int kAvx512F = 1u << 16;
// XCR0: and the opmask (bit 5), the upper halves of zmm0-15 (bit 6) and zmm16-31 (bit 7).
const unsigned int kZmmState = kXmmYmmState | (1u << 5) | (1u << 6) | (1u << 7);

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

bool processorHasAvx512() {
    if (!processorHasAvx()) return false;
    unsigned int eax, ebx, ecx, edx;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    if ((ebx & kAvx512F) == 0) return false;
    return (readXcr0() & kZmmState) == kZmmState;
}

void chooseVectorRoutine() {
    if (__atomic_load_n(&gVectorRoutine, __ATOMIC_RELAXED) != nullptr) return;
    const VectorRoutine chosen = processorHasAvx512() ? distortionAvx512
                                 : processorHasAvx()  ? distortionAvx
                                                      : ZEKT_DSP_Distortion_SIMD;
    __atomic_store_n(&gVectorRoutine, chosen, __ATOMIC_RELAXED);
}

}  // namespace ZEKT
