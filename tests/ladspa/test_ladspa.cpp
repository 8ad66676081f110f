// The LADSPA plug-in as a LADSPA host loads it, with dlopen, in each
// architecture's tree: the two descriptions (the LV2 plug-ins' controls in
// the same order, ranges and defaults), run against the host's own chain on
// the same unit, controls out of range or NaN, buffers shared, real-time
// calls, and a plug-in without the unit's library beside it.
#include <dlfcn.h>
#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <ladspa.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "effect_chain.h"
#include "plugin_host.h"
#include "validate/rt_probe.h"
#include "support/shell.h"
#include "support/realtime.h"

namespace {

using shelltest::quote;

// Position of each control after the audio ports: a port's number is twice the channel count plus
// this value, so latency is port 8 on the mono plug-in and 10 on the stereo one. The same values
// index Instance::controls and the table of expected controls, so all three must change together.
// The latency output sits in the middle, and kControls is the count, 13.
enum {
    kLevel,
    kDrive,
    kOutput,
    kMakeup,
    kMix,
    kOversample,
    kLatency,
    kFilter,
    kMatch,
    kBias,
    kDcBlock,
    kLowCut,
    kHighCut,
    kControls
};

// Loads a plug-in file and looks up its LADSPA entry point. The handle is never closed, which
// keeps the code and the descriptors it hands out valid until the process ends. A failed load is
// recorded as a test failure and gives null; a missing symbol gives null without one.
LADSPA_Descriptor_Function entry(const char* path) {
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(nullptr, handle) << dlerror();
    return handle ? reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(handle, "ladspa_descriptor")) : nullptr;
}

// The static loads the plug-in once, on the first call, and later calls reuse the result. Index 0
// is mono and 1 is stereo; null means that the load failed or that the plug-in has no such index.
const LADSPA_Descriptor* plugin(unsigned long index) {
    static LADSPA_Descriptor_Function f = entry(ZEKT_LADSPA_PLUGIN);
    return f ? f(index) : nullptr;
}

// Comparing bits rather than values tells 0 from -0 and lets a NaN match an identical NaN, which
// == would not.
uint32_t bitsOf(float f) {
    uint32_t u;
    memcpy(&u, &f, sizeof u);
    return u;
}

// The default a host takes from a port's hints, as the LADSPA header says.
float hintedDefault(const LADSPA_PortRangeHint& h) {
    // The interpolation is linear only. That fits these ports, since the description test pins
    // their other hints and none is logarithmic. For Level, 0 to 1, the middle hint gives 0.5.
    const LADSPA_PortRangeHintDescriptor d = h.HintDescriptor;
    const float lo = h.LowerBound, hi = h.UpperBound;
    if (LADSPA_IS_HINT_DEFAULT_MINIMUM(d)) return lo;
    if (LADSPA_IS_HINT_DEFAULT_LOW(d)) return 0.75f * lo + 0.25f * hi;
    if (LADSPA_IS_HINT_DEFAULT_MIDDLE(d)) return 0.5f * (lo + hi);
    if (LADSPA_IS_HINT_DEFAULT_HIGH(d)) return 0.25f * lo + 0.75f * hi;
    if (LADSPA_IS_HINT_DEFAULT_MAXIMUM(d)) return hi;
    if (LADSPA_IS_HINT_DEFAULT_0(d)) return 0;
    if (LADSPA_IS_HINT_DEFAULT_1(d)) return 1;
    if (LADSPA_IS_HINT_DEFAULT_100(d)) return 100;
    if (LADSPA_IS_HINT_DEFAULT_440(d)) return 440;
    // No default hint at all: NaN equals nothing, so the comparison with the expected default
    // fails instead of passing by chance.
    return NAN;
}

// One LADSPA instance with every port connected.
struct Instance {
    // Takes the channel count from the index, 0 for one channel and 1 for two. If the plug-in or
    // the instance is missing, handle stays null and nothing is connected, so a test has to check
    // it before calling run.
    explicit Instance(unsigned long index) : d(plugin(index)), channels(static_cast<int>(index) + 1) {
        handle = d ? d->instantiate(d, 48000) : nullptr;
        if (!handle) return;
        // The ports point straight into this object's array. A test can therefore change a setting
        // by assigning to controls between runs, but the object must not be copied or moved: the
        // plug-in would keep the old addresses, and two destructors would clean up one handle.
        for (int i = 0; i < kControls; ++i)
            d->connect_port(handle, static_cast<unsigned long>(2 * channels + i), &controls[i]);
        d->activate(handle);
    }
    ~Instance() {
        if (!handle) return;
        d->deactivate(handle);
        d->cleanup(handle);
    }
    // Connects the audio ports anew on each call, because the blocks move along the buffers, while
    // the controls stay connected from the constructor. Inputs come first and outputs follow: in
    // stereo, ports 0 and 1 are read and 2 and 3 written.
    void run(float* const* ins, float* const* outs, unsigned long frames) {
        for (int c = 0; c < channels; ++c) {
            d->connect_port(handle, static_cast<unsigned long>(c), ins[c]);
            d->connect_port(handle, static_cast<unsigned long>(channels + c), outs[c]);
        }
        d->run(handle, frames);
    }
    const LADSPA_Descriptor* d;
    LADSPA_Handle handle = nullptr;
    int channels;
    // In the enum's order. Latency starts at -1, which is not a valid latency, so that a plug-in
    // that never writes the port is noticed. The four controls after kMatch have no initialiser
    // and are 0, so the DC blocker is off here although its port's default is 2.
    float controls[kControls] = {0.5f, 0, 0, 0, 100, 1, -1, 0, 0};
};

// Planar test audio over +-1.6, a stream per channel.
std::vector<std::vector<float>> planar(int channels, size_t frames, uint32_t seed = 0x1234567u) {
    // The generator runs on from one channel into the next, so the channels differ, while the same
    // seed gives the same audio on every call.
    std::vector<std::vector<float>> s(static_cast<size_t>(channels), std::vector<float>(frames));
    uint32_t x = seed;
    for (auto& ch : s)
        for (float& v : ch) {
            x = x * 1664525u + 1013904223u;
            // The upper 24 bits fit a float exactly. 0 becomes -1.6, 8388608 becomes 0 and
            // 12582912 becomes 0.8; +1.6 itself is the open end of the range.
            v = 1.6f * (static_cast<float>(x >> 8) / 8388608.0f - 1.0f);
        }
    return s;
}

// The plug-in's output for `in`, in blocks of the given sizes (repeated).
std::vector<std::vector<float>> runPlugin(Instance& p, const std::vector<std::vector<float>>& in,
                                          const std::vector<size_t>& blocks) {
    // The list of blocks must not be empty and needs a size above zero, or the loop could not
    // advance. The instance keeps its state from block to block and after the call.
    std::vector<std::vector<float>> out(in.size(), std::vector<float>(in[0].size()));
    for (size_t done = 0, b = 0; done < in[0].size(); ++b) {
        // The last block is cut to what is left. With 5000 frames and sizes 1, 511, 512, 513, 1700
        // and 64, one round takes 3301 frames, and the eleventh block asks for 1700 but gets 162.
        const size_t n = std::min(blocks[b % blocks.size()], in[0].size() - done);
        float* ins[2] = {};
        float* outs[2] = {};
        for (size_t c = 0; c < in.size(); ++c) {
            // LADSPA's connect_port takes a pointer to non-const data even for an input. The
            // output has a buffer of its own here, so `in` is not used as one.
            ins[c] = const_cast<float*>(in[c].data()) + done;
            outs[c] = out[c].data() + done;
        }
        p.run(ins, outs, n);
        done += n;
    }
    return out;
}

// What the host's chain gives for `in` with these settings, on a unit of the
// same library (streamed, latency not removed, as a plug-in's output is).
std::vector<std::vector<float>> chainOutput(const std::vector<std::vector<float>>& in, float level,
                                            const zekthost::ChainSettings& s) {
    // The library is opened by the first call and kept; an empty path marks it as not opened yet.
    // The unit and the chain are new on each call, so no audio state carries over from one
    // comparison to the next.
    static zekthost::PluginLibrary library;
    std::string error;
    if (library.path().empty()) {
        EXPECT_TRUE(library.open(ZEKT_PLUGIN_PATH, &error)) << error;
    }
    static GlobalRecord global = {nullptr, nullptr};
    zekthost::UnitInstance unit;
    EXPECT_TRUE(unit.create(library.descriptor(), &global, &error)) << error;
    const int C = static_cast<int>(in.size());
    const size_t frames = in[0].size();
    zekthost::EffectChain chain(&unit, 0, C, 512);
    chain.setLevel(level);
    chain.apply(s);
    std::vector<float> x(frames * in.size());
    // The chain works on interleaved samples: channel c of frame f is at f * channels + c, so the
    // right sample of stereo frame 3 is at index 7. The planar form is restored afterwards for the
    // comparison.
    for (size_t f = 0; f < frames; ++f)
        for (size_t c = 0; c < in.size(); ++c) x[f * in.size() + c] = in[c][f];
    // The whole signal goes through in one call, whereas runPlugin splits it. Equal output
    // therefore also shows that the plug-in's block sizes leave no trace.
    chain.process(x.data(), x.data(), static_cast<unsigned>(frames));
    std::vector<std::vector<float>> out(in.size(), std::vector<float>(frames));
    for (size_t f = 0; f < frames; ++f)
        for (size_t c = 0; c < in.size(); ++c) out[c][f] = x[f * in.size() + c];
    return out;
}

// Gives an empty string when all samples match, so that EXPECT_EQ("", ...) prints the place of the
// first mismatch. The loops follow the sizes of `a`, so `b` must be at least as large. The values
// are printed with six decimals and can look alike although their bits differ.
std::string firstDifference(const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b) {
    for (size_t c = 0; c < a.size(); ++c)
        for (size_t f = 0; f < a[c].size(); ++f)
            if (bitsOf(a[c][f]) != bitsOf(b[c][f]))
                return "channel " + std::to_string(c) + " frame " + std::to_string(f) + ": " + std::to_string(a[c][f]) +
                       " against " + std::to_string(b[c][f]);
    return "";
}

TEST(LadspaPlugin, DescribesTheLv2PluginsControlsInTheirOrderRangesAndDefaults) {
    const zekthost::ChainSettings defaults;
    const LADSPA_PortRangeHintDescriptor bounded = LADSPA_HINT_BOUNDED_BELOW | LADSPA_HINT_BOUNDED_ABOVE;
    struct Control {
        const char* name;
        bool input;
        LADSPA_PortRangeHintDescriptor hints;  // besides the default
        float minimum, maximum, fallback;
    };
    const float minDb = zekthost::ChainSettings::kMinGainDb, maxDb = zekthost::ChainSettings::kMaxGainDb;
    // One row per enum value, in the same order. The zero limits of the toggled rows are fillers:
    // those ports carry no bounds, so their limits are not compared.
    const Control controls[kControls] = {
        {"Level", true, bounded, 0, 1, 0.5f},
        {"Drive", true, bounded, minDb, maxDb, defaults.driveDb},
        {"Output", true, bounded, minDb, maxDb, defaults.outputDb},
        {"Make-up gain", true, LADSPA_HINT_TOGGLED, 0, 0, 0},
        {"Mix", true, bounded, 0, 100, defaults.mixPercent},
        {"Oversampling", true, bounded | LADSPA_HINT_INTEGER, 1, 8, static_cast<float>(defaults.oversample)},
        {"latency", false, bounded | LADSPA_HINT_INTEGER, 0, zekthost::Oversampler::kLatency, 0},
        {"Oversampling filter", true, bounded | LADSPA_HINT_INTEGER, 0, 1, 0},
        {"Make-up to loudness", true, LADSPA_HINT_TOGGLED, 0, 0, 0},
        {"Bias", true, bounded, -0.5f, 0.5f, 0},
        {"DC blocker", true, bounded | LADSPA_HINT_INTEGER, 0, 2, 2},
        {"Low cut", true, bounded, 0, 2000, 0},
        {"High cut", true, bounded, 0, 20000, 0},
    };
    const char* labels[] = {"zekt_distortion_mono", "zekt_distortion_stereo"};
    const char* names[] = {"ZEKT Distortion (mono)", "ZEKT Distortion (stereo)"};
    const std::vector<std::vector<const char*>> audio = {{"In", "Out"},
                                                         {"Left In", "Right In", "Left Out", "Right Out"}};
    for (unsigned long p = 0; p < 2; ++p) {
        SCOPED_TRACE(labels[p]);
        const LADSPA_Descriptor* d = plugin(p);
        ASSERT_NE(nullptr, d);
        EXPECT_STREQ(labels[p], d->Label);
        EXPECT_STREQ(names[p], d->Name);
        EXPECT_TRUE(LADSPA_IS_HARD_RT_CAPABLE(d->Properties));
        EXPECT_FALSE(LADSPA_IS_INPLACE_BROKEN(d->Properties));
        const size_t C = p + 1;
        // 15 ports for mono and 17 for stereo.
        ASSERT_EQ(2 * C + kControls, d->PortCount);
        for (size_t i = 0; i < 2 * C; ++i) {
            EXPECT_STREQ(audio[p][i], d->PortNames[i]);
            EXPECT_EQ(LADSPA_PORT_AUDIO | (i < C ? LADSPA_PORT_INPUT : LADSPA_PORT_OUTPUT), d->PortDescriptors[i]);
        }
        for (size_t i = 0; i < kControls; ++i) {
            const Control& c = controls[i];
            SCOPED_TRACE(c.name);
            const LADSPA_PortRangeHint& h = d->PortRangeHints[2 * C + i];
            EXPECT_STREQ(c.name, d->PortNames[2 * C + i]);
            EXPECT_EQ(LADSPA_PORT_CONTROL | (c.input ? LADSPA_PORT_INPUT : LADSPA_PORT_OUTPUT),
                      d->PortDescriptors[2 * C + i]);
            // The default bits are masked out because several hints can stand for the same number:
            // over -24 to 24, both "middle" and "0" give 0. The default is compared by value below
            // instead.
            EXPECT_EQ(c.hints, h.HintDescriptor & ~LADSPA_HINT_DEFAULT_MASK);
            // Testing the lower bound is enough, as the check above has already required either
            // both bounds or neither.
            if (LADSPA_IS_HINT_BOUNDED_BELOW(h.HintDescriptor)) {
                EXPECT_EQ(c.minimum, h.LowerBound);
                EXPECT_EQ(c.maximum, h.UpperBound);
            }
            EXPECT_EQ(c.fallback, hintedDefault(h));
        }
    }
    EXPECT_NE(plugin(0)->UniqueID, plugin(1)->UniqueID);
    EXPECT_LT(plugin(1)->UniqueID, 0x1000000u);
    // A host counts the index up until it gets null, so the first index past the stereo plug-in
    // has to end the list.
    EXPECT_EQ(nullptr, plugin(2));
}

// Settings as a host sets the controls (level first), and the chain's.
struct SettingsCase {
    const char* name;
    // Written to the first six control ports, so the order must be that of kLevel to kOversample.
    // The level is repeated below because the chain takes it through setLevel, not through its
    // settings.
    float controls[6];  // level, drive, output, makeup, mix, oversample
    float level;
    zekthost::ChainSettings chain;
};

// Fields not named here keep the defaults of ChainSettings.
zekthost::ChainSettings settings(float drive, float output, bool makeup, float mix, int factor) {
    zekthost::ChainSettings s;
    s.driveDb = drive;
    s.outputDb = output;
    s.makeup = makeup;
    s.mixPercent = mix;
    s.oversample = factor;
    return s;
}

// Each plug-in against the chain on the same audio, in blocks of uneven
// sizes: the defaults (the unit alone), every control, and values out of
// range or NaN, which the plug-in clamps to the range or takes as the
// default (an oversampling factor between two is the nearest).
TEST(LadspaPlugin, RunGivesTheChainsOutputWithControlsClampedToTheirRanges) {
    // Each row pairs raw port values with what they should amount to. In "out of range", 7, 100,
    // -100, -5 and 100 become 1, 24, -24, 0 and 8. Factor 3 is as far from 2 as from 4 and goes up
    // to 4, and a toggle of 0.25 counts as on because it is above zero.
    const SettingsCase cases[] = {
        {"defaults", {0.5f, 0, 0, 0, 100, 1}, 0.5f, settings(0, 0, false, 100, 1)},
        {"the level alone", {0.7f, 0, 0, 0, 100, 1}, 0.7f, settings(0, 0, false, 100, 1)},
        {"every control", {0.8f, 6, -3, 0, 70, 2}, 0.8f, settings(6, -3, false, 70, 2)},
        {"make-up at 8x", {0.3f, -6, 0, 1, 100, 8}, 0.3f, settings(-6, 0, true, 100, 8)},
        {"out of range", {7, 100, -100, 0, -5, 100}, 1, settings(24, -24, false, 0, 8)},
        {"NaN", {NAN, NAN, NAN, NAN, NAN, NAN}, 0.5f, settings(0, 0, false, 100, 1)},
        {"toggle above zero, factor 3", {0.6f, 0, 0, 0.25f, 100, 3}, 0.6f, settings(0, 0, true, 100, 4)},
    };
    for (unsigned long p = 0; p < 2; ++p) {
        for (const SettingsCase& c : cases) {
            SCOPED_TRACE(std::string(p ? "stereo " : "mono ") + c.name);
            Instance plug(p);
            ASSERT_NE(nullptr, plug.handle);
            for (int i = 0; i < 6; ++i) plug.controls[i] = c.controls[i];
            const auto in = planar(plug.channels, 5000);
            // 511, 512 and 513 lie around the 512 that chainOutput passes to its chain, and 1 and
            // 1700 are far to either side.
            const auto got = runPlugin(plug, in, {1, 511, 512, 513, 1700, 64});
            EXPECT_EQ("", firstDifference(got, chainOutput(in, c.level, c.chain)));
            // Read after the runs, when the plug-in has written the port: 0 without oversampling,
            // otherwise the same latency for every factor.
            EXPECT_EQ(c.chain.oversample > 1 ? zekthost::Oversampler::kLatency : 0u,
                      static_cast<unsigned>(plug.controls[kLatency]));
        }
    }
}

// The bias, DC blocker and tone controls against the chain at the settings
// they stand for: a corner below half its range's low end is off, one
// between that and the low end is the low end.
TEST(LadspaPlugin, TheBiasAndToneControlsGiveTheChainsOutput) {
    auto tone = [](float bias, zekthost::ChainSettings::DcBlock dc, float low, float high) {
        zekthost::ChainSettings s;
        s.bias = bias;
        s.dcBlock = dc;
        s.lowCutHz = low;
        s.highCutHz = high;
        return s;
    };
    using DcBlock = zekthost::ChainSettings::DcBlock;
    // The low cut's range starts at 20 and the high cut's at 1000, so the halves are 10 and 500:
    // 12 and 600 are raised to 20 and 1000, while 9 and 450 switch the cuts off. The blocker's
    // port counts 0 as off, 1 as on and 2 as automatic.
    const struct {
        const char* name;
        float bias, dc, low, high;
        zekthost::ChainSettings chain;
    } cases[] = {
        {"bias, both cuts", 0.2f, 2, 100, 5000, tone(0.2f, DcBlock::Auto, 100, 5000)},
        {"bias without the blocker, cuts at their low ends", -0.3f, 0, 12, 600, tone(-0.3f, DcBlock::Off, 20, 1000)},
        {"the blocker alone, cuts off", 0, 1, 9, 450, tone(0, DcBlock::On, 0, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Instance plug(1);
        ASSERT_NE(nullptr, plug.handle);
        plug.controls[kLevel] = 0.6f;
        plug.controls[kBias] = c.bias;
        plug.controls[kDcBlock] = c.dc;
        plug.controls[kLowCut] = c.low;
        plug.controls[kHighCut] = c.high;
        const auto in = planar(2, 4000);
        EXPECT_EQ("", firstDifference(runPlugin(plug, in, {512, 100, 1000}), chainOutput(in, 0.6f, c.chain)));
    }
}

// Inputs and outputs sharing buffers in any way, with the chain off and on.
TEST(LadspaPlugin, InPlaceAndCrossedBuffersGiveTheSameOutput) {
    for (float factor : {1.0f, 2.0f}) {
        SCOPED_TRACE(factor);
        const auto in = planar(2, 3000);
        Instance reference(1);
        reference.controls[kOversample] = factor;
        const auto want = runPlugin(reference, in, {1000});
        // Separate instances, because each carries its own state through the three blocks and must
        // start from the same point as the reference.
        Instance shared(1), crossed(1);
        shared.controls[kOversample] = crossed.controls[kOversample] = factor;
        auto a = in, b = in;
        for (size_t done = 0; done < 3000; done += 1000) {
            float* l[2] = {a[0].data() + done, a[1].data() + done};
            shared.run(l, l, 1000);
            float* ins[2] = {b[0].data() + done, b[1].data() + done};
            // The left output lands on the right input and the other way round. A plug-in that
            // finished one channel before reading the other would overwrite input it still needs.
            float* outs[2] = {b[1].data() + done, b[0].data() + done};
            crossed.run(ins, outs, 1000);
        }
        EXPECT_EQ("", firstDifference(a, want));
        // After the crossed runs b[1] holds the left channel, so the two are swapped back before
        // comparing.
        std::swap(b[0], b[1]);
        EXPECT_EQ("", firstDifference(b, want));
    }
}

TEST(LadspaPlugin, RunAllocatesNothingAndTakesNoLock) {
    ASSERT_TRUE(realtimetest::probeReady());
    Instance plug(1);
    ASSERT_NE(nullptr, plug.handle);
    // Everything that needs memory is set up before the probe is armed; between arming and
    // disarming there are only control writes and runs.
    auto in = planar(2, 1100);
    std::vector<std::vector<float>> out(2, std::vector<float>(1100));
    float* ins[2] = {in[0].data(), in[1].data()};
    float* outs[2] = {out[0].data(), out[1].data()};
    ZektProbeCounts counts;
    zekt_probe_arm();
    plug.run(ins, outs, 1100);
    // Changing the controls between runs brings the work of switching settings under the probe
    // too. The factor doubles as a source for the others: 8 gives a drive of 8, a mix of 60 and a
    // level of 0.8, and NaN reaches all of them but the make-up.
    for (float factor : {1.0f, 2.0f, 4.0f, 8.0f, NAN, 2.0f}) {
        plug.controls[kOversample] = factor;
        plug.controls[kDrive] = factor;
        plug.controls[kMakeup] = factor == 4.0f ? 0.0f : 1.0f;
        plug.controls[kMix] = 100 - 5 * factor;
        plug.controls[kLevel] = 0.1f * factor;
        plug.run(ins, outs, 1100);
        plug.run(ins, ins, 33);
    }
    zekt_probe_disarm(&counts);
    std::string names;
    // The list is built only after disarming, since the strings allocate. The second limit keeps
    // the loop inside the name array if the count is larger.
    for (unsigned i = 0; i < counts.names && i < ZEKT_PROBE_MAX_NAMES; ++i) names += std::string(" ") + counts.name[i];
    EXPECT_EQ(0u, counts.allocations + counts.locks + counts.syscalls)
        << counts.allocations << " allocation, " << counts.locks << " lock, " << counts.syscalls
        << " system calls:" << names;
}

// A copy of the plug-in in a folder without the unit's library: no plug-in,
// and one line on standard error that names the file it looked for.
TEST(LadspaPlugin, WithoutTheUnitsLibraryBesideItThereIsNoPluginAndALineSaysWhy) {
    // An array and not a pointer to a literal, because mkdtemp writes the folder's name over the
    // X's.
    char tmpl[] = "/tmp/zekt_ladspa_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    const std::string dir = tmpl, copy = dir + "/zekt_distortion_ladspa.so", err = dir + "/stderr";
    // A copy is a different file to dlopen, so it is loaded afresh instead of giving back the
    // plug-in that earlier tests loaded.
    ASSERT_EQ(0, system(("cp " + quote(ZEKT_LADSPA_PLUGIN) + " " + quote(copy)).c_str()));
    fflush(stderr);
    // Descriptor 2 itself is redirected, which catches the message whether it is written through
    // stdio or directly. The duplicate kept in `saved` is what restores it.
    const int saved = dup(2), file = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, 2);
    // The copy itself is expected to load; the absent library shows only as a null descriptor.
    // Both calls are made while the redirection is in place, so a message from either is caught.
    LADSPA_Descriptor_Function f = entry(copy.c_str());
    const LADSPA_Descriptor* d = f ? f(0) : nullptr;
    // Flushed before descriptor 2 is restored, or buffered text would miss the file.
    fflush(stderr);
    dup2(saved, 2);
    close(file);
    close(saved);
    EXPECT_EQ(nullptr, d);
    const std::string said = shelltest::slurp(err);
    EXPECT_EQ(1u, shelltest::lines(said)) << said;
    // Position 0 means that the line starts with this text, not merely that it contains it.
    EXPECT_EQ(0u, said.find("zekt_distortion_ladspa.so: cannot load plug-in " + dir + "/zekt_distortion.so")) << said;
    system(("rm -rf " + quote(dir)).c_str());
}

}  // namespace
