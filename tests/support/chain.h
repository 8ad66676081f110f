// A unit of the built plug-in with the chain around it, and the signals the
// chain's and the oversampler's tests feed it.
#ifndef ZEKT_TESTS_SUPPORT_CHAIN_H
#define ZEKT_TESTS_SUPPORT_CHAIN_H

#include <math.h>
#include <stddef.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "effect_chain.h"
#include "plugin_host.h"
#include "support/plugin.h"

namespace chaintest {

inline constexpr double kRate = 48000.0;

inline bool cpuHasSse() {
    unsigned int a, b, c, d;
    __asm__ volatile("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(1), "c"(0));
    return (d >> 25) & 1;
}

// A unit on the given path at a level, with a chain around it at `rate`.
struct Rig {
    Rig(zekthost::ProcessingPath path, float level, int channels = 1, unsigned maxBlock = 256, double rate = 48000.0)
        : channelCount(channels) {
        std::string error;
        EXPECT_TRUE(unit.create(plugintest::unitLibrary().descriptor(), &global, &error)) << error;
        EXPECT_TRUE(unit.selectPath(path, &error)) << error;
        chain.reset(new zekthost::EffectChain(&unit, 0, channels, maxBlock, rate));
        chain->setLevel(level);
    }
    std::vector<float> run(const std::vector<float>& in) {
        std::vector<float> out(in.size());
        chain->process(in.data(), out.data(), static_cast<unsigned>(in.size() / static_cast<size_t>(channelCount)));
        return out;
    }
    int channelCount;
    GlobalRecord global = {};
    zekthost::UnitInstance unit;
    std::unique_ptr<zekthost::EffectChain> chain;
};

// Frames of a test signal: fixed points of the curve, values past full
// scale, then a sweep; channels differ.
inline std::vector<float> signal(int channels, size_t frames) {
    const float fixed[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, -0.5f, 2.0f, -2.0f, 1e-3f, -0.75f};
    const size_t n = static_cast<size_t>(channels);
    std::vector<float> s(frames * n);
    for (size_t f = 0; f < frames; ++f)
        for (size_t c = 0; c < n; ++c)
            s[f * n + c] = f < 10 ? fixed[(f + 3 * c) % 10]
                                  : 1.3f * sinf(0.0005f * static_cast<float>(f * f) + 0.7f * static_cast<float>(c));
    return s;
}

inline std::vector<float> sine(double frequency, double amplitude, size_t frames) {
    std::vector<float> s(frames);
    for (size_t i = 0; i < frames; ++i)
        s[i] = static_cast<float>(amplitude * sin(2.0 * M_PI * frequency * static_cast<double>(i) / kRate));
    return s;
}

}  // namespace chaintest

#endif
