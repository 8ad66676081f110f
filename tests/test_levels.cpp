// The peak and RMS that process prints, against a plain computation.
#include <math.h>

#include <vector>

#include <gtest/gtest.h>

#include "levels.h"

namespace {

// A signal whose largest magnitude is a negative sample at `at`.
std::vector<float> signal(size_t n, size_t at) {
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) x[i] = 0.5f * sinf(0.37f * static_cast<float>(i));
    if (at < n) x[at] = -0.875f;
    return x;
}

long double meanSquare(const std::vector<float>& x) {
    long double s = 0;
    for (float v : x) s += static_cast<long double>(v) * v;
    return x.empty() ? 0 : s / x.size();
}

}  // namespace

TEST(Levels, PeakAndRmsAtEveryLengthAndPositionOfThePeak) {
    // Lengths around the eight-sample steps; the peak in the first step, the
    // last whole step and the tail.
    for (size_t n : {1u, 3u, 7u, 8u, 9u, 15u, 16u, 17u, 23u, 1000u, 4099u}) {
        for (size_t at : {size_t{0}, n / 8 * 8 - 1, n - 1}) {
            if (at >= n) continue;
            SCOPED_TRACE(testing::Message() << "n=" << n << " peak at " << at);
            const std::vector<float> x = signal(n, at);
            zekthost::Levels l;
            l.add(x.data(), x.size());
            EXPECT_EQ(0.875, l.peak);
            EXPECT_NEAR(sqrtl(meanSquare(x)), l.rms(), 1e-12);
            EXPECT_EQ(n, l.samples);
        }
    }
}

TEST(Levels, AddsUpOverCallsAndANanSampleMakesThePeakNan) {
    const std::vector<float> x = signal(1003, 500);
    zekthost::Levels whole, parts;
    whole.add(x.data(), x.size());
    for (size_t i = 0; i < x.size(); i += 77) parts.add(x.data() + i, std::min<size_t>(77, x.size() - i));
    EXPECT_EQ(whole.peak, parts.peak);
    EXPECT_NEAR(whole.rms(), parts.rms(), 1e-12);

    for (size_t at : {0u, 5u, 8u, 1000u}) {
        std::vector<float> y = x;
        y[at] = NAN;
        zekthost::Levels l;
        l.add(y.data(), y.size());
        EXPECT_TRUE(isnan(l.peak)) << "NaN at " << at << ", got peak " << l.peak;
        l.add(x.data(), 8);  // stays NaN
        EXPECT_TRUE(isnan(l.peak));
    }

    zekthost::Levels empty;
    empty.add(x.data(), 0);
    EXPECT_EQ(0.0, empty.peak);
    EXPECT_EQ(0.0, empty.rms());
}
