// Oversampling around a memoryless stage: each block is upsampled by 2, 4 or
// 8, handed to the stage at the higher rate, filtered and decimated back,
// through one of two kinds of filter:
//
// - Linear (the default): linear-phase FIR low-pass filters (Kaiser-windowed
//   sinc, single-stage polyphase), designed once at construction: pass band
//   up to 5/12 of the base rate (20 kHz at 48 kHz), stop band from half the
//   base rate, with more than 110 dB of attenuation. Up and down filter
//   together delay the signal by kLatency base-rate frames at every factor.
// - Minimum: polyphase IIR half-band filters, one 2x stage per doubling, each
//   two branches of first-order allpass sections (elliptic half-band design):
//   the first stage passes up to 5/12 of the base rate and stops from 7/12
//   on, so that what folds into the pass band on the way down is attenuated
//   by at least 110 dB, and each later stage stops what folds into the first
//   stage's pass band. Their phase is not linear; the delay is a few frames,
//   reported as the whole frame where an impulse comes out at its peak.
//
// Every factor's filters of both kinds are designed once, at construction.
#ifndef ZEKT_HOST_OVERSAMPLER_H
#define ZEKT_HOST_OVERSAMPLER_H

#include <vector>

namespace zekthost {

class Oversampler {
public:
    /// The stage run at the higher rate: `count` samples of one channel, in
    /// place. Called from process, so it must be as real-time safe as process.
    typedef void (*Stage)(void* context, float* samples, unsigned count);

    /// Base-rate frames of delay that factors 2, 4 and 8 add (up plus down)
    /// with the linear-phase filters; the most that any filter adds.
    static const unsigned kLatency = 96;

    /// The kind of filter around the stage.
    enum class Filter { Linear, Minimum };

    /// True for 1, 2, 4 and 8.
    static bool validFactor(int factor);
    /// Delay in base-rate frames at this factor through these filters: 0 at
    /// 1, kLatency above with the linear-phase filters, a few frames with the
    /// minimum-phase ones. Not real-time the first time it is asked of the
    /// minimum-phase filters (it designs them); the constructor asks.
    static unsigned latencyOf(int factor, Filter filter = Filter::Linear);
    /// "linear" or "minimum".
    static const char* filterName(Filter filter);
    /// The name's filter; false for any other name.
    static bool parseFilter(const char* name, Filter* filter);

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
    /// Real-time safe. Selects the kind of filter and clears the history when
    /// it changes. The filter starts as Linear.
    void setFilter(Filter filter);
    Filter filter() const { return mFilter; }
    /// Delay of process in base-rate frames at the current factor and filter.
    unsigned latency() const {
        return mFactor == 1 ? 0 : mFilter == Filter::Linear ? kLatency : mMinimum->latency[mStages - 1];
    }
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

    /// The allpass coefficients of the minimum-phase filters' 2x stage
    /// `stage` (0: the one next to the base rate), ascending: even ones in
    /// the first branch, odd ones in the second. For tests and plots.
    static const std::vector<double>& halfBandCoefficients(int stage);

private:
    // The minimum-phase filters: per 2x stage, two branches of first-order
    // allpass sections in cascade, y[n] = a (x[n] - y[n-1]) + x[n-1], each on
    // the branch's own (the lower) rate.
    enum { kMaxSections = 8 };
    struct StageCoefficients {
        float a[2][kMaxSections];
        unsigned sections[2];
    };
    struct Branch {
        float x1[kMaxSections], y1[kMaxSections];
    };
    // One channel's history through one 2x stage: two branches each way, and
    // on the way down the odd sample waiting for its turn.
    struct HalfBandState {
        Branch up[2], down[2];
        float odd;
    };
    struct MinimumDesign {
        std::vector<double> coefficients[3];
        StageCoefficients stages[3];
        unsigned latency[3];  // at 2x, 4x and 8x
    };
    static const MinimumDesign& minimumDesign();
    static void upStage(const StageCoefficients& k, HalfBandState& h, const float* in, unsigned n, float* out);
    static void downStage(const StageCoefficients& k, HalfBandState& h, const float* in, unsigned n, float* out);
    void processMinimum(const float* in, float* out, unsigned frames, Stage stage, void* context);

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
    int mStages = 0;  // doublings: 1, 2 or 3 at factors 2, 4 and 8
    Filter mFilter = Filter::Linear;
    const MinimumDesign* mMinimum;
    std::vector<std::vector<HalfBandState>> mHalfBands;  // per channel, per stage
    std::vector<float> mPingPong;                        // a high-rate block for the stages in turn
    Arithmetic mArithmetic = Arithmetic::X87;
    float (*mDot)(const float* a, const float* b, unsigned n) = nullptr;
    Design mDesigns[3];  // factors 2, 4, 8
    // Per channel: base-rate input after kLatency frames of history, and the
    // high-rate signal after factor * kLatency samples of history.
    std::vector<std::vector<float>> mInput, mHigh;
};

}  // namespace zekthost

#endif
