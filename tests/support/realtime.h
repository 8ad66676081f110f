// What the real-time tests share: the SSE control register of the calling
// thread (the flush-to-zero and denormals-are-zero bits, the rounding mode),
// and the probe that counts allocations, locks and system calls, seen to work
// before a test trusts its zero counts.
#ifndef ZEKT_TESTS_SUPPORT_REALTIME_H
#define ZEKT_TESTS_SUPPORT_REALTIME_H

#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include "validate/rt_probe.h"

namespace realtimetest {

/// MXCSR of the calling thread.
inline unsigned readCsr() {
    unsigned csr;
    __asm__ __volatile__("stmxcsr %0" : "=m"(csr));
    return csr;
}

/// Sets MXCSR of the calling thread.
inline void writeCsr(unsigned csr) { __asm__ __volatile__("ldmxcsr %0" : : "m"(csr)); }

/// The probe set up and seen counting this thread's own allocations (a
/// strdup and its free), or why not. For the tests linked with the probe.
inline ::testing::AssertionResult probeReady() {
    const char* missing = nullptr;
    if (zekt_probe_setup(&missing) != 1) return ::testing::AssertionFailure() << "the probe cannot see " << missing;
    ZektProbeCounts self;
    zekt_probe_arm();
    free(strdup("probe"));
    zekt_probe_disarm(&self);
    if (self.allocations < 2u) return ::testing::AssertionFailure() << "the probe is blind";
    return ::testing::AssertionSuccess();
}

}  // namespace realtimetest

#endif
