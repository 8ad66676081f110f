// Parameters: odd values and indices through set- and get-parameter, and the
// level set from another thread while the unit reads.
#include "validate/checks.h"

#include <float.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <thread>
#include <vector>

#include "validate/check_support.h"

namespace zekthost {
namespace checks {

namespace {

// Inputs for the curve at each level set: the special values, then random ones.
std::vector<float> parameterInputs(Rng& rng) {
    std::vector<float> x = {0.0f,   -0.0f,   0.5f,  -0.5f,  1.0f,     -1.0f,     1.5f, -1.5f, 2.0f,
                            1e-40f, -1e-40f, 1e30f, -1e30f, INFINITY, -INFINITY, NAN,  3.0f};
    while (x.size() < 77) x.push_back(rng.uniform(-4.0f, 4.0f));
    return x;
}

}  // namespace

void checkSetParameter(CheckContext& c) {
    Rng rng(c.seed, "set-parameter");
    const bool sse = processorHasSse();
    TestUnit scalar, sseUnit;
    if (!scalar.make(c, false) || (sse && !sseUnit.make(c, true))) return;
    const float defaultLevel = c.descriptor.mParameterCount > 0 ? c.descriptor.mParameters[0].mDefaultValue : 0.5f;
    const float values[] = {0.0f,     1.0f,      defaultLevel, 0.9999f, 0.99999f, floatOf(0x3F7FFFFFu),
                            1.5f,     2.0f,      100.0f,       1e30f,   FLT_MAX,  -FLT_MAX,
                            INFINITY, -INFINITY, NAN,          -NAN,    -0.0f,    -0.5f,
                            -1.0f,    -2.0f,     -1e-3f,       1e-40f,  -1e-40f,  FLT_MIN,
                            0.3f};
    const int indices[] = {0, 5, -1, 1, INT_MAX, INT_MIN};
    std::vector<float> x = parameterInputs(rng);
    const unsigned int n = static_cast<unsigned int>(x.size());
    unsigned int cases = 0;
    for (size_t i = 0; i < sizeof values / sizeof values[0]; ++i) {
        const float value = values[i];
        const int index = indices[i % (sizeof indices / sizeof indices[0])];
        for (TestUnit* unit : {&scalar, &sseUnit}) {
            if (unit == &sseUnit && !sse) continue;
            const bool unitSse = unit == &sseUnit;
            char where[96];
            snprintf(where, sizeof where, "%s path, set-parameter(%d, %.9g)", pathText(unitSse), index,
                     static_cast<double>(value));
            const ResultCode r = unit->instance.setParameter(index, value);
            if (r != RESULT_OK) c.failure("%s returned %d, expected 0", where, r);
            const uint32_t stored = unit->levelBits();
            if (!sameSample(stored, bitsOf(value)))
                c.failure("%s: level stored as %s, expected %s (never clamped)", where, describe(stored).c_str(),
                          describe(bitsOf(value)).c_str());
            float got = 0;
            char text[64];
            memset(text, 'X', sizeof text);
            const ResultCode g = unit->instance.getParameter(index, &got, text);
            if (g != RESULT_OK) c.failure("%s: get-parameter returned %d, expected 0", where, g);
            if (!sameSample(bitsOf(got), stored))
                c.failure("%s: get-parameter gave %s, the stored level is %s", where, describe(bitsOf(got)).c_str(),
                          describe(stored).c_str());
            const size_t len = strnlen(text, sizeof text);
            bool overrun = false;
            for (size_t t = ZEKT_PARAMETER_TEXT_SIZE; t < sizeof text; ++t) overrun |= text[t] != 'X';
            if (len >= ZEKT_PARAMETER_TEXT_SIZE || overrun) {
                c.failure("%s: get-parameter's text is not held in %d bytes", where, ZEKT_PARAMETER_TEXT_SIZE);
            } else {
                char full[64];
                const int fullLen = snprintf(full, sizeof full, "%.02f", static_cast<double>(floatOf(stored)));
                if (fullLen < ZEKT_PARAMETER_TEXT_SIZE && strcmp(full, text) != 0)
                    c.failure("%s: text \"%s\", expected \"%s\"", where, text, full);
            }
            // Every sample as the curve gives it for the level as stored.
            const float level = floatOf(stored);
            GuardedBuffer in(n), out(n);
            in.copyFrom(x.data());
            out.fillBits(kMarker);
            std::vector<float> want(n);
            unit->run(in.data(), out.data(), n, 1, 1);
            expectedOutput(unitSse, x.data(), want.data(), n, level);
            compareSamples(c, where, out, want.data(), n);
            if (out.guardDamage()) c.failure("%s: guards overwritten", where);
            ++cases;
        }
    }
    c.summary(
        "%u cases (0, 1, the default, beyond the range, NaN, infinities, negative; odd indices): "
        "stored unclamped, reported back, text within %d bytes, output exactly the curve",
        cases, ZEKT_PARAMETER_TEXT_SIZE);
}

void checkSetterThread(CheckContext& c, bool sse) {
    TestUnit unit;
    if (!unit.make(c, sse)) return;
    Rng rng(c.seed, "setter-thread");
    const float levels[] = {0.1f, 0.3f, 0.5f, 0.7f, 0.9f, 0.2f, 0.6f, 0.8f};
    const unsigned int kLevels = sizeof levels / sizeof levels[0];
    const unsigned int frames = 32, channels = 2, n = frames * channels;
    std::vector<float> in(n);
    for (unsigned int i = 0; i < n; ++i) in[i] = 0.05f + 0.045f * static_cast<float>(i);
    std::vector<std::vector<float>> want(kLevels, std::vector<float>(n));
    for (unsigned int l = 0; l < kLevels; ++l) expectedOutput(sse, in.data(), want[l].data(), n, levels[l]);

    std::atomic<bool> stop(false), started(false);
    std::atomic<unsigned long> sets(0);
    UnitInstance* instance = &unit.instance;
    std::thread setter([&] {
        for (unsigned int i = 0; !stop.load(std::memory_order_relaxed); ++i) {
            instance->setParameter(0, levels[i % kLevels]);
            sets.fetch_add(1, std::memory_order_relaxed);
            started.store(true, std::memory_order_release);
        }
    });
    while (!started.load(std::memory_order_acquire)) {}
    std::vector<float> out(n);
    unsigned int seen = 0, changes = 0;
    int previous = -1;
    for (unsigned int r = 0; r < 500; ++r) {
        // Let the setter run on between reads (it may be descheduled at
        // times): wait for a few more sets, for a bounded time.
        const unsigned long target = sets.load(std::memory_order_relaxed) + 1 + rng.below(16);
        for (unsigned long spin = 0; spin < 50000000ul && sets.load(std::memory_order_relaxed) < target; ++spin) {}
        unit.run(in.data(), out.data(), frames, channels, channels);
        int match = -1;
        for (unsigned int l = 0; l < kLevels && match < 0; ++l)
            if (sameSample(bitsOf(out[0]), bitsOf(want[l][0]))) match = static_cast<int>(l);
        if (match < 0) {
            c.failure("read %u: sample 0 is %s, the curve of none of the levels set", r,
                      describe(bitsOf(out[0])).c_str());
            continue;
        }
        const std::vector<float>& curve = want[static_cast<size_t>(match)];
        for (unsigned int i = 1; i < n; ++i) {
            if (!sameSample(bitsOf(out[i]), bitsOf(curve[i]))) {
                c.failure("read %u: sample %u is %s; the block began with level %g, whose curve gives %s", r, i,
                          describe(bitsOf(out[i])).c_str(), static_cast<double>(levels[match]),
                          describe(bitsOf(curve[i])).c_str());
                break;
            }
        }
        seen |= 1u << match;
        if (previous >= 0 && previous != match) ++changes;
        previous = match;
    }
    stop.store(true);
    setter.join();
    // The setter ran on between reads, so the reads must follow it.
    if (changes == 0)
        c.failure(
            "the level of every read was the one first seen, though another thread set %lu others "
            "meanwhile: the read does not take the level as last set",
            sets.load());
    c.summary(
        "500 reads of %u frames x %u channels while another thread set %u levels %lu times: every "
        "block the curve of one level set; %d levels seen, %u changes between reads",
        frames, channels, kLevels, sets.load(), __builtin_popcount(seen), changes);
}

}  // namespace checks
}  // namespace zekthost
