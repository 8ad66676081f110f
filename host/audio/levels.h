// Peak and RMS of the audio a command has seen.
#ifndef ZEKT_HOST_LEVELS_H
#define ZEKT_HOST_LEVELS_H

#include <stddef.h>

namespace zekthost {

/// Running peak and mean square of samples. A NaN sample makes the peak NaN
/// for good. Uses SSE2 where the processor has it, x87 elsewhere; the sums
/// are in double precision either way.
struct Levels {
    double peak = 0.0;
    double sumSquares = 0.0;
    unsigned long long samples = 0;

    void add(const float* x, size_t n);
    double rms() const;
};

}  // namespace zekthost

#endif
