/*
 * Reduces a sound file's samples to level figures and power spectra without holding the whole
 * file. SignalFigures keeps running sums that its other methods turn into figures on request.
 * WelchSpectrum gathers frames in mHeld until a segment is full, segment adds that segment's power
 * to mPower, and finish averages the total. bandPower then sums the bins of such a spectrum over
 * one octave.
 */
#include "analyze/file_figures.h"

#include <math.h>
#include <string.h>

#include <fftw3.h>

namespace zekthost {

namespace {

// A periodic Hann window of `length` points.
std::vector<double> hann(size_t length) {
    std::vector<double> w(length, 1.0);
    // A single point keeps weight 1: the formula would give 0, and segment would then divide by a
    // zero sum of squares.
    if (length > 1)
        for (size_t i = 0; i < length; ++i)
            w[i] = 0.5 - 0.5 * cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(length));
    return w;
}

}  // namespace

void SignalFigures::add(float x) {
    // One NaN would stay in the sums for good, so it is counted apart.
    if (!isfinite(x)) {
        ++nonFinite;
        return;
    }
    const double v = x;
    if (fabs(v) > peak) peak = fabs(v);
    sum += v;
    sumSquares += v * v;
    ++count;
}

double SignalFigures::rms() const { return count ? sqrt(sumSquares / static_cast<double>(count)) : 0.0; }

double SignalFigures::mean() const { return count ? sum / static_cast<double>(count) : 0.0; }

double SignalFigures::crestDb() const {
    const double r = rms();
    // A sine of peak 1 has an RMS of 0.7071, which gives 3.01 dB.
    return r > 0 ? 20.0 * log10(peak / r) : 0.0;
}

WelchSpectrum::WelchSpectrum(int channels, size_t size)
    : mChannels(channels),
      mSize(size),
      mHeld(size * static_cast<size_t>(channels)),
      mPower(static_cast<size_t>(channels), std::vector<double>(size / 2 + 1, 0.0)),
      mWindow(hann(size)) {
    mIn = static_cast<double*>(fftw_malloc(sizeof(double) * size));
    fftw_complex* out = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * (size / 2 + 1)));
    mOut = out;
    mPlan = fftw_plan_dft_r2c_1d(static_cast<int>(size), mIn, out, FFTW_ESTIMATE);
}

WelchSpectrum::~WelchSpectrum() {
    fftw_destroy_plan(static_cast<fftw_plan>(mPlan));
    fftw_free(mIn);
    fftw_free(mOut);
}

void WelchSpectrum::add(const float* interleaved, size_t frames) {
    const size_t C = static_cast<size_t>(mChannels);
    while (frames > 0) {
        const size_t n = frames < mSize - mFrames ? frames : mSize - mFrames;
        memcpy(mHeld.data() + mFrames * C, interleaved, n * C * sizeof(float));
        mFrames += n;
        interleaved += n * C;
        frames -= n;
        if (mFrames == mSize) {
            segment(mSize);
            // The second half starts the next segment.
            memmove(mHeld.data(), mHeld.data() + (mSize / 2) * C, (mSize / 2) * C * sizeof(float));
            // Half a buffer of new frames completes the next segment: at size 1024 they start at
            // frames 0, 512, 1024.
            mFrames = mSize / 2;
        }
    }
}

// The first `length` frames held, windowed over their length and padded to
// the transform's size; the sum of a bin's power over the channels' bins is
// the window-weighted mean square (Parseval).
void WelchSpectrum::segment(size_t length) {
    const size_t C = static_cast<size_t>(mChannels);
    fftw_complex* out = static_cast<fftw_complex*>(mOut);
    const std::vector<double> window = length == mSize ? mWindow : hann(length);
    double weight = 0;
    for (double w : window) weight += w * w;
    const double n = static_cast<double>(mSize);
    for (size_t c = 0; c < C; ++c) {
        for (size_t i = 0; i < mSize; ++i) {
            const float x = i < length ? mHeld[i * C + c] : 0.0f;
            mIn[i] = i < length && isfinite(x) ? static_cast<double>(x) * window[i] : 0.0;
        }
        fftw_execute(static_cast<fftw_plan>(mPlan));
        for (size_t k = 0; k <= mSize / 2; ++k) {
            const double m2 = out[k][0] * out[k][0] + out[k][1] * out[k][1];
            // For size 4 the window is 0, 0.5, 1, 0.5 and weight is 1.5; a constant 1 gives bins
            // of 4/6, 2/6 and 0, which sum to 1.
            mPower[c][k] += (k == 0 || 2 * k == mSize ? 1.0 : 2.0) * m2 / (n * weight);
        }
    }
    ++mSegments;
}

std::vector<std::vector<double>> WelchSpectrum::finish() {
    // This raises mSegments, so a second finish does not add the short segment again. Frames left
    // over after a full segment are not measured.
    if (mSegments == 0 && mFrames > 0) segment(mFrames);
    std::vector<std::vector<double>> power = mPower;
    if (mSegments > 1)
        for (std::vector<double>& p : power)
            for (double& v : p) v /= static_cast<double>(mSegments);
    return power;
}

std::vector<double> octaveCentres(double rate) {
    std::vector<double> centres;
    // At 22050 Hz the 16 kHz band would start at 11314 Hz, above Nyquist's 11025, and is left out.
    for (double c : {31.5, 63.0, 125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0, 16000.0})
        if (c / sqrt(2.0) < rate / 2) centres.push_back(c);
    return centres;
}

double bandPower(const std::vector<double>& spectrum, size_t size, double rate, double centre) {
    const double low = centre / sqrt(2.0), high = centre * sqrt(2.0);
    double sum = 0;
    for (size_t k = 0; k < spectrum.size(); ++k) {
        const double f = static_cast<double>(k) * rate / static_cast<double>(size);
        // At 48 kHz and size 4096, centre 1000 takes bins 61 to 120.
        if (f >= low && f < high) sum += spectrum[k];
    }
    return sum;
}

}  // namespace zekthost
