/*
 * Measures how a unit distorts a single sine, from one unwindowed FFT. toneBin picks the bin the
 * sine should sit on, and analyzeTone, given the response and that same bin, sorts each bin's
 * power into harmonics, residual and aliases. The ToneSpectrum methods turn those sums into
 * ratios, which powerDb or amplitudeDb can express in dB.
 */
#include "analyze/spectrum.h"

#include <math.h>

#include <fftw3.h>

namespace zekthost {

namespace {

size_t gcd(size_t a, size_t b) {
    while (b) {
        const size_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

}  // namespace

// Doubling a mean-square power gives a squared peak amplitude, to match fundamental: a harmonic of
// amplitude 0.1 has power 0.005, and sqrt(0.01) is 0.1 again.
double ToneSpectrum::thd() const { return fundamental > 0 ? sqrt(2.0 * harmonicPowerInBand) / fundamental : 0.0; }

double ToneSpectrum::thdPlusNoise() const { return fundamental > 0 ? sqrt(2.0 * residualInBand) / fundamental : 0.0; }

double ToneSpectrum::aliasRatio() const {
    const double p = fundamental * fundamental / 2.0;
    return p > 0 ? aliasPower / p : 0.0;
}

double ToneSpectrum::aliasRatioInBand() const {
    const double p = fundamental * fundamental / 2.0;
    return p > 0 ? aliasPowerInBand / p : 0.0;
}

double powerDb(double ratio) { return ratio > 0 ? 10.0 * log10(ratio) : -HUGE_VAL; }

double amplitudeDb(double ratio) { return ratio > 0 ? 20.0 * log10(ratio) : -HUGE_VAL; }

size_t toneBin(double frequency, double rate, size_t size) {
    const size_t nyquist = size / 2;
    long wanted = lround(frequency * static_cast<double>(size) / rate);
    if (wanted < 1) wanted = 1;
    if (wanted >= static_cast<long>(nyquist)) wanted = static_cast<long>(nyquist) - 1;
    // The nearest coprime bin, looking outwards, lower first.
    for (long step = 0; step < static_cast<long>(nyquist); ++step) {
        // At size 16, bin 4 would fold harmonic 3 from 12 back onto 4, while bin 3 folds it from 9
        // to 7. For 440 Hz at 48 kHz and size 4096, wanted is 38, which shares the factor 2, so 37
        // is taken.
        for (long b : {wanted - step, wanted + step}) {
            if (b >= 1 && b < static_cast<long>(nyquist) && gcd(static_cast<size_t>(b), size) == 1)
                return static_cast<size_t>(b);
        }
    }
    // Reached only when size is below 4, as bin 1 is coprime with any size.
    return 1;
}

std::vector<double> magnitudes(const float* samples, size_t size) {
    const size_t half = size / 2;
    double* in = static_cast<double*>(fftw_malloc(sizeof(double) * size));
    fftw_complex* out = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * (half + 1)));
    const fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(size), in, out, FFTW_ESTIMATE);
    for (size_t i = 0; i < size; ++i) in[i] = samples[i];
    fftw_execute(plan);
    std::vector<double> m(half + 1);
    for (size_t k = 0; k <= half; ++k) m[k] = sqrt(out[k][0] * out[k][0] + out[k][1] * out[k][1]);
    fftw_destroy_plan(plan);
    fftw_free(in);
    fftw_free(out);
    return m;
}

ToneSpectrum analyzeTone(const float* samples, size_t size, size_t bin, size_t bandBin) {
    ToneSpectrum s;
    s.size = size;
    s.bin = bin;
    const size_t nyquist = size / 2;
    double* in = static_cast<double*>(fftw_malloc(sizeof(double) * size));
    fftw_complex* out = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * (nyquist + 1)));
    const fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(size), in, out, FFTW_ESTIMATE);
    // Filled after planning, since FFTW planners other than FFTW_ESTIMATE overwrite the arrays.
    for (size_t i = 0; i < size; ++i) in[i] = samples[i];
    fftw_execute(plan);
    const double n = static_cast<double>(size);
    s.binPower.resize(nyquist + 1);
    for (size_t k = 0; k <= nyquist; ++k) {
        const double m2 = out[k][0] * out[k][0] + out[k][1] * out[k][1];
        // One-sided mean-square power; DC and Nyquist have no mirror bin.
        s.binPower[k] = (k == 0 || 2 * k == size ? 1.0 : 2.0) * m2 / (n * n);
    }
    fftw_destroy_plan(plan);
    fftw_free(in);
    fftw_free(out);
    s.dc = 0;
    // Summed from the samples because binPower[0] has lost the sign.
    for (size_t i = 0; i < size; ++i) s.dc += static_cast<double>(samples[i]);
    s.dc /= n;
    // Rounding down keeps h * bin within binPower: size 4096 and bin 85 give 24 harmonics, the
    // last at 2040. Bin 0 gives none, which leaves fundamental and the ratios at 0.
    const size_t count = bin ? nyquist / bin : 0;
    s.harmonics.assign(count + 1, 0.0);
    std::vector<bool> harmonic(nyquist + 1, false);
    for (size_t h = 1; h <= count; ++h) {
        harmonic[h * bin] = true;
        s.harmonics[h] = sqrt(2.0 * s.binPower[h * bin]);
        if (h >= 2 && h * bin <= bandBin) s.harmonicPowerInBand += s.binPower[h * bin];
    }
    s.fundamental = count ? s.harmonics[1] : 0.0;
    // Starts at 1 to keep DC out of the sums. The residual takes in harmonics 2 and up as well as
    // the aliases, so THD+N is not below THD.
    for (size_t k = 1; k <= nyquist; ++k) {
        if (k != bin && k <= bandBin) s.residualInBand += s.binPower[k];
        if (!harmonic[k]) s.aliasPower += s.binPower[k];
        if (!harmonic[k] && k <= bandBin) s.aliasPowerInBand += s.binPower[k];
    }
    return s;
}

}  // namespace zekthost
