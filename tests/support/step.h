// How big a click a change makes: the largest sample-to-sample step of a
// stretch of output, against the largest step the same signal makes in its
// steady state before and after the change.
#ifndef ZEKT_TESTS_SUPPORT_STEP_H
#define ZEKT_TESTS_SUPPORT_STEP_H

#include <math.h>
#include <stddef.h>

#include <vector>

#include <gtest/gtest.h>

namespace steptest {

// The largest |x[f] - x[f - 1]| of one channel over frames [from, to).
inline double largestStep(const std::vector<float>& x, size_t from, size_t to, int channels = 1, int channel = 0) {
    double step = 0;
    const size_t C = static_cast<size_t>(channels), c = static_cast<size_t>(channel);
    for (size_t f = from > 0 ? from : 1; f < to && f * C + c < x.size(); ++f)
        step = fmax(step, fabs(static_cast<double>(x[f * C + c]) - static_cast<double>(x[(f - 1) * C + c])));
    return step;
}

// A sine of `frames` frames at `frequency` Hz (48 kHz), `channels` channels
// interleaved, each channel a quarter period behind the one before.
inline std::vector<float> slowSine(size_t frames, int channels = 1, double frequency = 50.0, double amplitude = 0.5) {
    std::vector<float> s(frames * static_cast<size_t>(channels));
    for (size_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            s[f * static_cast<size_t>(channels) + static_cast<size_t>(c)] = static_cast<float>(
                amplitude * sin(2.0 * M_PI * frequency * static_cast<double>(f) / 48000.0 - c * M_PI / 2));
    return s;
}

// The click a change at frame `at` makes in `out`: the largest step from
// `at` over `window` frames, over the largest step of the steady signal in
// the `steady` frames before `at` and after the window.
inline double clickRatio(const std::vector<float>& out, size_t at, size_t window, size_t steady, int channels = 1,
                         int channel = 0) {
    const double before = largestStep(out, at - steady, at, channels, channel);
    const double after = largestStep(out, at + window, at + window + steady, channels, channel);
    const double own = fmax(before, after);
    EXPECT_GT(own, 0.0) << "the steady signal moves";
    return largestStep(out, at, at + window, channels, channel) / own;
}

}  // namespace steptest

#endif
