// The peak and RMS that process prints, against a plain computation.
#include <math.h>

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "audio/levels.h"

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

using Pass = zekthost::Levels::Pass;

// Every pass this processor runs, narrowest first.
std::vector<Pass> passes() {
    std::vector<Pass> all = {Pass::Plain};
    if (zekthost::Levels::widestPass() >= Pass::Sse2) all.push_back(Pass::Sse2);
    if (zekthost::Levels::widestPass() >= Pass::Avx) all.push_back(Pass::Avx);
    if (zekthost::Levels::widestPass() >= Pass::Avx512) all.push_back(Pass::Avx512);
    return all;
}

}  // namespace

TEST(Levels, PeakAndRmsAtEveryLengthAndPositionOfThePeak) {
    // Lengths around the 8- and 16-sample steps; the peak in the first
    // step, the last whole step and the tail.
    for (Pass pass : passes())
        for (size_t n : {1u, 3u, 7u, 8u, 9u, 15u, 16u, 17u, 23u, 31u, 32u, 33u, 1000u, 4099u}) {
            for (size_t at : {size_t{0}, n / 8 * 8 - 1, n / 16 * 16 - 1, n - 1}) {
                if (at >= n) continue;
                SCOPED_TRACE(testing::Message()
                             << "pass " << static_cast<int>(pass) << " n=" << n << " peak at " << at);
                const std::vector<float> x = signal(n, at);
                zekthost::Levels l;
                l.add(x.data(), x.size(), pass);
                EXPECT_EQ(0.875, l.peak);
                EXPECT_NEAR(static_cast<double>(sqrtl(meanSquare(x))), l.rms(), 1e-12);
                EXPECT_EQ(n, l.samples);
            }
        }
}

TEST(Levels, AddsUpOverCalls) {
    const std::vector<float> x = signal(1003, 500);
    zekthost::Levels whole, parts;
    whole.add(x.data(), x.size());
    for (size_t i = 0; i < x.size(); i += 77) parts.add(x.data() + i, std::min<size_t>(77, x.size() - i));
    EXPECT_EQ(whole.peak, parts.peak);
    EXPECT_NEAR(whole.rms(), parts.rms(), 1e-12);

    zekthost::Levels empty;
    empty.add(x.data(), 0);
    EXPECT_EQ(0.0, empty.peak);
    EXPECT_EQ(0.0, empty.rms());
}

// NaN and infinite samples, in the vector steps and the tail, are counted by
// kind and leave the peak and RMS those of the finite samples.
TEST(Levels, NonFiniteSamplesAreCountedAndLeftOutOfTheLevels) {
    const std::vector<float> x = signal(1003, 500);
    const struct Case {
        std::vector<size_t> at;
        float value;
    } cases[] = {
        {{0, 5, 8, 1001}, NAN},
        {{3}, INFINITY},
        {{4, 1002}, -INFINITY},
    };
    for (Pass pass : passes())
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << "pass " << static_cast<int>(pass) << ": " << c.value << " at " << c.at.size() << " places");
            std::vector<float> y = x, finite;
            for (size_t at : c.at) y[at] = c.value;
            for (size_t i = 0; i < y.size(); ++i)
                if (std::find(c.at.begin(), c.at.end(), i) == c.at.end()) finite.push_back(y[i]);
            zekthost::Levels l;
            l.add(y.data(), y.size(), pass);
            EXPECT_EQ(0.875, l.peak);
            EXPECT_NEAR(static_cast<double>(sqrtl(meanSquare(finite))), l.rms(), 1e-12);
            EXPECT_EQ(isnan(c.value) ? c.at.size() : 0u, l.nans);
            EXPECT_EQ(isinf(c.value) ? c.at.size() : 0u, l.infinities);
            EXPECT_EQ(y.size(), l.samples);
        }
    std::vector<float> all(9, NAN);
    zekthost::Levels none;
    none.add(all.data(), all.size());
    EXPECT_EQ(0.0, none.peak);
    EXPECT_EQ(0.0, none.rms());
    EXPECT_EQ(9u, none.nans);
}
