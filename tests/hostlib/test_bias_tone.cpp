// The chain's bias, DC blocker and tone filters on the built plug-in, each
// against a plain computation: the bias against the curve evaluated about
// it, sample by sample; each filter's response against the closed form of
// its design (a Butterworth section by the bilinear transform, the DC
// blocker's first-order high-pass) at its corner, an octave away and in its
// pass band, at two sample rates.
#include <math.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "effect_chain.h"
#include "plugin_host.h"
#include "support/chain.h"
#include "support/curve.h"
#include "support/plugin.h"

namespace {

using plugintest::bitsOf;
using zekthost::ChainSettings;
using zekthost::EffectChain;
using zekthost::Oversampler;
using zekthost::ProcessingPath;

const double kPi = 3.14159265358979323846;

// A unit on a path (by default the scalar one, whose curve is exact) with a
// chain at `rate`.
struct RateRig : chaintest::Rig {
    RateRig(float level, double rate, int channels = 1, ProcessingPath path = ProcessingPath::Scalar)
        : Rig(path, level, channels, 512, rate) {}
};

std::vector<float> sine(double frequency, double amplitude, double rate, size_t frames) {
    std::vector<float> s(frames);
    for (size_t i = 0; i < frames; ++i)
        s[i] = static_cast<float>(amplitude * sin(2.0 * kPi * frequency * static_cast<double>(i) / rate));
    return s;
}

// The amplitude of the component at `frequency` of x[from, from + n), n a
// whole number of its periods.
double amplitudeAt(const std::vector<float>& x, size_t from, size_t n, double frequency, double rate) {
    double re = 0, im = 0;
    for (size_t i = 0; i < n; ++i) {
        const double w = 2.0 * kPi * frequency * static_cast<double>(i) / rate;
        re += static_cast<double>(x[from + i]) * cos(w);
        im += static_cast<double>(x[from + i]) * sin(w);
    }
    return 2.0 * sqrt(re * re + im * im) / static_cast<double>(n);
}

double mean(const std::vector<float>& x, size_t from, size_t n) {
    double sum = 0;
    for (size_t i = 0; i < n; ++i) sum += static_cast<double>(x[from + i]);
    return sum / static_cast<double>(n);
}

double db(double v) { return 20.0 * log10(v); }

// ---- bias ---------------------------------------------------------------------

// Without the DC blocker the biased chain is the curve about the bias, f(x +
// b) - f(b), sample by sample as the scalar path rounds it; at Level 0.5
// and bias 0.2 a sine gains a second harmonic far above -60 dB (the curve
// alone makes none), and the DC blocker leaves less than -80 dBFS of the DC
// that comes with it.
TEST(Bias, IsTheCurveAboutTheBiasWithEvenHarmonicsAndTheBlockerTakesTheDc) {
    const float level = 0.5f, bias = 0.2f;
    const size_t rate = 48000;
    const double hz = static_cast<double>(rate);
    const std::vector<float> in = sine(1000, 0.5, hz, 2 * rate);
    RateRig open(level, hz);
    ChainSettings s;
    s.bias = bias;
    s.dcBlock = ChainSettings::DcBlock::Off;
    open.chain->apply(s);
    const std::vector<float> raw = open.run(in);
    const float offset = curveref::scalarReference(bias, level);
    for (size_t i = 0; i < in.size(); ++i) {
        volatile float biased = in[i] + bias;  // rounded as the chain's float sum is
        volatile float want = curveref::scalarReference(biased, level) - offset;
        ASSERT_EQ(want, raw[i]) << "frame " << i;
    }
    const double h1 = amplitudeAt(raw, rate, rate, 1000, hz), h2 = amplitudeAt(raw, rate, rate, 2000, hz);
    EXPECT_GT(db(h2 / h1), -30.0) << "the second harmonic";
    EXPECT_GT(fabs(mean(raw, rate, rate)), 1e-2) << "a DC comes with it";

    RateRig blocked(level, hz);
    s.dcBlock = ChainSettings::DcBlock::Auto;  // on with a bias
    blocked.chain->apply(s);
    const std::vector<float> out = blocked.run(in);
    EXPECT_LT(db(fabs(mean(out, rate, rate))), -80.0) << "DC after the blocker";
    EXPECT_NEAR(db(h2 / h1), db(amplitudeAt(out, rate, rate, 2000, hz) / amplitudeAt(out, rate, rate, 1000, hz)), 0.01)
        << "the blocker keeps the harmonics";
    RateRig plain(level, hz);
    const std::vector<float> unbiased = plain.run(in);
    EXPECT_LT(db(amplitudeAt(unbiased, rate, rate, 2000, hz) / amplitudeAt(unbiased, rate, rate, 1000, hz)), -200.0)
        << "without the bias, no even harmonic";
}

// Silence stays silent with any bias, on both paths, at every factor and
// filter, while the bias glides and the blocker fades in: the unit's output
// for the bias alone, read at the same places of the block, is taken off
// exactly.
TEST(Bias, SilenceStaysSilentAtEveryFactorAndWhileItGlides) {
    const std::vector<float> silence(2 * 3000, 0.0f);
    std::vector<ProcessingPath> paths = {ProcessingPath::Scalar};
    if (chaintest::cpuHasSse()) paths.push_back(ProcessingPath::Sse);
    for (ProcessingPath path : paths)
        for (int factor : {1, 2, 4, 8})
            for (Oversampler::Filter filter : {Oversampler::Filter::Linear, Oversampler::Filter::Minimum})
                for (float bias : {-0.5f, 0.13f, 0.5f}) {
                    SCOPED_TRACE(testing::Message() << (path == ProcessingPath::Sse ? "sse, " : "scalar, ") << factor
                                                    << "x, bias " << bias);
                    RateRig rig(0.9f, 48000, 2, path);
                    ChainSettings s;
                    s.oversample = factor;
                    s.filter = filter;
                    s.bias = bias;
                    rig.chain->apply(s);
                    std::vector<float> out = rig.run(silence);
                    for (float v : out) ASSERT_EQ(0u, bitsOf(v));
                    s.bias = -bias;  // a glide across 0, through the smoothing time
                    rig.chain->apply(s);
                    ASSERT_TRUE(rig.chain->gliding());
                    out = rig.run(silence);
                    for (float v : out) ASSERT_EQ(0u, bitsOf(v));
                }
}

// ---- tone filters ---------------------------------------------------------------

// The magnitude of a Butterworth section of corner f0 designed by the
// bilinear transform with the corner prewarped, at f: with t = tan(pi f /
// rate) / tan(pi f0 / rate), 1 / sqrt(1 + t^4) low-pass, 1 / sqrt(1 + t^-4)
// high-pass.
double butterworth(bool lowPass, double f0, double f, double rate) {
    const double t = tan(kPi * f / rate) / tan(kPi * f0 / rate);
    return 1.0 / sqrt(1.0 + pow(lowPass ? t : 1.0 / t, 4.0));
}

// The DC blocker, (1 + R) / 2 (1 - z^-1) / (1 - R z^-1) with R = exp(-2 pi
// 5 / rate): a gain of 1 at Nyquist.
double blocker(double f, double rate) {
    const double r = exp(-2.0 * kPi * 5.0 / rate), w = 2.0 * kPi * f / rate;
    return (1.0 + r) / 2.0 * sqrt((2.0 - 2.0 * cos(w)) / (1.0 - 2.0 * r * cos(w) + r * r));
}

// Through Level 0 (the scalar path passes every sample), each filter's gain
// for a steady sine is its design's: -3 dB at the corner, about -12 dB an
// octave beyond it, 0 dB in its pass band, at the rate the chain runs at.
TEST(ToneFilters, EachFiltersResponseIsItsDesignsAtTheRunsRate) {
    struct Case {
        const char* what;
        double rate;
        double lowCut, highCut;
        ChainSettings::DcBlock dc;
        std::vector<double> frequencies;  // whole numbers of Hz: one second holds whole periods
    };
    const Case cases[] = {
        {"low-cut 100 Hz", 48000, 100, 0, ChainSettings::DcBlock::Auto, {100, 50, 200, 2000}},
        {"low-cut 1000 Hz at 44.1 kHz", 44100, 1000, 0, ChainSettings::DcBlock::Auto, {1000, 500, 10000}},
        {"high-cut 5000 Hz", 48000, 0, 5000, ChainSettings::DcBlock::Auto, {5000, 10000, 2500, 200}},
        {"high-cut 1000 Hz at 44.1 kHz", 44100, 0, 1000, ChainSettings::DcBlock::Auto, {1000, 2000, 100}},
        {"high-cut 20000 Hz at 44.1 kHz", 44100, 0, 20000, ChainSettings::DcBlock::Auto, {20000, 10000, 1000}},
        {"the DC blocker alone", 48000, 0, 0, ChainSettings::DcBlock::On, {5, 10, 100, 1000}},
    };
    for (const Case& c : cases) {
        for (double f : c.frequencies) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << f << " Hz");
            RateRig rig(0.0f, c.rate);
            ChainSettings s;
            s.lowCutHz = static_cast<float>(c.lowCut);
            s.highCutHz = static_cast<float>(c.highCut);
            s.dcBlock = c.dc;
            rig.chain->apply(s);
            const size_t settle = rig.chain->settleFrames(), n = static_cast<size_t>(c.rate);
            EXPECT_GT(settle, 0u);
            const std::vector<float> out = rig.run(sine(f, 0.25, c.rate, settle + n));
            const double got = db(amplitudeAt(out, settle, n, f, c.rate) / 0.25);
            const double want = c.dc == ChainSettings::DcBlock::On ? db(blocker(f, c.rate))
                                : c.lowCut > 0                     ? db(butterworth(false, c.lowCut, f, c.rate))
                                                                   : db(butterworth(true, c.highCut, f, c.rate));
            EXPECT_NEAR(want, got, 0.01);
            if (f == c.lowCut || f == c.highCut || (c.dc == ChainSettings::DcBlock::On && f == 5)) {
                EXPECT_NEAR(-3.01, got, 0.02) << "the corner";
            }
        }
    }
}

// At their defaults, and given as their defaults, the new settings leave the
// output the unit's own, bit for bit; a filter switched off fades out and
// stops, and the output is the unit's own again.
TEST(ToneFilters, AtTheirDefaultsAndOnceSwitchedOffTheOutputIsTheUnitsOwn) {
    std::vector<float> in(4000);
    for (size_t i = 0; i < in.size(); ++i) in[i] = 0.8f * sinf(0.01f * static_cast<float>(i * i % 7919));
    std::vector<float> own(in.size());
    zekthost::UnitInstance unit;
    GlobalRecord global = {};
    std::string error;
    ASSERT_TRUE(unit.create(plugintest::unitLibrary().descriptor(), &global, &error)) << error;
    ASSERT_TRUE(unit.selectPath(ProcessingPath::Scalar, &error)) << error;
    unit.setParameter(0, 0.7f);
    unit.read(in.data(), own.data(), static_cast<unsigned>(in.size()), 1);
    RateRig rig(0.7f, 48000);
    ChainSettings s;
    s.bias = 0.0f;
    s.dcBlock = ChainSettings::DcBlock::Off;
    rig.chain->apply(s);
    EXPECT_TRUE(rig.chain->idle());
    std::vector<float> out = rig.run(in);
    for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(bitsOf(own[i]), bitsOf(out[i])) << i;
    s.lowCutHz = 300;
    s.highCutHz = 3000;
    s.bias = 0.25f;
    rig.chain->apply(s);
    rig.run(in);
    rig.chain->apply(ChainSettings());
    rig.run(in);  // the fades and the bias's glide end within 10 ms
    EXPECT_TRUE(rig.chain->idle());
    out = rig.run(in);
    for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(bitsOf(own[i]), bitsOf(out[i])) << i;
}

}  // namespace
