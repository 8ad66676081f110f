// The two architectures' builds side by side (run in the x86-64 tree, with
// the i386 release tree beside it): the units give the same bits for the same
// inputs on both paths, and so does each host's chain around them at every
// setting; each host refuses the other's plug-in in one line, and both LV2
// bundles describe the same plug-ins.
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/shell.h"
#include "support/scratch.h"
#include "support/plugin.h"
#include "support/sound.h"

namespace {

using plugintest::bitsOf;
using plugintest::floatOf;

using shelltest::quote;
using shelltest::slurp;

const std::string kOther = ZEKT_OTHER_ARCH_BUILD;

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The other tree's file, or a skip naming what is missing.
#define REQUIRE_OTHER(path)                                                             \
    do {                                                                                \
        if (!exists(path))                                                              \
            GTEST_SKIP() << "no build of the other architecture: " << (path)            \
                         << " is missing (scripts/test.sh builds the i386 tree first)"; \
    } while (0)

using scratch::ScratchDir;

struct CommandRun {
    int status;
    std::string err;
};

CommandRun run(const ScratchDir& dir, const std::string& command) {
    const std::string err = dir / ".stderr";
    const int raw = system((command + " >/dev/null 2>" + quote(err) + " </dev/null").c_str());
    return CommandRun{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(err)};
}

// The special values, each several times at shifted positions, so that
// they meet both the vector routine's 8-sample body and its tail; then
// random bit patterns (every exponent, NaNs and subnormals included) and
// random samples in the audio range.
std::vector<float> inputs(size_t randomBits, size_t randomSamples) {
    const uint32_t specials[] = {
        0x00000000u, 0x80000000u, 0x00000001u, 0x80000001u, 0x007FFFFFu, 0x807FFFFFu,  // zeros, subnormals
        0x00800000u, 0x80800000u, 0x7F7FFFFFu, 0xFF7FFFFFu,                            // FLT_MIN, FLT_MAX
        0x3F800000u, 0xBF800000u, 0x3F7FFFFFu, 0x3F800001u, 0x3F000000u, 0xC0000000u,  // around 1
        0x7F800000u, 0xFF800000u,                                                      // infinities
        0x7FC00000u, 0xFFC00000u, 0x7F800001u, 0xFF800001u, 0x7FFFFFFFu, 0xFFFFFFFFu,  // NaNs
        0x7FA5A5A5u, 0xFFBFFFFFu, 0x2F800000u, 0x5F800000u, 0xDF800000u, 0x1E3CE508u,
    };
    std::mt19937 rng(20261224u);
    std::vector<float> v;
    for (int shift = 0; shift < 9; ++shift) {
        for (uint32_t s : specials) v.push_back(floatOf(s));
        for (int i = 0; i < shift + 1; ++i) v.push_back(floatOf(static_cast<uint32_t>(rng())));
    }
    for (size_t i = 0; i < randomBits; ++i) v.push_back(floatOf(static_cast<uint32_t>(rng())));
    std::uniform_real_distribution<float> audio(-4.0f, 4.0f);
    for (size_t i = 0; i < randomSamples; ++i) v.push_back(audio(rng));
    return v;
}

// Every level the tests and validate use, the edges around 1, and random ones.
std::vector<float> levels() {
    std::vector<float> l = {0.0f,  0.1f,       0.2f, 0.25f, 0.3f,     0.5f,      0.6f,
                            0.7f,  0.75f,      0.8f, 0.9f,  0.9999f,  0.99999f,  floatOf(0x3F7FFFFFu),
                            1.0f,  1.0000001f, 1.5f, 2.0f,  INFINITY, -INFINITY, NAN,
                            -0.5f, 1e-30f};
    std::mt19937 rng(7u);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int i = 0; i < 8; ++i) l.push_back(unit(rng));
    return l;
}

std::vector<uint32_t> readBits(const std::string& path) {
    const std::string bytes = slurp(path);
    std::vector<uint32_t> out(bytes.size() / 4);
    if (!out.empty()) memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

TEST(BitIdentity, BothArchitecturesGiveTheSameBitsOnBothPaths) {
    const std::string otherBits = kOther + "/tests/zekt-bits";
    const std::string otherPlugin = kOther + "/dsp/zekt_distortion.so";
    REQUIRE_OTHER(otherBits);
    REQUIRE_OTHER(otherPlugin);
    ScratchDir dir;
    const std::vector<float> in = inputs(1u << 20, 1u << 18);
    {
        FILE* f = fopen((dir / "in.raw").c_str(), "wb");
        ASSERT_NE(nullptr, f);
        ASSERT_EQ(in.size(), fwrite(in.data(), 4, in.size(), f));
        ASSERT_EQ(0, fclose(f));
    }
    const struct {
        std::string program, plugin, out;
    } builds[] = {
        {ZEKT_BITS_PATH, ZEKT_PLUGIN_PATH, dir / "own.raw"},
        {otherBits, otherPlugin, dir / "other.raw"},
    };
    size_t compared = 0;
    for (const char* path : {"scalar", "sse"}) {
        for (float level : levels()) {
            char levelBits[16];
            snprintf(levelBits, sizeof levelBits, "%08x", static_cast<unsigned>(bitsOf(level)));
            SCOPED_TRACE(std::string(path) + " path, level bits " + levelBits);
            for (const auto& b : builds) {
                const CommandRun r = run(dir, quote(b.program) + " " + quote(b.plugin) + " " + path + " " +
                                                  quote(dir / "in.raw") + " " + quote(b.out) + " " + levelBits);
                ASSERT_EQ(0, r.status) << b.program << ": " << r.err;
            }
            const std::vector<uint32_t> own = readBits(builds[0].out), other = readBits(builds[1].out);
            ASSERT_EQ(in.size(), own.size());
            ASSERT_EQ(in.size(), other.size());
            int reported = 0;
            size_t differ = 0;
            for (size_t i = 0; i < in.size(); ++i) {
                // NaN outputs compare as NaNs: the vector routine's body and
                // tail may give a negative NaN input different signs.
                const bool same = own[i] == other[i] || (isnan(floatOf(own[i])) && isnan(floatOf(other[i])));
                if (same) continue;
                ++differ;
                if (reported++ < 5)
                    ADD_FAILURE() << "sample " << i << ", input bits " << std::hex << bitsOf(in[i]) << ": x86-64 "
                                  << own[i] << ", i386 " << other[i];
            }
            EXPECT_EQ(0u, differ) << "of " << in.size() << " samples";
            compared += in.size();
        }
    }
    RecordProperty("samples_compared", std::to_string(compared));
}

// The chain around the unit, as a user runs it: each build's zekt-host
// processes the same file with the same chain settings, and the two outputs
// hold the same bits. Each stage with arithmetic of its own is on in some
// case: the mix, every oversampling factor, the gains, make-up gain, and a
// level ramped block by block with make-up following it; the bias, the DC
// blocker and the tone filters, whose sections each build designs from the C
// library's sines (and the presets, which take them together); and the
// dither of an integer output, which draws the same noise on both.
TEST(BitIdentity, BothArchitecturesChainsGiveTheSameBitsAtEverySetting) {
    const std::string otherHost = kOther + "/host/zekt-host";
    const std::string otherPlugin = kOther + "/dsp/zekt_distortion.so";
    REQUIRE_OTHER(otherHost);
    REQUIRE_OTHER(otherPlugin);
    ScratchDir dir;
    // Two channels of noise and tones up to 1.5 times full scale, so that
    // the curve bends, the filters ring and the mix weighs unlike signals.
    const size_t frames = 96000;
    std::vector<float> in(2 * frames);
    std::mt19937 rng(1234u);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    for (size_t f = 0; f < frames; ++f) {
        const double t = static_cast<double>(f) / 48000.0;
        in[2 * f] = static_cast<float>(sin(2 * M_PI * 997.0 * t)) + noise(rng);
        in[2 * f + 1] = static_cast<float>(1.2 * sin(2 * M_PI * 13001.0 * t + 1.0)) * (f % 4000 < 2000 ? 1.0f : 0.1f) +
                        noise(rng) * 0.6f;
    }
    ASSERT_EQ("", soundtest::writeSamples(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000, in, false));
    const char* const settings[] = {
        "--mix 30",
        "--oversample 2",
        "--oversample 4",
        "--oversample 8",
        "--drive 9 --output -4.5 --mix 99",
        "--makeup --drive -7",
        "--encoding pcm16 --drive 6",
        "--bias 0.2 --low-cut 100 --high-cut 6000 --oversample 2",
        "--bias -0.35 --dc-block off --drive 6 --makeup",
        "--ramp Level=0:1 --bias 0.3 --high-cut 3000 --block 100",
        "--preset fuzz",
        "--preset warm --encoding pcm16",
        "--ramp Level=0:1 --block 100",
        "--ramp Level=0.05:0.99 --makeup --drive 4 --mix 60 --oversample 8 --block 333",
    };
    const struct {
        std::string host, plugin, out;
    } builds[] = {
        {ZEKT_HOST_PATH, ZEKT_PLUGIN_PATH, dir / "own.wav"},
        {otherHost, otherPlugin, dir / "other.wav"},
    };
    for (const char* path : {"scalar", "sse"})
        for (const char* setting : settings) {
            SCOPED_TRACE(std::string(path) + " path, " + setting);
            std::vector<float> out[2];
            for (int b = 0; b < 2; ++b) {
                const CommandRun r = run(dir, quote(builds[b].host) + " process " + quote(builds[b].plugin) + " " +
                                                  quote(dir / "in.wav") + " " + quote(builds[b].out) + " --path " +
                                                  path + " --quiet " + setting);
                ASSERT_EQ(0, r.status) << builds[b].host << ": " << r.err;
                SF_INFO info;
                std::string error;
                out[b] = soundtest::readSamples(builds[b].out, &info, &error);
                ASSERT_EQ("", error);
                ASSERT_EQ(in.size(), out[b].size());
            }
            size_t differ = 0;
            for (size_t i = 0; i < in.size(); ++i) {
                if (bitsOf(out[0][i]) == bitsOf(out[1][i])) continue;
                if (differ++ < 5)
                    ADD_FAILURE() << "frame " << i / 2 << ", channel " << i % 2 << ": x86-64 " << out[0][i] << ", i386 "
                                  << out[1][i];
            }
            EXPECT_EQ(0u, differ) << "of " << in.size() << " samples";
        }
}

// One line, exit status 1, naming the plug-in and the class it is of: "PATH
// is a 32-bit plug-in; this zekt-host is 64-bit: use the 32-bit one".
void expectRefused(const CommandRun& r, const std::string& plugin, const std::string& pluginBits,
                   const std::string& hostBits) {
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_EQ(r.err.size() - 1, r.err.find('\n')) << "not one line: " << r.err;
    EXPECT_NE(std::string::npos, r.err.find(plugin)) << r.err;
    const std::string own = plugin + " is a " + pluginBits + "-bit plug-in; this zekt-host is " + hostBits +
                            "-bit: use the " + pluginBits + "-bit one";
    EXPECT_NE(std::string::npos, r.err.find(own)) << r.err;
}

TEST(OtherArchitecture, EachHostRefusesThePlugInOfTheOtherClass) {
    const std::string otherHost = kOther + "/host/zekt-host";
    const std::string otherPlugin = kOther + "/dsp/zekt_distortion.so";
    REQUIRE_OTHER(otherHost);
    REQUIRE_OTHER(otherPlugin);
    ScratchDir dir;
    for (const char* command : {"info", "curve"}) {
        SCOPED_TRACE(command);
        expectRefused(run(dir, quote(ZEKT_HOST_PATH) + " " + command + " " + quote(otherPlugin)), otherPlugin, "32",
                      "64");
        expectRefused(run(dir, quote(otherHost) + " " + command + " " + quote(ZEKT_PLUGIN_PATH)), ZEKT_PLUGIN_PATH,
                      "64", "32");
    }
    // Each host still runs its own.
    EXPECT_EQ(0, run(dir, quote(ZEKT_HOST_PATH) + " info " + quote(ZEKT_PLUGIN_PATH)).status);
    EXPECT_EQ(0, run(dir, quote(otherHost) + " info " + quote(otherPlugin)).status);
}

// The same URIs, ports, names, ranges and defaults: a session saved with one
// architecture's bundle opens with the other's.
TEST(OtherArchitecture, BothBundlesDescribeThePlugInsAlike) {
    const std::string otherBundle = kOther + "/lib/lv2/zekt-distortion.lv2";
    REQUIRE_OTHER(otherBundle + "/zekt-distortion.ttl");
    for (const char* name : {"manifest.ttl", "zekt-distortion.ttl"}) {
        SCOPED_TRACE(name);
        const std::string own = slurp(std::string(ZEKT_LV2_BUNDLE) + "/" + name);
        EXPECT_NE(std::string::npos, own.find("urn:zekt:distortion:stereo"));
        EXPECT_EQ(own, slurp(otherBundle + "/" + name));
    }
}

}  // namespace
