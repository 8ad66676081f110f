// Denormal numbers off for a stretch of real-time work: flush-to-zero (tiny
// results become 0) and denormals-are-zero (tiny operands read as 0) in the
// SSE control register, where the processor has them. A filter's history
// decaying towards silence passes through denormals, which some processors
// handle dozens of times slower than other numbers; with both modes on they
// cost nothing. The x87 has no such modes and is left as it is.
#ifndef ZEKT_HOST_DENORMALS_H
#define ZEKT_HOST_DENORMALS_H

#include <stdint.h>

namespace zekthost {

/// The control-register bits that turn denormals off on this processor:
/// flush-to-zero, and denormals-are-zero where the processor has it; 0
/// without SSE. Not real-time the first time (it asks the processor); call it
/// once outside the audio thread and keep the result.
uint32_t denormalControlBits();

/// Real-time safe: sets `bits` (from denormalControlBits) in the calling
/// thread's SSE control register while alive and puts the caller's value
/// back when it goes. Nothing at all when `bits` is 0 or already set.
class DenormalsOff {
public:
    explicit DenormalsOff(uint32_t bits);
    ~DenormalsOff();
    DenormalsOff(const DenormalsOff&) = delete;
    DenormalsOff& operator=(const DenormalsOff&) = delete;

private:
    uint32_t mSaved = 0;
    bool mChanged = false;
};

}  // namespace zekthost

#endif
