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

// GCC finds the query cannot throw and asks the alias to say so as well;
// clang takes such an attribute for an exception specification the
// declaration lacks. The alias names the same code either way.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-attributes"
#endif
extern "C" int _ZEKT_OS_SupportsSSE() __attribute__((alias("ZEKT_OS_SupportsSSE")));
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
