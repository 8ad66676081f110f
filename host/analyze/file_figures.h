// The figures of a sound file's samples that analyze --input reports for
// each side of the chain, channel by channel: peak, RMS, crest factor and DC
// of the finite samples, and the power spectrum (Welch's average of
// Hann-windowed periodograms, half overlapping, by FFTW) with its octave
// bands. Both take the file a block at a time, however long it is.
#ifndef ZEKT_HOST_ANALYZE_FILE_FIGURES_H
#define ZEKT_HOST_ANALYZE_FILE_FIGURES_H

#include <stddef.h>

#include <vector>

namespace zekthost {

/// Peak, RMS, crest factor and DC of one channel's finite samples.
struct SignalFigures {
    double peak = 0, sum = 0, sumSquares = 0;
    unsigned long long count = 0;  ///< finite samples
    unsigned long long nonFinite = 0;

    void add(float x);
    double rms() const;
    double mean() const;
    /// Peak over RMS in dB; 0 when the channel is silent.
    double crestDb() const;
};

/// The power spectra of every channel of interleaved audio, averaged over
/// segments of `size` frames (a power of two) that overlap by half, each
/// with a Hann window. A bin's power is in mean-square units, one-sided, so
/// the bins of a channel sum to its mean square (as the window weighs it).
/// Audio shorter than one segment is taken as one segment of its length,
/// padded with zeros. NaN and infinite samples count as 0.
class WelchSpectrum {
public:
    WelchSpectrum(int channels, size_t size);
    ~WelchSpectrum();
    WelchSpectrum(const WelchSpectrum&) = delete;
    WelchSpectrum& operator=(const WelchSpectrum&) = delete;

    void add(const float* interleaved, size_t frames);
    /// After the last add: each channel's power per bin, 0 to size / 2.
    std::vector<std::vector<double>> finish();
    size_t size() const { return mSize; }

private:
    void segment(size_t length);

    int mChannels;
    size_t mSize;
    std::vector<float> mHeld;  // up to mSize interleaved frames
    size_t mFrames = 0;        // frames held
    size_t mSegments = 0;
    std::vector<std::vector<double>> mPower;
    std::vector<double> mWindow;  // Hann, over a whole segment
    double* mIn;
    void* mOut;
    void* mPlan;
};

/// The octave bands' centres, 31.5 Hz to 16 kHz, whose lower edge lies below
/// Nyquist at `rate`.
std::vector<double> octaveCentres(double rate);
/// The power of the bins from centre / sqrt(2) up to centre * sqrt(2) (a bin
/// in the band by its own frequency) of a spectrum of WelchSpectrum's.
double bandPower(const std::vector<double>& spectrum, size_t size, double rate, double centre);

}  // namespace zekthost

#endif
