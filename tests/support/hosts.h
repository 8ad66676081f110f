// What the tests of third-party hosts share: a scratch folder, test audio,
// zekt-host process as the reference, and the comparison of two outputs.
#ifndef ZEKT_TESTS_SUPPORT_HOSTS_H
#define ZEKT_TESTS_SUPPORT_HOSTS_H

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/shell.h"
#include "support/sound.h"

namespace hosttest {

using shelltest::quote;

const int kRate = 48000;

/// A sample as text that reads back as the same float.
inline std::string exact(float v) {
    char text[32];
    snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
    return text;
}

/// A folder of its own under /tmp, removed with everything in it.
class ScratchDir {
public:
    ScratchDir() {
        char tmpl[] = "/tmp/zekt_hosts_XXXXXX";
        if (mkdtemp(tmpl)) mPath = tmpl;
    }
    ~ScratchDir() {
        if (!mPath.empty()) system(("rm -rf " + quote(mPath)).c_str());
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string operator/(const std::string& name) const { return mPath + "/" + name; }
    const std::string& path() const { return mPath; }

private:
    std::string mPath;
};

/// Interleaved test audio: noise over +-peak with the curve's landmarks (0,
/// +-peak/2, +-peak) mixed in, each channel a stream of its own so that a swap
/// shows.
inline std::vector<float> testAudio(long frames, int channels, float peak, uint32_t seed) {
    const float landmarks[] = {0.0f, 0.5f, -0.5f, 1.0f, -1.0f};
    std::vector<float> s(static_cast<size_t>(frames) * static_cast<size_t>(channels));
    uint32_t x = seed;
    for (size_t i = 0; i < s.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        const float noise = static_cast<float>(x >> 8) / 8388608.0f - 1.0f;  // [-1, 1)
        s[i] = i % 89 == 0 ? peak * landmarks[(i / 89) % 5] : peak * noise;
    }
    return s;
}

/// Writes a 32-bit float WAV file, or fails the test.
inline void writeFloatWav(const std::string& path, int channels, const std::vector<float>& samples) {
    ASSERT_EQ("", soundtest::writeSamples(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, channels, kRate, samples, false));
}

/// A sound file's samples, its channels and rate checked.
inline std::vector<float> readSound(const std::string& path, int channels) {
    SF_INFO info;
    std::string error;
    std::vector<float> s = soundtest::readSamples(path, &info, &error);
    EXPECT_EQ("", error);
    EXPECT_EQ(channels, info.channels) << path;
    EXPECT_EQ(kRate, info.samplerate) << path;
    return s;
}

/// The tail of a program's output, for a failure message.
inline std::string tail(const shelltest::HostRun& r) {
    const std::string all = r.out + r.err;
    return all.size() > 3000 ? all.substr(all.size() - 3000) : all;
}

/// zekt-host process IN OUT with `args`: the reference output, latency removed.
inline std::vector<float> hostProcess(const ScratchDir& dir, const std::string& in, int channels,
                                      const std::string& args) {
    const std::string out = dir / "host.wav";
    const shelltest::HostRun r =
        shelltest::runScript(dir.path(), quote(ZEKT_HOST_PATH) + " process " + quote(ZEKT_PLUGIN_PATH) + " " +
                                             quote(in) + " " + quote(out) + " --quiet " + args);
    EXPECT_EQ(0, r.status) << "zekt-host process " << args << ":\n" << tail(r);
    return readSound(out, channels);
}

inline uint32_t bitsOf(float f) {
    uint32_t u;
    memcpy(&u, &f, sizeof u);
    return u;
}

/// How `got` (from a host) differs from `want` (zekt-host's output): empty
/// when got[i + lag] has the bits of want[i] for every sample that both hold
/// and got holds at least want's samples less the lag; else the first
/// difference.
inline std::string bitDifference(const std::vector<float>& got, const std::vector<float>& want, int channels,
                                 long lagFrames = 0) {
    const size_t lag = static_cast<size_t>(lagFrames) * static_cast<size_t>(channels);
    if (got.size() + lag < want.size() || got.size() < lag)
        return "the host's output holds " + std::to_string(got.size() / static_cast<size_t>(channels)) +
               " frames, zekt-host's " + std::to_string(want.size() / static_cast<size_t>(channels));
    const size_t n = std::min(want.size(), got.size() - lag);
    for (size_t i = 0; i < n; ++i)
        if (bitsOf(got[i + lag]) != bitsOf(want[i]))
            return "frame " + std::to_string(i / static_cast<size_t>(channels)) + " channel " +
                   std::to_string(i % static_cast<size_t>(channels)) + ": host " + exact(got[i + lag]) +
                   ", zekt-host " + exact(want[i]);
    return "";
}

/// As bitDifference, for a host that carries samples in a format of its own
/// (integers) between the plug-in and the files: every sample within
/// `absolute` plus `relative` times zekt-host's value. Empty when all are;
/// else the first that is not, with the largest difference.
inline std::string difference(const std::vector<float>& got, const std::vector<float>& want, int channels,
                              double absolute, double relative) {
    if (got.size() != want.size())
        return "the host's output holds " + std::to_string(got.size() / static_cast<size_t>(channels)) +
               " frames, zekt-host's " + std::to_string(want.size() / static_cast<size_t>(channels));
    std::string first;
    double worst = 0;
    for (size_t i = 0; i < want.size(); ++i) {
        const double d = fabs(static_cast<double>(got[i]) - static_cast<double>(want[i]));
        worst = std::max(worst, d);
        if (first.empty() && !(d <= absolute + relative * fabs(static_cast<double>(want[i]))))
            first = "frame " + std::to_string(i / static_cast<size_t>(channels)) + " channel " +
                    std::to_string(i % static_cast<size_t>(channels)) + ": host " + exact(got[i]) + ", zekt-host " +
                    exact(want[i]);
    }
    return first.empty() ? first : first + " (largest difference " + std::to_string(worst) + ")";
}

/// True when the output is not the input (the plug-in ran).
inline bool processed(const std::vector<float>& out, const std::vector<float>& in) {
    size_t same = 0;
    for (size_t i = 0; i < std::min(out.size(), in.size()); ++i) same += bitsOf(out[i]) == bitsOf(in[i]) ? 1u : 0u;
    return same < in.size() / 2;
}

}  // namespace hosttest

#endif
