// The chain around the unit (gain staging, dry/wet mix, oversampling) on the
// built plug-in, loaded with dlopen as the host loads it. The oversampler's
// filters alone: test_oversampler.cpp.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <complex>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/curve.h"
#include "effect_chain.h"
#include "oversampler.h"
#include "plugin_host.h"
#include "validate/rt_probe.h"
#include "support/chain.h"
#include "support/spectrum.h"
#include "support/plugin.h"
#include "support/step.h"
#include "support/realtime.h"

namespace {

using realtimetest::readCsr;
using realtimetest::writeCsr;

using plugintest::bitsOf;

using chaintest::cpuHasSse;
using chaintest::Rig;
using chaintest::signal;
using chaintest::sine;

using zekthost::ChainSettings;
using zekthost::EffectChain;
using zekthost::Oversampler;
using zekthost::ProcessingPath;

const char* pathName(ProcessingPath path) { return path == ProcessingPath::Sse ? "sse" : "scalar"; }

std::vector<ProcessingPath> paths() {
    std::vector<ProcessingPath> p = {ProcessingPath::Scalar};
    if (cpuHasSse()) p.push_back(ProcessingPath::Sse);
    return p;
}

double rms(const float* x, size_t n) {
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        const double v = x[i];
        sum += v * v;
    }
    return sqrt(sum / static_cast<double>(n));
}

// ---- defaults -------------------------------------------------------------

TEST(Chain, AtItsDefaultsGivesTheUnitsOwnOutputBitForBit) {
    for (ProcessingPath path : paths())
        for (int channels : {1, 2}) {
            SCOPED_TRACE(testing::Message() << pathName(path) << ", " << channels << " channels");
            Rig rig(path, 0.7f, channels, 64);
            ASSERT_TRUE(ChainSettings().isDefault());
            const std::vector<float> in = signal(channels, 1000);
            std::vector<float> want(in.size());
            rig.unit.read(const_cast<float*>(in.data()), want.data(), 1000, channels);
            std::vector<float> got(in.size()), inPlace = in;
            rig.chain->process(in.data(), got.data(), 1000);  // longer than the chain's blocks
            rig.chain->process(inPlace.data(), inPlace.data(), 1000);
            for (size_t i = 0; i < in.size(); ++i) {
                ASSERT_EQ(bitsOf(want[i]), bitsOf(got[i])) << "sample " << i;
                ASSERT_EQ(bitsOf(want[i]), bitsOf(inPlace[i])) << "in place, sample " << i;
            }
            EXPECT_EQ(0u, rig.chain->latency());
        }
}

// ---- gain staging against a plain computation -------------------------------

TEST(Chain, DriveOutputAndMixFollowAPlainComputation) {
    struct Case {
        float drive, output, mix;
    };
    const Case cases[] = {
        {6, 0, 100}, {-12, 0, 100}, {0, -6, 100}, {0, 24, 100}, {0, 0, 30}, {0, 0, 0}, {12, -9, 50}, {-24, 24, 75},
    };
    const float level = 0.6f;
    const std::vector<float> in = signal(2, 300);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "drive " << c.drive << " output " << c.output << " mix " << c.mix);
        Rig rig(ProcessingPath::Scalar, level, 2, 128);
        ChainSettings s;
        s.driveDb = c.drive;
        s.outputDb = c.output;
        s.mixPercent = c.mix;
        rig.chain->apply(s);
        std::vector<float> out = in;
        rig.chain->process(out.data(), out.data(), 300);  // in place
        const double drive = pow(10.0, static_cast<double>(c.drive) / 20.0),
                     output = pow(10.0, static_cast<double>(c.output) / 20.0), wet = static_cast<double>(c.mix) / 100.0;
        for (size_t i = 0; i < in.size(); ++i) {
            const double x = in[i];
            const double unitOut = curveref::scalarReference(static_cast<float>(x * drive), level);
            const double want = wet * output * unitOut + (1 - wet) * x;
            ASSERT_NEAR(want, out[i], 1e-6 * (1 + fabs(want))) << "sample " << i << " x=" << in[i];
        }
    }
}

TEST(Chain, MakeupGainHoldsTheReferenceSinesRmsAtEveryLevelAndDrive) {
    const double amplitude = sqrt(2.0) * pow(10.0, -18.0 / 20.0);
    const std::vector<float> in = sine(1000.0, amplitude, 4800);  // 100 periods
    const double inRms = rms(in.data(), in.size());
    // With oversampling the first frames carry the previous level's tail:
    // measured from the fifth period on.
    const size_t skip = 240;
    struct Case {
        float drive;
        int factor;
    };
    const Case cases[] = {{0.0f, 1}, {12.0f, 1}, {-12.0f, 1}, {0.0f, 8}};
    for (ProcessingPath path : paths())
        for (const Case& c : cases) {
            const float drive = c.drive;
            Rig rig(path, 0.0f);
            ChainSettings s;
            s.makeup = true;
            s.driveDb = drive;
            s.outputDb = 10.0f;  // make-up sets the output gain
            s.oversample = c.factor;
            s.smoothMs = 0;  // each level a jump, not a glide
            rig.chain->apply(s);
            double worst = 0;
            // Levels 0 to 0.99 taken low and high in turn (0, 0.99, 0.01,
            // 0.98, ...): each step a jump, so that a make-up gain worked out
            // at the level before is far off.
            for (int step = 0; step <= 99; ++step) {
                const int l = step % 2 == 0 ? step / 2 : 99 - step / 2;
                const float level = static_cast<float>(l) / 100.0f;
                rig.chain->setLevel(level);
                std::vector<float> out(in.size());
                rig.chain->process(in.data(), out.data(), static_cast<unsigned>(in.size()));
                const double db = 20.0 * log10(rms(out.data() + skip, out.size() - skip) / inRms);
                if (fabs(db) > fabs(worst)) worst = db;
                ASSERT_LT(fabs(db), 0.5) << pathName(path) << " drive " << drive << " level " << level;
            }
            // Without make-up the same sine moves by many dB over these levels.
            s.makeup = false;
            s.outputDb = 0;
            rig.chain->apply(s);
            std::vector<float> out(in.size());
            rig.chain->process(in.data(), out.data(), static_cast<unsigned>(in.size()));
            EXPECT_GT(fabs(20.0 * log10(rms(out.data(), out.size()) / inRms)), 3.0) << "drive " << drive;
            printf("[ figures  ] %s, drive %+g dB, %dx: make-up keeps the reference within %.3f dB\n", pathName(path),
                   static_cast<double>(drive), c.factor, worst);
        }
}

// ---- oversampling -----------------------------------------------------------

// Through the whole chain: a small impulse (where the curve is nearly linear)
// peaks at the reported latency, and a 50 % mix of the unit at level 0 (the
// identity) with its delayed dry signal neither combs nor moves the peak.
TEST(Oversampling, TheChainsLatencyIsTheImpulsesDelayAndTheMixDoesNotComb) {
    for (int factor : {1, 2, 4, 8})
        for (float mix : {100.0f, 50.0f}) {
            SCOPED_TRACE(testing::Message() << factor << "x, mix " << mix);
            Rig rig(ProcessingPath::Scalar, mix == 100.0f ? 0.5f : 0.0f, 2, 64);
            ChainSettings s;
            s.oversample = factor;
            s.mixPercent = mix;
            rig.chain->apply(s);
            EXPECT_EQ(Oversampler::latencyOf(factor), rig.chain->latency());
            const size_t n = 2048;
            std::vector<float> x(2 * n, 0.0f), y(2 * n);
            x[0] = 1e-4f;
            x[1] = -1e-4f;
            rig.chain->process(x.data(), y.data(), static_cast<unsigned>(n));
            size_t peak = 0;
            for (size_t i = 0; i < n; ++i)
                if (fabs(y[2 * i]) > fabs(y[2 * peak])) peak = i;
            EXPECT_EQ(rig.chain->latency(), peak);
            EXPECT_EQ(-y[2 * peak], y[2 * peak + 1]) << "channels kept apart";
            if (mix == 50.0f) {
                std::vector<float> left(n);
                for (size_t i = 0; i < n; ++i) left[i] = y[2 * i] / 1e-4f;
                const std::vector<std::complex<double>> H = spectrumtest::transform(left.data(), n);
                for (size_t k = 0; k * 48 <= n * 20; ++k)
                    ASSERT_NEAR(0.0, 20.0 * log10(std::abs(H[k])), 0.05) << "bin " << k;
            }
        }
}

// A mix turned down while running, with oversampling on, mixes in the true
// delayed input from its first frame: at Level 0 (the identity) wet and dry
// are the same delayed signal, so the output shows no step at the change.
// The input is a chirp, 300 Hz to 3 kHz, which no shift by the latency maps
// onto itself (a 1 kHz sine's period divides the 96 frames).
TEST(Oversampling, AMixTurnedDownWhileRunningStartsFromTheDelayedInput) {
    Rig rig(ProcessingPath::Scalar, 0.0f, 1, 64);
    ChainSettings s;
    s.oversample = 2;
    rig.chain->apply(s);
    std::vector<float> in(2000);
    for (size_t i = 0; i < in.size(); ++i) {
        const double t = static_cast<double>(i) / chaintest::kRate,
                     span = static_cast<double>(in.size()) / chaintest::kRate;
        in[i] = static_cast<float>(0.5 * sin(2.0 * M_PI * (300.0 * t + (3000.0 - 300.0) * t * t / (2.0 * span))));
    }
    std::vector<float> out(in.size());
    rig.chain->process(in.data(), out.data(), 1000);
    s.mixPercent = 40;
    rig.chain->apply(s);
    rig.chain->process(in.data() + 1000, out.data() + 1000, 1000);
    const unsigned latency = rig.chain->latency();
    for (size_t i = 300; i < in.size(); ++i) ASSERT_NEAR(in[i - latency], out[i], 1e-4) << "frame " << i;
}

// Offline alignment: drop the first latency() frames and drain as many
// after the input; at Level 0 (the identity) through 4x the output is the
// input, to within the filters' pass band, frame for frame.
TEST(Oversampling, DroppingTheLatencyAndDrainingLinesTheOutputUp) {
    Rig rig(ProcessingPath::Scalar, 0.0f, 1, 64);
    ChainSettings s;
    s.oversample = 4;
    rig.chain->apply(s);
    const std::vector<float> in = sine(1000.0, 0.5, 2000);
    std::vector<float> out(in.size() + rig.chain->latency());
    rig.chain->process(in.data(), out.data(), 2000);
    rig.chain->drain(out.data() + in.size(), rig.chain->latency());
    for (size_t i = 300; i < in.size() - 300; ++i)  // away from the edges' transients
        ASSERT_NEAR(in[i], out[i + rig.chain->latency()], 1e-4) << "frame " << i;
}

// Each channel has its own filter state, and a long block in one call gives
// what the same signal gives in small calls of any length.
TEST(Oversampling, ChannelsAreIndependentAndBlockLengthsDoNotMatter) {
    const std::vector<float> stereo = signal(2, 1500);
    std::vector<float> mono[2] = {std::vector<float>(1500), std::vector<float>(1500)};
    for (size_t f = 0; f < 1500; ++f)
        for (size_t c = 0; c < 2; ++c) mono[c][f] = stereo[2 * f + c];
    ChainSettings s;
    s.oversample = 4;
    s.driveDb = 3;
    s.mixPercent = 80;
    Rig whole(ProcessingPath::Scalar, 0.8f, 2, 100);
    whole.chain->apply(s);
    std::vector<float> a(stereo.size());
    whole.chain->process(stereo.data(), a.data(), 1500);
    Rig pieces(ProcessingPath::Scalar, 0.8f, 2, 100);
    pieces.chain->apply(s);
    std::vector<float> b = stereo;
    for (unsigned done = 0, step = 1; done < 1500; done += step, step = step * 3 % 257 + 1)
        pieces.chain->process(b.data() + 2 * done, b.data() + 2 * done, std::min(step, 1500u - done));
    for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(bitsOf(a[i]), bitsOf(b[i])) << "sample " << i;
    for (size_t c = 0; c < 2; ++c) {
        Rig one(ProcessingPath::Scalar, 0.8f, 1, 100);
        one.chain->apply(s);
        std::vector<float> m(1500);
        one.chain->process(mono[c].data(), m.data(), 1500);
        for (size_t f = 0; f < 1500; ++f) ASSERT_EQ(bitsOf(m[f]), bitsOf(a[2 * f + c])) << "channel " << c;
    }
}

// ---- changes while running ---------------------------------------------------

// One change while a slow sine plays: the settings and level before, and after.
struct Change {
    const char* what;
    float levelBefore, levelAfter;
    ChainSettings before, after;
};

std::vector<Change> changes() {
    auto biased = [](ChainSettings s, float bias) {
        s.bias = bias;
        s.dcBlock = ChainSettings::DcBlock::Off;
        return s;
    };
    auto settings = [](float drive, float output, bool makeup, float mix, int factor) {
        ChainSettings s;
        s.driveDb = drive;
        s.outputDb = output;
        s.makeup = makeup;
        s.mixPercent = mix;
        s.oversample = factor;
        return s;
    };
    return {
        {"level 0.2 to 0.9", 0.2f, 0.9f, settings(0, 0, false, 100, 1), settings(0, 0, false, 100, 1)},
        {"level 0.9 to 0.2 at 4x", 0.9f, 0.2f, settings(0, 0, false, 100, 4), settings(0, 0, false, 100, 4)},
        {"drive 0 to +12 dB", 0.5f, 0.5f, settings(0, 0, false, 100, 1), settings(12, 0, false, 100, 1)},
        {"output -12 to +12 dB", 0.5f, 0.5f, settings(0, -12, false, 100, 1), settings(0, 12, false, 100, 1)},
        {"make-up on", 0.9f, 0.9f, settings(0, 0, false, 100, 1), settings(0, 0, true, 100, 1)},
        {"mix 100 to 0 % at 2x", 0.9f, 0.9f, settings(0, 0, false, 100, 2), settings(0, 0, false, 0, 2)},
        {"level and drive with make-up", 0.3f, 0.8f, settings(-6, 0, true, 100, 1), settings(6, 0, true, 100, 1)},
        {"bias 0 to 0.4 at 2x, no DC blocker", 0.7f, 0.7f, biased(settings(0, 0, false, 100, 2), 0.0f),
         biased(settings(0, 0, false, 100, 2), 0.4f)},
        {"bias -0.3 to 0.3 with make-up", 0.5f, 0.5f, biased(settings(0, 0, true, 100, 1), -0.3f),
         biased(settings(0, 0, true, 100, 1), 0.3f)},
    };
}

// Changes of the filters, which keep the history of every frame before: a
// filter switched in or out, a corner moved, and the DC blocker coming in
// with a bias.
std::vector<Change> filterChanges() {
    auto cuts = [](float low, float high, float bias) {
        ChainSettings s;
        s.lowCutHz = low;
        s.highCutHz = high;
        s.bias = bias;
        return s;
    };
    return {
        {"low-cut in at 150 Hz", 0.5f, 0.5f, cuts(0, 0, 0), cuts(150, 0, 0)},
        {"high-cut out from 1000 Hz", 0.5f, 0.5f, cuts(0, 1000, 0), cuts(0, 0, 0)},
        {"low-cut 20 to 2000 Hz", 0.5f, 0.5f, cuts(20, 0, 0), cuts(2000, 0, 0)},
        {"high-cut 20000 to 1000 Hz at 4x", 0.8f, 0.8f, cuts(0, 20000, 0), cuts(0, 1000, 0)},
        {"bias 0 to 0.3 with its DC blocker", 0.6f, 0.6f, cuts(0, 0, 0), cuts(0, 0, 0.3f)},
    };
}

const unsigned kHostBlock = 64;
const size_t kPeriod = 960;  // of the 50 Hz sine

// The change made before the block at frame `at`, a host's blocks of 64 frames.
std::vector<float> runChange(const Change& c, float smoothMs, size_t at, const std::vector<float>& in,
                             unsigned block = kHostBlock) {
    Rig rig(ProcessingPath::Scalar, c.levelBefore, 1, 256);
    ChainSettings before = c.before, after = c.after;
    before.smoothMs = after.smoothMs = smoothMs;
    rig.chain->apply(before);
    std::vector<float> out(in.size());
    for (size_t done = 0; done < in.size();) {
        if (done == at) {
            rig.chain->apply(after);
            rig.chain->setLevel(c.levelAfter);
        }
        size_t n = std::min<size_t>(block, in.size() - done);
        if (done < at) n = std::min(n, at - done);
        rig.chain->process(in.data() + done, out.data() + done, static_cast<unsigned>(n));
        done += n;
    }
    return out;
}

// A change of level, drive, output gain, make-up, mix, bias or a filter at
// any phase of a slow sine glides: no step in the output is more than three
// times the largest step the steady signal makes. Without smoothing each of
// the first steps by far more.
TEST(ChainChanges, GlideWithoutAClickAtAnyPhase) {
    const std::vector<float> in = steptest::slowSine(9 * kPeriod);
    const size_t window = 2 * 480 + 2 * Oversampler::kLatency + kHostBlock;  // the glides and the filters
    std::vector<Change> all = changes();
    for (const Change& c : filterChanges()) all.push_back(c);
    for (const Change& c : all) {
        double worst = 0, worstStepped = 0;
        for (size_t at = 3 * kPeriod; at < 4 * kPeriod; at += kHostBlock) {
            worst = std::max(worst, steptest::clickRatio(runChange(c, 10.0f, at, in), at, window, 2 * kPeriod));
            worstStepped =
                std::max(worstStepped, steptest::clickRatio(runChange(c, 0.0f, at, in), at, window, kPeriod));
        }
        printf("[ figures  ] %s: largest step %.2f times the signal's own (%.1f without smoothing)\n", c.what, worst,
               worstStepped);
        EXPECT_LE(worst, 3.0) << c.what;
    }
    // The teeth of the measure: at a phase where the signal is near its peak,
    // stepping at once is a click. (A filter stepping in or out of a slow
    // sine that it passes, or starting from rest, need not be one.)
    for (const Change& c : changes()) {
        const size_t peak = 3 * kPeriod + kPeriod / 4 - kPeriod / 4 % kHostBlock;
        EXPECT_GT(steptest::clickRatio(runChange(c, 0.0f, peak, in), peak, window, kPeriod), 3.0) << c.what;
    }
}

// Once the glides have arrived (and the filters forgotten the frames before),
// the output is bit for bit what the new settings give from the start: a
// steady run after changes is a steady run. With a smoothing time of 0 the
// new settings apply from the block of the change, as a step.
TEST(ChainChanges, AfterTheGlideTheOutputIsTheNewSettingsOwnBitForBit) {
    const std::vector<float> in = steptest::slowSine(6 * kPeriod);
    const size_t at = 2 * kPeriod + 3 * kHostBlock;
    for (const Change& c : changes()) {
        SCOPED_TRACE(c.what);
        Rig fresh(ProcessingPath::Scalar, c.levelAfter, 1, 256);
        ChainSettings after = c.after;
        fresh.chain->apply(after);
        const std::vector<float> want = fresh.run(in);
        const std::vector<float> glided = runChange(c, 10.0f, at, in);
        const size_t settled = at + 2 * 480 + 2 * Oversampler::kLatency;
        for (size_t i = settled; i < in.size(); ++i) ASSERT_EQ(bitsOf(want[i]), bitsOf(glided[i])) << "frame " << i;
        const std::vector<float> stepped = runChange(c, 0.0f, at, in);
        const size_t from = at + (c.after.oversample > 1 ? 2 * Oversampler::kLatency : 0);
        for (size_t i = from; i < in.size(); ++i) ASSERT_EQ(bitsOf(want[i]), bitsOf(stepped[i])) << "frame " << i;
        EXPECT_NE(bitsOf(want[at + 10]), bitsOf(glided[at + 10])) << "the change glides";
    }
}

// A gliding level moves in steps of at most 16 frames, counted from the
// change: how the host cuts its blocks changes no bit of the output. Each
// sample lies between what the old and the new level make of it.
TEST(ChainChanges, ALevelGlidesInStepsThatDoNotDependOnTheBlocks) {
    const std::vector<float> in = steptest::slowSine(4 * kPeriod);
    const Change c = changes()[0];
    const size_t at = kPeriod;
    const std::vector<float> blocks = runChange(c, 10.0f, at, in);
    for (unsigned odd : {1u, 7u, 33u, 500u}) {
        const std::vector<float> other = runChange(c, 10.0f, at, in, odd);
        for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(bitsOf(blocks[i]), bitsOf(other[i])) << odd << ", frame " << i;
    }
    size_t levels = 0;
    float last = -1;
    for (size_t i = at; i < at + 480; ++i) {
        const float low = curveref::scalarReference(in[i], c.levelBefore);
        const float high = curveref::scalarReference(in[i], c.levelAfter);
        ASSERT_LE(std::min(low, high), blocks[i]) << "frame " << i;
        ASSERT_GE(std::max(low, high), blocks[i]) << "frame " << i;
        if ((i - at) % EffectChain::kLevelStep == 0 && blocks[i] != last) ++levels;
        last = blocks[i];
    }
    EXPECT_EQ(curveref::scalarReference(in[at + 480], c.levelAfter), blocks[at + 480]) << "arrived after 10 ms";
    EXPECT_GE(levels, 480u / EffectChain::kLevelStep - 2) << "a new level every 16 frames";
}

// ---- real time --------------------------------------------------------------

std::string names(const ZektProbeCounts& counts) {
    std::string s;
    for (unsigned i = 0; i < counts.names && i < ZEKT_PROBE_MAX_NAMES; ++i)
        s += std::string(i ? ", " : "") + counts.name[i];
    return s;
}

// Off its defaults the chain turns denormals off for each process call and
// gives the caller's mode back: denormal input through the filters at 8x
// comes out as silence, and the control register the caller had (rounding
// towards zero, no flush) is as it was. At its defaults it leaves the mode
// alone, so the unit's own output is what the caller's mode makes it.
TEST(ChainRealTime, ProcessTurnsDenormalsOffForItsOwnWorkAndRestoresTheCallersMode) {
    if (!cpuHasSse()) GTEST_SKIP() << "processor without SSE";
    Rig rig(ProcessingPath::Sse, 0.0f, 1, 256);
    ChainSettings s;
    s.oversample = 8;
    rig.chain->apply(s);
    std::vector<float> in(512), out(512, 1.0f);
    for (size_t i = 0; i < in.size(); ++i) in[i] = (i % 2 ? -1.0f : 1.0f) * 1e-39f * static_cast<float>(1 + i % 7);
    const unsigned saved = readCsr();
    const unsigned caller = (saved & ~0x8040u) | 0x6000u;
    writeCsr(caller);
    rig.chain->process(in.data(), out.data(), 512);
    const unsigned after = readCsr();
    writeCsr(saved);
    EXPECT_EQ(caller & ~0x3Fu, after & ~0x3Fu) << std::hex << after;
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(0.0f, out[i]) << "frame " << i;
    Rig plain(ProcessingPath::Scalar, 0.0f, 1, 256);
    plain.chain->process(in.data(), out.data(), 512);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(in[i], out[i]) << "the unit alone at level 0, frame " << i;
}

TEST(ChainRealTime, ProcessSettersAndLevelChangesAllocateNothingAndTakeNoLock) {
    ASSERT_TRUE(realtimetest::probeReady());
    for (ProcessingPath path : paths()) {
        Rig rig(path, 0.5f, 2, 128);
        std::vector<float> in = signal(2, 1000), out(in.size());
        ZektProbeCounts counts;
        zekt_probe_arm();
        for (int factor : {1, 2, 4, 8, 2}) {
            ChainSettings s;
            s.oversample = factor;
            s.driveDb = 6;
            s.makeup = factor != 4;
            s.makeupMatch = factor == 8;
            s.mixPercent = 70;
            s.filter = factor == 2 || factor == 8 ? Oversampler::Filter::Minimum : Oversampler::Filter::Linear;
            s.bias = factor == 1 ? 0.0f : 0.1f * static_cast<float>(factor) - 0.3f;
            s.lowCutHz = factor == 4 ? 0.0f : 25.0f * static_cast<float>(factor);
            s.highCutHz = factor == 2 ? 0.0f : 20000.0f / static_cast<float>(factor);
            rig.chain->apply(s);
            rig.chain->setLevel(0.3f * static_cast<float>(factor) / 8 + 0.4f);
            rig.chain->process(in.data(), out.data(), 1000);
            rig.chain->process(in.data(), in.data(), 77);
        }
        rig.chain->reset();
        zekt_probe_disarm(&counts);
        EXPECT_EQ(0u, counts.allocations + counts.locks + counts.syscalls)
            << pathName(path) << ": " << counts.allocations << " allocation, " << counts.locks << " lock and "
            << counts.syscalls << " system calls (" << names(counts) << ")";
    }
}

// ---- settings ---------------------------------------------------------------

TEST(ChainSettingsCheck, RefusesValuesOutOfRangeWithOneLineNamingThem) {
    struct Case {
        ChainSettings s;
        const char* message;  // empty: accepted
    };
    auto make = [](float drive, float output, float mix, int factor) {
        ChainSettings s;
        s.driveDb = drive;
        s.outputDb = output;
        s.mixPercent = mix;
        s.oversample = factor;
        return s;
    };
    auto smooth = [](float ms) {
        ChainSettings s;
        s.smoothMs = ms;
        return s;
    };
    auto tone = [](float bias, float lowCut, float highCut) {
        ChainSettings s;
        s.bias = bias;
        s.lowCutHz = lowCut;
        s.highCutHz = highCut;
        return s;
    };
    const Case cases[] = {
        {make(0, 0, 100, 1), ""},
        {make(-24, 24, 0, 8), ""},
        {make(24.5f, 0, 100, 1), "drive 24.5 dB is out of range: -24 to 24 dB"},
        {make(0, -30, 100, 1), "output -30 dB is out of range: -24 to 24 dB"},
        {make(0, 0, 101, 1), "mix 101 % is out of range: 0 to 100 %"},
        {make(0, 0, NAN, 1), "mix nan % is out of range: 0 to 100 %"},
        {make(0, 0, 100, 3), "oversampling factor 3 is not one of 1, 2, 4, 8"},
        {make(0, 0, 100, 16), "oversampling factor 16 is not one of 1, 2, 4, 8"},
        {smooth(0), ""},
        {smooth(1000), ""},
        {smooth(1001), "smoothing 1001 ms is out of range: 0 to 1000 ms"},
        {smooth(-1), "smoothing -1 ms is out of range: 0 to 1000 ms"},
        {tone(0.5f, 20, 20000), ""},
        {tone(-0.5f, 2000, 1000), ""},
        {tone(0.51f, 0, 0), "bias 0.51 is out of range: -0.5 to 0.5"},
        {tone(NAN, 0, 0), "bias nan is out of range: -0.5 to 0.5"},
        {tone(0, 19, 0), "low-cut 19 Hz is out of range: 20 to 2000 Hz, or off"},
        {tone(0, 0, 20001), "high-cut 20001 Hz is out of range: 1000 to 20000 Hz, or off"},
        {tone(0, -5, 0), "low-cut -5 Hz is out of range: 20 to 2000 Hz, or off"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(c.message[0] == 0, zekthost::checkChainSettings(c.s, &error)) << c.message;
        EXPECT_EQ(c.message, error);
    }
}

}  // namespace
