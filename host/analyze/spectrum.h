// Measurements of a unit's response to one sine at an exact FFT bin: the
// fundamental, DC, every harmonic up to Nyquist and everything else, which
// for a memoryless curve is aliasing (the images of harmonics above Nyquist
// folded back) plus the noise floor. Transforms by FFTW.
#ifndef ZEKT_HOST_ANALYZE_SPECTRUM_H
#define ZEKT_HOST_ANALYZE_SPECTRUM_H

#include <stddef.h>

#include <vector>

namespace zekthost {

/// What one tone gives. Levels are linear; "power" is mean-square power.
struct ToneSpectrum {
    size_t size = 0;                 ///< FFT length (frames analysed)
    size_t bin = 0;                  ///< the fundamental's bin
    double fundamental = 0;          ///< peak amplitude of the fundamental
    double dc = 0;                   ///< mean of the signal
    std::vector<double> harmonics;   ///< peak amplitude of harmonic h at [h], h = 1 .. Nyquist (index 0 unused)
    double harmonicPowerInBand = 0;  ///< harmonics 2 and up whose bin is at or below `bandBin`
    double residualInBand = 0;       ///< every bin 1..bandBin but the fundamental's (THD+N's numerator)
    double aliasPower = 0;           ///< every bin 1..Nyquist that is not a harmonic
    double aliasPowerInBand = 0;     ///< the same up to `bandBin` (what is heard of it)
    std::vector<double> binPower;    ///< power of each bin 0..Nyquist, for plots

    /// THD: harmonic power in band over the fundamental's, as a ratio of amplitudes.
    double thd() const;
    double thdPlusNoise() const;
    /// Aliased power relative to the fundamental's: all of it, and what lies
    /// up to `bandBin`.
    double aliasRatio() const;
    double aliasRatioInBand() const;
};

/// A sine's bin for an FFT of `size` frames at `rate`: the bin nearest
/// `frequency` (at least 1, below Nyquist) that shares no factor with
/// `size`, so that no folded component of a periodic distortion lands on a
/// harmonic's bin.
size_t toneBin(double frequency, double rate, size_t size);

/// Analyses `size` samples of one channel holding a whole number of the
/// fundamental's periods (it lies on bin `bin`). `bandBin` bounds THD and
/// THD+N. Not real-time: plans and allocates.
ToneSpectrum analyzeTone(const float* samples, size_t size, size_t bin, size_t bandBin);

/// The magnitude of each bin 0 .. size / 2 of the transform of `size`
/// samples (unscaled: an impulse of height a gives a at every bin through a
/// gain of 1). Not real-time: plans and allocates.
std::vector<double> magnitudes(const float* samples, size_t size);

/// Power ratio in dB; -inf for 0.
double powerDb(double ratio);
/// Amplitude ratio in dB.
double amplitudeDb(double ratio);

}  // namespace zekthost

#endif
