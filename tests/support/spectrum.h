// One-sided power spectra for the tests, by FFTW: bin k of a real signal of n
// samples, as mean-square power (DC and Nyquist counted once).
#ifndef ZEKT_TESTS_SPECTRUM_SUPPORT_H
#define ZEKT_TESTS_SPECTRUM_SUPPORT_H

#include <math.h>
#include <stddef.h>

#include <complex>
#include <vector>

#include <fftw3.h>

namespace spectrumtest {

// The complex spectrum, bins 0..n/2.
inline std::vector<std::complex<double>> transform(const float* x, size_t n) {
    std::vector<double> in(x, x + n);
    std::vector<std::complex<double>> out(n / 2 + 1);
    fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(n), in.data(), reinterpret_cast<fftw_complex*>(out.data()),
                                          FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    return out;
}

inline std::vector<double> binPowers(const float* x, size_t n) {
    const std::vector<std::complex<double>> X = transform(x, n);
    std::vector<double> p(X.size());
    for (size_t k = 0; k < X.size(); ++k)
        p[k] = (k == 0 || 2 * k == n ? 1.0 : 2.0) * std::norm(X[k]) / (static_cast<double>(n) * static_cast<double>(n));
    return p;
}

// Power of every bin that is not DC and not a multiple of `bin`, over the
// power of `bin`, in dB; up to bin `top` (default: all of them).
inline double aliasedDb(const std::vector<double>& p, size_t bin, size_t top = static_cast<size_t>(-1)) {
    double aliased = 0;
    for (size_t k = 1; k < p.size() && k <= top; ++k)
        if (k % bin != 0) aliased += p[k];
    return 10.0 * log10(aliased / p[bin]);
}

}  // namespace spectrumtest

#endif
