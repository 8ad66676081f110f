#include "denormals.h"

#include <string.h>

namespace zekthost {

namespace {

const uint32_t kFlushToZero = 1u << 15;
const uint32_t kDenormalsAreZero = 1u << 6;

uint32_t readControl() {
    uint32_t csr;
    __asm__ __volatile__("stmxcsr %0" : "=m"(csr));
    return csr;
}

void writeControl(uint32_t csr) { __asm__ __volatile__("ldmxcsr %0" : : "m"(csr)); }

}  // namespace

uint32_t denormalControlBits() {
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("sse")) return 0;
    // DAZ exists where the MXCSR mask that fxsave reports has bit 6; a zero
    // mask means the default mask, which lacks it.
    alignas(16) unsigned char area[512] = {};
    __asm__ __volatile__("fxsave %0" : "=m"(area));
    uint32_t mask;
    memcpy(&mask, area + 28, sizeof mask);
    if (mask == 0) mask = 0xFFBF;
    return kFlushToZero | (mask & kDenormalsAreZero);
}

DenormalsOff::DenormalsOff(uint32_t bits) {
    if (bits == 0) return;
    mSaved = readControl();
    if ((mSaved & bits) == bits) return;
    writeControl(mSaved | bits);
    mChanged = true;
}

DenormalsOff::~DenormalsOff() {
    if (mChanged) writeControl(mSaved);
}

}  // namespace zekthost
