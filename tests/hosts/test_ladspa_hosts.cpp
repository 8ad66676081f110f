// The x86-64 LADSPA plug-in in the LADSPA hosts of Debian: sox's ladspa
// effect and ladspa-sdk's applyplugin and analyseplugin, found through
// LADSPA_PATH, each against zekt-host process on the same audio and
// settings. sox carries samples as integers between its effects, and
// applyplugin writes 16-bit files: their outputs are zekt-host's within that
// conversion. sox -l reads the latency port and removes the latency.
#include <math.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/hosts.h"

namespace {

using hosttest::quote;

shelltest::HostRun ladspaHost(const hosttest::ScratchDir& dir, const char* program, const std::string& args) {
    return shelltest::runScript(dir.path(),
                                "env LADSPA_PATH=" + quote(ZEKT_LADSPA_DIR) + " " + quote(program) + " " + args);
}

// sox hands a LADSPA plug-in its samples rounded to steps of 2^-24 (its
// 32-bit integers to 24-bit floats) and rounds the plug-in's output the same
// way. The test audio lies on those steps already, so only the output's
// rounding remains: half a step. (Input off the steps would differ by more
// on the vector path, whose reciprocal estimate can jump between two
// neighbouring inputs.)
const double kSoxStep = 1.0 / 16777216.0;

std::vector<float> onSoxSteps(std::vector<float> s) {
    for (float& v : s) v = static_cast<float>(floor(static_cast<double>(v) / kSoxStep) * kSoxStep);
    return s;
}
// applyplugin writes 16-bit samples: one step of 2^-15.
const double kApplypluginAbsolute = 1.0 / 32768.0;

struct SoxCase {
    const char* name;
    int channels;
    const char* effect;    // sox's effect and its arguments
    const char* hostArgs;  // the same settings for zekt-host process
};

TEST(Sox, LadspaEffectGivesTheHostsOutputWithinSoxsIntegerSamples) {
    if (ZEKT_HOSTS_SKIP[0]) GTEST_SKIP() << ZEKT_HOSTS_SKIP;
    const SoxCase cases[] = {
        // The README's command: the level only, the other controls at their defaults.
        {"stereo", 2, "ladspa zekt_distortion_ladspa.so zekt_distortion_stereo 0.7", "--param Level=0.7"},
        {"mono with the chain", 1, "ladspa zekt_distortion_ladspa.so zekt_distortion_mono 0.3 6 0 1 80",
         "--param Level=0.3 --drive 6 --makeup --mix 80"},
        // -l: sox drops the reported 96 frames and drains as many at the end.
        // The oversampler's filters overshoot on this noise, -6 dB keeps the
        // output within sox's full scale.
        {"stereo at 2x, latency compensated", 2,
         "ladspa -l zekt_distortion_ladspa.so zekt_distortion_stereo 0.9 0 -6 0 100 2",
         "--param Level=0.9 --output -6 --oversample 2"},
    };
    hosttest::ScratchDir dir;
    for (const SoxCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir / "in.wav", out = dir / "sox.wav";
        // Within full scale: sox clips its integers there.
        const std::vector<float> audio = onSoxSteps(hosttest::testAudio(hosttest::kRate, c.channels, 0.99f, 0x51ED27u));
        ASSERT_NO_FATAL_FAILURE(hosttest::writeFloatWav(in, c.channels, audio));
        const shelltest::HostRun r = ladspaHost(dir, SOX, "-D " + quote(in) + " " + quote(out) + " " + c.effect);
        ASSERT_EQ(0, r.status) << "sox:\n" << hosttest::tail(r);
        const std::vector<float> got = hosttest::readSound(out, c.channels);
        const std::vector<float> want = hosttest::hostProcess(dir, in, c.channels, c.hostArgs);
        EXPECT_EQ("", hosttest::difference(got, want, c.channels, kSoxStep / 2, 0));
        EXPECT_TRUE(hosttest::processed(got, audio));
    }
}

TEST(Applyplugin, GivesTheHostsOutputWithinItsSixteenBitFile) {
    if (ZEKT_HOSTS_SKIP[0]) GTEST_SKIP() << ZEKT_HOSTS_SKIP;
    hosttest::ScratchDir dir;
    const std::string in = dir / "in.wav", out = dir / "applied.wav";
    const std::vector<float> audio = hosttest::testAudio(hosttest::kRate, 2, 0.99f, 0xA11CE5u);
    ASSERT_NO_FATAL_FAILURE(hosttest::writeFloatWav(in, 2, audio));
    // applyplugin takes every control input, in order (the filter, the
    // make-up to loudness, the bias, the DC blocker and the two cuts after
    // the latency output).
    const shelltest::HostRun r = ladspaHost(
        dir, APPLYPLUGIN,
        quote(in) + " " + quote(out) + " zekt_distortion_ladspa.so zekt_distortion_stereo 0.7 6 -3 0 80 1 0 0 0 2 0 0");
    ASSERT_EQ(0, r.status) << "applyplugin:\n" << hosttest::tail(r);
    const std::vector<float> got = hosttest::readSound(out, 2);
    const std::vector<float> want =
        hosttest::hostProcess(dir, in, 2, "--param Level=0.7 --drive 6 --output -3 --mix 80");
    EXPECT_EQ("", hosttest::difference(got, want, 2, kApplypluginAbsolute, 0));
    EXPECT_TRUE(hosttest::processed(got, audio));
}

// analyseplugin's listing: both plug-ins, each control with its range and
// default as the LV2 plug-ins have them, the latency an output.
TEST(Analyseplugin, ListsBothPluginsWithTheirControls) {
    if (ZEKT_HOSTS_SKIP[0]) GTEST_SKIP() << ZEKT_HOSTS_SKIP;
    hosttest::ScratchDir dir;
    const shelltest::HostRun r = ladspaHost(dir, ANALYSEPLUGIN, "zekt_distortion_ladspa.so");
    ASSERT_EQ(0, r.status) << "analyseplugin:\n" << hosttest::tail(r);
    for (const char* line :
         {"Plugin Label: \"zekt_distortion_mono\"", "Plugin Label: \"zekt_distortion_stereo\"",
          "\"Level\" input, control, 0 to 1, default 0.5", "\"Drive\" input, control, -24 to 24, default 0",
          "\"Output\" input, control, -24 to 24, default 0", "\"Make-up gain\" input, control, toggled, default 0",
          "\"Mix\" input, control, 0 to 100, default 100",
          "\"Oversampling\" input, control, 1 to 8, default 1, integer", "\"latency\" output, control, 0 to 96",
          "\"Oversampling filter\" input, control, 0 to 1, default 0, integer",
          "\"Make-up to loudness\" input, control, toggled, default 0"})
        EXPECT_NE(std::string::npos, r.out.find(line)) << line << "\n" << r.out;
}

}  // namespace
