// Processor query: does CPUID leaf 1 report SSE?
#include <cpuid.h>

#include "zekt/zekt_dsp.h"

extern "C" int ZEKT_OS_SupportsSSE() {
    unsigned int eax, ebx, ecx, edx;
    __cpuid(1, eax, ebx, ecx, edx);
    (void)eax;
    (void)ebx;
    (void)ecx;
    return (edx >> 25) & 1u;
}

extern "C" int _ZEKT_OS_SupportsSSE() __attribute__((alias("ZEKT_OS_SupportsSSE"), nothrow));
