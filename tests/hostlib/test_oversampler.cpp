// The oversampler (hostlib/oversampler.cpp) on its own: its filters' pass
// band, stop band, latency and phase with either arithmetic and either kind
// (linear and minimum phase), and the aliasing they leave around the built
// plug-in's unit, loaded with dlopen as the host
// loads it. The chain with oversampling on: test_effect_chain.cpp.
#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <complex>
#include <vector>

#include <gtest/gtest.h>

#include "oversampler.h"
#include "plugin_host.h"
#include "support/chain.h"
#include "support/spectrum.h"

namespace {

using chaintest::cpuHasSse;
using chaintest::Rig;
using chaintest::sine;

using zekthost::Oversampler;
using zekthost::ProcessingPath;

std::vector<Oversampler::Arithmetic> arithmetics() {
    std::vector<Oversampler::Arithmetic> a = {Oversampler::Arithmetic::X87};
    if (cpuHasSse()) a.push_back(Oversampler::Arithmetic::Sse);
    return a;
}

const char* arithmeticName(Oversampler::Arithmetic a) { return a == Oversampler::Arithmetic::Sse ? "sse" : "x87"; }

void runUnit(void* unit, float* samples, unsigned count) {
    static_cast<zekthost::UnitInstance*>(unit)->read(samples, samples, count, 1);
}

// A unit impulse of n frames (mono) through the filters alone (an identity stage).
std::vector<float> impulseThrough(Oversampler* o, size_t n) {
    std::vector<float> x(n, 0.0f), y(n);
    x[0] = 1.0f;
    o->process(
        x.data(), y.data(), static_cast<unsigned>(n), [](void*, float*, unsigned) {}, nullptr);
    return y;
}

// Where the largest magnitude lies (the first of equals).
size_t loudestAt(const std::vector<float>& y) {
    size_t peak = 0;
    for (size_t i = 0; i < y.size(); ++i)
        if (fabs(y[i]) > fabs(y[peak])) peak = i;
    return peak;
}

// Aliased power on a -6 dBFS sine at 4,999 Hz (an FFT bin of a 48,000-point
// transform), relative to the fundamental, on the unit's scalar path: within
// 3 dB of what ideal brick-wall filters give at the same factor, whichever
// arithmetic the filters use.
TEST(Oversampling, AliasingOfTheTestSineIsWithin3DbOfIdealFilters) {
    struct Case {
        float level;
        int factor;
        double ideal;  // dB
    };
    const Case cases[] = {
        {0.5f, 2, -54.6}, {0.5f, 4, -74.6}, {0.5f, 8, -92.6}, {0.9f, 2, -30.5}, {0.9f, 4, -45.7}, {0.9f, 8, -61.6},
    };
    const size_t n = 48000, settle = 2000;
    const std::vector<float> in = sine(4999.0, 0.5, n + settle + Oversampler::kLatency);
    for (Oversampler::Arithmetic arithmetic : arithmetics())
        for (const Case& c : cases) {
            Rig rig(ProcessingPath::Scalar, c.level);
            Oversampler o(1, 512, arithmetic);
            ASSERT_TRUE(o.setFactor(c.factor));
            std::vector<float> out(in.size());
            o.process(in.data(), out.data(), static_cast<unsigned>(in.size()), runUnit, &rig.unit);
            const double got =
                spectrumtest::aliasedDb(spectrumtest::binPowers(out.data() + settle + o.latency(), n), 4999);
            printf("[ figures  ] %s filters, level %.1f, %dx: aliased %.2f dB (ideal filters %.1f dB)\n",
                   arithmeticName(arithmetic), static_cast<double>(c.level), c.factor, got, c.ideal);
            EXPECT_LT(got, c.ideal + 3.0)
                << arithmeticName(arithmetic) << ", level " << c.level << ", " << c.factor << "x";
        }
    // Without oversampling the same sine aliases far more.
    Rig plain(ProcessingPath::Scalar, 0.5f);
    std::vector<float> out = plain.run(in);
    EXPECT_GT(spectrumtest::aliasedDb(spectrumtest::binPowers(out.data() + settle, n), 4999), -35.0);
}

// The filters alone (an identity stage): the impulse comes out `latency`
// frames late, and the response is flat within +-0.05 dB up to 5/12 of the
// rate (20 kHz at 48 kHz) with linear phase.
TEST(Oversampling, ImpulseComesOutAtTheReportedLatencyWithAFlatPassBand) {
    const size_t n = 4096;
    for (Oversampler::Arithmetic arithmetic : arithmetics())
        for (int factor : {2, 4, 8}) {
            SCOPED_TRACE(testing::Message() << arithmeticName(arithmetic) << ", " << factor << "x");
            Oversampler o(1, 100, arithmetic);
            EXPECT_EQ(arithmetic, o.arithmetic());
            ASSERT_TRUE(o.setFactor(factor));
            const std::vector<float> y = impulseThrough(&o, n);
            EXPECT_EQ(o.latency(), loudestAt(y));
            const std::vector<std::complex<double>> H = spectrumtest::transform(y.data(), n);
            double low = 0, high = 0;
            for (size_t k = 0; k * 48 <= n * 20; ++k) {
                const double db = 20.0 * log10(std::abs(H[k]));
                low = std::min(low, db);
                high = std::max(high, db);
                // Linear phase: the latency is the only phase shift.
                const std::complex<double> undelayed =
                    H[k] * std::polar(1.0, 2.0 * M_PI * static_cast<double>(k) * o.latency() / static_cast<double>(n));
                ASSERT_NEAR(0.0, std::arg(undelayed), 1e-3) << "bin " << k;
            }
            printf("[ figures  ] %s filters, %dx: pass band %.5f to %+.5f dB, latency %u frames\n",
                   arithmeticName(arithmetic), factor, low, high, o.latency());
            EXPECT_GT(low, -0.05);
            EXPECT_LT(high, 0.05);
            // And the stop band: nothing from half the rate on.
            double stop = -300;
            for (size_t k = n / 2; k < H.size(); ++k) stop = std::max(stop, 20.0 * log10(std::abs(H[k]) + 1e-300));
            EXPECT_LT(stop, -100.0);
        }
}

// The minimum-phase filters alone (an identity stage): an impulse peaks at
// the latency they report, a few frames; the pass band is flat within
// +-0.1 dB up to 20 kHz; what folds into 0 to 20 kHz on the way down is
// stopped by at least 110 dB in every stage's design; and on the test sine
// through the unit they alias no more than the linear-phase filters (within
// 3 dB) at every factor.
TEST(Oversampling, TheMinimumPhaseFiltersKeepTheLinearOnesAliasingWithAFewFramesOfLatency) {
    const size_t n = 4096;
    for (int factor : {2, 4, 8}) {
        SCOPED_TRACE(testing::Message() << factor << "x");
        Oversampler o(1, 100);
        ASSERT_TRUE(o.setFactor(factor));
        o.setFilter(Oversampler::Filter::Minimum);
        EXPECT_EQ(Oversampler::latencyOf(factor, Oversampler::Filter::Minimum), o.latency());
        EXPECT_LE(o.latency(), 8u);
        const std::vector<float> y = impulseThrough(&o, n);
        EXPECT_EQ(o.latency(), loudestAt(y));
        const std::vector<std::complex<double>> H = spectrumtest::transform(y.data(), n);
        double low = 0, high = 0;
        for (size_t k = 0; k * 48 <= n * 20; ++k) {
            const double db = 20.0 * log10(std::abs(H[k]));
            low = std::min(low, db);
            high = std::max(high, db);
        }
        printf("[ figures  ] minimum-phase filters, %dx: pass band %.6f to %+.6f dB, latency %u frames\n", factor, low,
               high, o.latency());
        EXPECT_GT(low, -0.1);
        EXPECT_LT(high, 0.1);
    }
    // Each stage's design on its own, from its coefficients: the half-band
    // response 0.5 (A0(z^2) + z^-1 A1(z^2)) over the band that folds into the
    // pass band (stage 0 at twice the base rate: from 28 to 48 kHz at 48 kHz;
    // the later ones from their half rate less 20 kHz).
    for (int stage = 0; stage < 3; ++stage) {
        const std::vector<double>& a = Oversampler::halfBandCoefficients(stage);
        const double rate = 96000.0 * (1 << stage), from = stage == 0 ? 28000.0 : rate / 2 - 20000.0;
        double worst = -400;
        for (int i = 0; i <= 2000; ++i) {
            const double w = 2 * M_PI * (from + (rate / 2 - from) * i / 2000) / rate;
            const std::complex<double> z = std::polar(1.0, w), z2 = z * z;
            std::complex<double> A[2] = {1.0, 1.0};
            for (size_t j = 0; j < a.size(); ++j) A[j % 2] *= (a[j] + 1.0 / z2) / (1.0 + a[j] / z2);
            worst = std::max(worst, 20 * log10(std::abs(0.5 * (A[0] + A[1] / z)) + 1e-300));
        }
        printf("[ figures  ] minimum-phase stage %d: %zu coefficients, stop band %.1f dB\n", stage, a.size(), worst);
        EXPECT_LT(worst, -110.0) << "stage " << stage;
    }
    struct Case {
        float level;
        int factor;
    };
    const Case cases[] = {{0.5f, 2}, {0.5f, 4}, {0.5f, 8}, {0.9f, 2}, {0.9f, 4}, {0.9f, 8}};
    const size_t frames = 48000, settle = 2000;
    const std::vector<float> in = sine(4999.0, 0.5, frames + settle + Oversampler::kLatency);
    for (const Case& c : cases) {
        double aliased[2];
        for (int f = 0; f < 2; ++f) {
            Rig rig(ProcessingPath::Scalar, c.level);
            Oversampler o(1, 512);
            ASSERT_TRUE(o.setFactor(c.factor));
            o.setFilter(f ? Oversampler::Filter::Minimum : Oversampler::Filter::Linear);
            std::vector<float> out(in.size());
            o.process(in.data(), out.data(), static_cast<unsigned>(in.size()), runUnit, &rig.unit);
            aliased[f] = spectrumtest::aliasedDb(spectrumtest::binPowers(out.data() + settle + o.latency(), frames),
                                                 4999, 20000);
        }
        printf("[ figures  ] level %.1f, %dx: aliased %.2f dB minimum-phase, %.2f dB linear-phase\n",
               static_cast<double>(c.level), c.factor, aliased[1], aliased[0]);
        EXPECT_LT(aliased[1], aliased[0] + 3.0) << "level " << c.level << ", " << c.factor << "x";
    }
}

}  // namespace
