// Buffers and block lengths: every length and channel count, reads in place,
// misaligned buffers and a block read in two parts, each on one path.
#include "validate/checks.h"

#include <stdio.h>
#include <string.h>

#include <vector>

#include "validate/check_support.h"

namespace zekthost {
namespace checks {

// Puts one unit per check through many block shapes and compares the output sample by sample.
// checkBlockLengths measures against the curve itself, while the other three compare two ways of
// reading the same input, so they show agreement and leave correctness to it. An Rng with a stream
// name of its own draws lengths, levels and signals in each check: a seed repeats a run, and an
// added draw shifts only what follows in that check. The level stays in the unit between reads, so
// both sides of a comparison must be read before it is set again.
void checkBlockLengths(CheckContext& c, bool sse) {
    Rng rng(c.seed, "block-lengths");
    TestUnit unit;
    if (!unit.make(c, sse)) return;
    const std::vector<unsigned int> lengths = blockLengths(rng, c.quick ? 20 : 200);
    unsigned int runs = 0;
    unsigned long long samples = 0;
    for (unsigned int frames : lengths) {
        // Eight runs per length keep `runs` even at the start of each length. Odd channel counts
        // therefore pass one more as the output count and even ones pass their own: 3 goes with 4,
        // and 4 with 4.
        for (int channels = 1; channels <= 8; ++channels) {
            // The output channel count plays no part; half the runs say so.
            const int outChannels = runs % 2 ? channels : channels % 8 + 1;
            const float level = rng.uniform(0.0f, 1.0f);
            const size_t n = static_cast<size_t>(frames) * static_cast<size_t>(channels);
            GuardedBuffer in(n), out(n);
            fillSignal(rng, in.data(), n);
            // The copy is taken before the read, because both the expected output and the test for
            // a changed input need the samples as they were.
            std::vector<float> original(in.data(), in.data() + n), want(n);
            // A skipped sample keeps the marker, which sameSample rejects even where the curve
            // gives NaN. Without the prefill, leftover memory could pass for output.
            out.fillBits(kMarker);
            unit.instance.setParameter(0, level);
            const ResultCode r = unit.run(in.data(), out.data(), frames, channels, outChannels);
            expectedOutput(sse, original.data(), want.data(), static_cast<unsigned int>(n), level);
            char where[128];
            snprintf(where, sizeof where, "%u frames x %d channels (output channels %d), level %.9g", frames, channels,
                     outChannels, static_cast<double>(level));
            if (r != RESULT_OK) c.failure("%s: read returned %d, expected 0", where, r);
            compareSamples(c, where, out, want.data(), n);
            // The input's guards are checked too, since a write through the wrong pointer would
            // miss the output buffer altogether.
            if (out.guardDamage() || in.guardDamage())
                c.failure("%s: %zu output and %zu input guard floats overwritten", where, out.guardDamage(),
                          in.guardDamage());
            if (memcmp(original.data(), in.data(), n * 4) != 0) c.failure("%s: the input was changed", where);
            ++runs;
            samples += n;
        }
    }
    // Nothing to do: no frames, or no channels.
    const unsigned int empty[][2] = {{0, 1}, {0, 2}, {0, 8}, {1, 0}, {16, 0}, {4096, 0}};
    // Each pair is frames, then channels. The buffers still hold 64 samples, so a read that
    // wrongly processes a few lands in marked memory and is counted.
    for (const auto& e : empty) {
        GuardedBuffer in(64), out(64);
        fillSignal(rng, in.data(), 64);
        out.fillBits(kMarker);
        const ResultCode r = unit.run(in.data(), out.data(), e[0], static_cast<int>(e[1]), 2);
        size_t written = 0;
        for (size_t i = 0; i < 64; ++i) written += out.bitsAt(i) != kMarker;
        // The count in the message adds damaged guards to marked samples that changed, so it can
        // exceed 64.
        if (r != RESULT_OK || written || out.guardDamage())
            c.failure("%u frames x %u channels: result %d, %zu samples written (expected 0 and none)", e[0], e[1], r,
                      written + out.guardDamage());
        ++runs;
    }
    c.summary(
        "%u runs (%zu lengths x 1-8 channels, and empty blocks), %.2fM samples: each written "
        "once, as the %s path computes it; marker NaN prefill and 64-float guards",
        runs, lengths.size(), static_cast<double>(samples) / 1e6, pathText(sse));
}

void checkInPlace(CheckContext& c, bool sse) {
    Rng rng(c.seed, "in-place");
    TestUnit unit;
    if (!unit.make(c, sse)) return;
    const std::vector<unsigned int> lengths = blockLengths(rng, c.quick ? 5 : 40);
    unsigned int runs = 0;
    for (unsigned int frames : lengths) {
        for (int channels = 1; channels <= 8; ++channels) {
            const size_t n = static_cast<size_t>(frames) * static_cast<size_t>(channels);
            // Set once for both reads, so a difference can only come from where the output goes.
            unit.instance.setParameter(0, rng.uniform(0.0f, 1.0f));
            GuardedBuffer in(n), apart(n), same(n);
            fillSignal(rng, in.data(), n);
            // The copy has to precede the reads: the in-place read replaces its own input.
            same.copyFrom(in.data());
            unit.run(in.data(), apart.data(), frames, channels, channels);
            unit.run(same.data(), same.data(), frames, channels, channels);
            for (size_t i = 0; i < n; ++i) {
                // Raw bits are compared here, not sameSample, so two NaNs with different payloads
                // count as a difference.
                if (same.bitsAt(i) != apart.bitsAt(i)) {
                    c.failure("%u frames x %d channels: sample %zu in place %s, out of place %s", frames, channels, i,
                              describe(same.bitsAt(i)).c_str(), describe(apart.bitsAt(i)).c_str());
                    break;
                }
            }
            if (same.guardDamage())
                c.failure("%u frames x %d channels in place: %zu guard floats overwritten", frames, channels,
                          same.guardDamage());
            ++runs;
        }
    }
    c.summary("%u runs: in place bit-identical to out of place, guards untouched", runs);
}

void checkMisaligned(CheckContext& c, bool sse) {
    Rng rng(c.seed, "misaligned");
    TestUnit unit;
    if (!unit.make(c, sse)) return;
    const std::vector<unsigned int> lengths = blockLengths(rng, c.quick ? 2 : 20);
    unsigned int runs = 0;
    for (unsigned int frames : lengths) {
        // Each length and channel count gives 18 runs: 15 offset pairs with separate buffers and 3
        // offsets in place.
        for (int channels : {1, 2, 3, 5, 8}) {
            const size_t n = static_cast<size_t>(frames) * static_cast<size_t>(channels);
            unit.instance.setParameter(0, rng.uniform(0.0f, 1.0f));
            GuardedBuffer in(n), aligned(n);
            fillSignal(rng, in.data(), n);
            unit.run(in.data(), aligned.data(), frames, channels, channels);
            // Four floats make 16 bytes, so offsets 0 to 3 cover every position a float can have
            // relative to the boundary.
            for (size_t inOff = 0; inOff < 4; ++inOff) {
                for (size_t outOff = 0; outOff < 4; ++outOff) {
                    // Both offsets zero is the reference read itself.
                    if (inOff == 0 && outOff == 0) continue;
                    // Fresh buffers for each pair keep guard damage from one run out of the next.
                    GuardedBuffer shiftedIn(n, inOff), shiftedOut(n, outOff);
                    shiftedIn.copyFrom(in.data());
                    shiftedOut.fillBits(kMarker);
                    unit.run(shiftedIn.data(), shiftedOut.data(), frames, channels, channels);
                    for (size_t i = 0; i < n; ++i) {
                        if (shiftedOut.bitsAt(i) != aligned.bitsAt(i)) {
                            c.failure(
                                "%u frames x %d channels, input +%zu, output +%zu floats: sample "
                                "%zu %s, aligned %s",
                                frames, channels, inOff, outOff, i, describe(shiftedOut.bitsAt(i)).c_str(),
                                describe(aligned.bitsAt(i)).c_str());
                            break;
                        }
                    }
                    if (shiftedOut.guardDamage() || shiftedIn.guardDamage())
                        c.failure("%u frames x %d channels, input +%zu, output +%zu: guards overwritten", frames,
                                  channels, inOff, outOff);
                    ++runs;
                }
                // Offset 0 in place is an aligned buffer, which checkInPlace covers.
                if (inOff == 0) continue;
                // In place on a misaligned buffer.
                GuardedBuffer shifted(n, inOff);
                shifted.copyFrom(in.data());
                unit.run(shifted.data(), shifted.data(), frames, channels, channels);
                for (size_t i = 0; i < n; ++i) {
                    if (shifted.bitsAt(i) != aligned.bitsAt(i)) {
                        c.failure(
                            "%u frames x %d channels in place at +%zu floats: sample %zu %s, "
                            "aligned %s",
                            frames, channels, inOff, i, describe(shifted.bitsAt(i)).c_str(),
                            describe(aligned.bitsAt(i)).c_str());
                        break;
                    }
                }
                ++runs;
            }
        }
    }
    c.summary(
        "%u runs with buffers 1 to 3 floats off 16-byte alignment (apart and in place): "
        "bit-identical to aligned buffers",
        runs);
}

void checkSplitReads(CheckContext& c, bool sse) {
    Rng rng(c.seed, "split-reads");
    TestUnit unit;
    if (!unit.make(c, sse)) return;
    const float level = rng.uniform(0.0f, 1.0f);
    // One level serves the whole check; the summary prints it so that a failure can be repeated by
    // hand.
    unit.instance.setParameter(0, level);
    std::vector<unsigned int> lengths;
    // No length may be below 2, or a block could not be split into two reads of at least one
    // frame. The random lengths below keep to this as well, running from 2 to 5001.
    for (unsigned int n = 2; n <= 40; ++n) lengths.push_back(n);
    for (unsigned int n : {64u, 100u, 1000u, 4097u}) lengths.push_back(n);
    for (unsigned int i = 0; i < (c.quick ? 5u : 50u); ++i) lengths.push_back(2 + rng.below(5000));
    unsigned int runs = 0;
    for (unsigned int frames : lengths) {
        for (int channels : {1, 2, 3, 5, 8}) {
            const size_t n = static_cast<size_t>(frames) * static_cast<size_t>(channels);
            GuardedBuffer in(n), whole(n);
            fillSignal(rng, in.data(), n);
            unit.run(in.data(), whole.data(), frames, channels, channels);
            // Every split lies in 1 to frames - 1. For 5 frames they are 1, 2, 4 and a random one
            // from 1 to 4; for 2 frames all four are 1, which only repeats the run.
            const unsigned int splits[] = {1, frames / 2, frames - 1, 1 + rng.below(frames - 1)};
            for (unsigned int first : splits) {
                GuardedBuffer parts(n);
                parts.fillBits(kMarker);
                // The offset counts samples, not frames: a split after 3 frames of 5 channels
                // starts the second read at float 15. That is no multiple of 4, so the second read
                // often runs on misaligned pointers too.
                const size_t offset = static_cast<size_t>(first) * static_cast<size_t>(channels);
                unit.run(in.data(), parts.data(), first, channels, channels);
                unit.run(in.data() + offset, parts.data() + offset, frames - first, channels, channels);
                for (size_t i = 0; i < n; ++i) {
                    if (parts.bitsAt(i) != whole.bitsAt(i)) {
                        c.failure("%u frames x %d channels read as %u + %u: sample %zu %s, in one read %s", frames,
                                  channels, first, frames - first, i, describe(parts.bitsAt(i)).c_str(),
                                  describe(whole.bitsAt(i)).c_str());
                        break;
                    }
                }
                if (parts.guardDamage()) c.failure("%u frames split at %u: guards overwritten", frames, first);
                // Each split counts as a block: 93 lengths x 5 channel counts x 4 splits make
                // 1860, or 960 from the 48 lengths of a quick run.
                ++runs;
            }
        }
    }
    c.summary("%u blocks read whole and as two reads at level %.6g: identical", runs, static_cast<double>(level));
}

}  // namespace checks
}  // namespace zekthost
