// Oversampling around a memoryless stage: each block is upsampled by 2, 4 or
// 8, handed to the stage at the higher rate, filtered and decimated back.
// The filters are linear-phase FIR low-pass filters (Kaiser-windowed sinc,
// single-stage polyphase), designed once at construction: pass band up to
// 5/12 of the base rate (20 kHz at 48 kHz), stop band from half the base rate,
// with more than 110 dB of attenuation. Up and down filter together delay the
// signal by a whole number of base-rate frames, the same for every factor.
#ifndef ZEKT_HOST_OVERSAMPLER_H
#define ZEKT_HOST_OVERSAMPLER_H

#include <vector>

namespace zekthost {

class Oversampler {
public:
    /// The stage run at the higher rate: `count` samples of one channel, in
    /// place. Called from process, so it must be as real-time safe as process.
    typedef void (*Stage)(void* context, float* samples, unsigned count);

    /// Base-rate frames of delay that factors 2, 4 and 8 add (up plus down).
    static const unsigned kLatency = 96;

    /// True for 1, 2, 4 and 8.
    static bool validFactor(int factor);
    /// Delay in base-rate frames at this factor: 0 at 1, kLatency above.
    static unsigned latencyOf(int factor);

    /// How the filters sum their products. Auto takes SSE's single-precision
    /// lanes where the processor has them, as every processor that runs the
    /// host side does (its i386 build needs SSE2). X87 sums one product at a
    /// time in double precision, with the same figures, about 6 times slower.
    enum class Arithmetic { Auto, X87, Sse };

    /// Designs the filters of every factor and sizes every buffer for
    /// `channels` interleaved channels and blocks of up to `maxBlock` frames.
    /// Not real-time (allocates). The factor starts at 1. Sse on a processor
    /// without it is the caller's fault.
    Oversampler(int channels, unsigned maxBlock, Arithmetic arithmetic = Arithmetic::Auto);

    /// Real-time safe. Selects the factor and clears the filters' history
    /// (as reset does) when it changes. False, keeping the factor, for a
    /// factor validFactor refuses.
    bool setFactor(int factor);
    int factor() const { return mFactor; }
    /// Delay of process in base-rate frames at the current factor.
    unsigned latency() const { return latencyOf(mFactor); }
    int channels() const { return mChannels; }
    /// X87 or Sse: what Auto chose.
    Arithmetic arithmetic() const { return mArithmetic; }
    unsigned maxBlock() const { return mMaxBlock; }

    /// Real-time safe: clears the filters' history (silence before).
    void reset();

    /// Real-time safe: no allocation, lock or system call. Runs `frames`
    /// interleaved frames of `in` through up filter, stage (once per channel
    /// per block of up to maxBlock frames) and down filter into `out`;
    /// output frame i holds input frame i - latency(). `in` may be `out`.
    /// At factor 1 the stage runs on a copy of the input in `out`.
    void process(const float* in, float* out, unsigned frames, Stage stage, void* context);

    /// The low-pass prototype of a factor (2, 4 or 8), at the high rate:
    /// factor * latency + 1 symmetric taps summing to 1. For tests and plots.
    const std::vector<float>& prototype(int factor) const;

private:
    struct Design {
        int factor = 0;
        std::vector<float> taps;    // the prototype, factor * kLatency + 1 taps
        std::vector<float> phases;  // factor rows of kLatency + 1 up-filter taps, reversed, scaled
    };
    const Design& design() const;
    void processBlock(const float* in, float* out, unsigned frames, Stage stage, void* context);

    int mChannels;
    unsigned mMaxBlock;
    int mFactor = 1;
    Arithmetic mArithmetic = Arithmetic::X87;
    float (*mDot)(const float* a, const float* b, unsigned n) = nullptr;
    Design mDesigns[3];  // factors 2, 4, 8
    // Per channel: base-rate input after kLatency frames of history, and the
    // high-rate signal after factor * kLatency samples of history.
    std::vector<std::vector<float>> mInput, mHigh;
};

}  // namespace zekthost

#endif
