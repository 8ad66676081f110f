// The x86-64 LV2 bundle in GStreamer (gst-launch-1.0 with the lv2 plug-in of
// gst-plugins-bad), in the pipeline the README gives: a float WAV decoded,
// through the element, encoded again. Floats pass through untouched, so the
// output is zekt-host process's bit for bit; with oversampling GStreamer does
// not compensate the reported latency, so its output is late by that many
// frames.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/hosts.h"

namespace {

using hosttest::quote;

struct PipelineCase {
    const char* name;
    const char* element;  // the plug-in's URI with '-' for ':'
    int channels;
    const char* properties;  // the element's properties
    const char* hostArgs;    // the same settings for zekt-host process
    long lagFrames;          // how late GStreamer's output is
};

// Oversampling adds the chain's 96 frames; GStreamer reads no latency port.
const PipelineCase kCases[] = {
    {"stereo", "urn-zekt-distortion-stereo", 2, "level=0.7", "--param Level=0.7", 0},
    {"mono with the chain", "urn-zekt-distortion-mono", 1, "level=0.3 drive=6 makeup=true mix=80",
     "--param Level=0.3 --drive 6 --makeup --mix 80", 0},
    {"stereo at 2x", "urn-zekt-distortion-stereo", 2, "level=0.9 oversample=2 output=-3",
     "--param Level=0.9 --oversample 2 --output -3", 96},
};

TEST(GStreamer, PipelineGivesTheHostsOutput) {
    if (ZEKT_HOSTS_SKIP[0]) GTEST_SKIP() << ZEKT_HOSTS_SKIP;
    hosttest::ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    for (const PipelineCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir / "in.wav", out = dir / "gst.wav";
        const std::vector<float> audio = hosttest::testAudio(hosttest::kRate, c.channels, 1.6f, 0x2545F491u);
        ASSERT_NO_FATAL_FAILURE(hosttest::writeFloatWav(in, c.channels, audio));
        // A registry of its own, so that neither the user's nor another
        // test's scan is used; the build tree's bundle only.
        const std::string script =
            "env HOME=" + quote(dir / "home") + " GST_REGISTRY=" + quote(dir / "registry.bin") +
            " LV2_PATH=" + quote(ZEKT_LV2_DIR) + " " + quote(GST_LAUNCH) + " -q filesrc location=" + quote(in) +
            " ! decodebin ! audioconvert ! " + c.element + " " + c.properties +
            " ! audioconvert ! audio/x-raw,format=F32LE ! wavenc ! filesink location=" + quote(out);
        const shelltest::HostRun r = shelltest::runScript(dir.path(), script);
        ASSERT_EQ(0, r.status) << "gst-launch-1.0:\n" << hosttest::tail(r);
        const std::vector<float> got = hosttest::readSound(out, c.channels);
        const std::vector<float> want = hosttest::hostProcess(dir, in, c.channels, c.hostArgs);
        ASSERT_EQ(audio.size(), want.size());
        EXPECT_EQ(audio.size(), got.size()) << "GStreamer's output should be as long as its input";
        EXPECT_EQ("", hosttest::bitDifference(got, want, c.channels, c.lagFrames));
        EXPECT_TRUE(hosttest::processed(got, audio)) << "GStreamer's output is mostly the input";
    }
}

}  // namespace
