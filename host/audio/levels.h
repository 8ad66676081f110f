// Peak and RMS of the audio a command has seen.
#ifndef ZEKT_HOST_LEVELS_H
#define ZEKT_HOST_LEVELS_H

#include <stddef.h>

namespace zekthost {

/// Running peak and mean square of the finite samples, and counts of the
/// NaN and infinite ones, which the levels leave out. Uses AVX-512, else AVX
/// with FMA, else SSE2 (which every processor that runs the host has), as far
/// as the processor has them, else a plain loop; the squares and their sums
/// are in double precision on each.
struct Levels {
    /// The passes add can take, narrowest first.
    enum class Pass { Plain, Sse2, Avx, Avx512 };

    double peak = 0.0;
    double sumSquares = 0.0;
    unsigned long long samples = 0;     // every sample added, finite or not
    unsigned long long nans = 0;        // NaN samples
    unsigned long long infinities = 0;  // +inf and -inf samples

    void add(const float* x, size_t n) { add(x, n, widestPass()); }
    /// With a given pass, no wider than widestPass() (for tests).
    void add(const float* x, size_t n, Pass pass);
    /// The widest pass this processor runs.
    static Pass widestPass();
    /// Root mean square of the finite samples; 0 when there are none.
    double rms() const;
    unsigned long long nonFinite() const { return nans + infinities; }
};

}  // namespace zekthost

#endif
