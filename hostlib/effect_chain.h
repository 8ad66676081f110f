// What a host puts around one unit, in signal order: a low-cut filter, input
// drive, a bias around the unit (with its offset taken off after it) for
// even harmonics, oversampling, a DC blocker, a high-cut filter, output gain
// or automatic make-up gain, and a dry/wet mix whose dry signal is delayed
// by the oversampler's latency. Shared by zekt-host's commands, the live
// client and the LV2 adapter. With every setting at its default the chain
// calls the unit's read on the caller's buffers and nothing else, so the
// output is the unit's own, bit for bit, with no latency.
//
// Changes glide: a new drive, output gain, make-up gain, mix or bias moves
// there sample by sample over the smoothing time, a new level in sub-blocks
// of at most kLevelStep frames, each a read of the unit at the level reached
// so far (the unit takes one level per read), a filter's corner frequency in
// steps of as many frames (geometrically), and a filter switched in or out
// fades its share of the signal in or out sample by sample. Once every glide
// has arrived the blocks go to the unit whole again, so a steady run gives
// the same bits as it would have without any change before it.
#ifndef ZEKT_HOST_EFFECT_CHAIN_H
#define ZEKT_HOST_EFFECT_CHAIN_H

#include <stdint.h>

#include <string>
#include <vector>

#include "oversampler.h"
#include "plugin_host.h"

namespace zekthost {

/// The chain's settings as a user gives them.
struct ChainSettings {
    static constexpr float kMinGainDb = -24.0f, kMaxGainDb = 24.0f;
    static constexpr float kDefaultSmoothMs = 10.0f, kMaxSmoothMs = 1000.0f;
    static constexpr float kMinMixPercent = 0.0f, kMaxMixPercent = 100.0f;
    static constexpr float kMinBias = -0.5f, kMaxBias = 0.5f;
    static constexpr float kMinLowCutHz = 20.0f, kMaxLowCutHz = 2000.0f;
    static constexpr float kMinHighCutHz = 1000.0f, kMaxHighCutHz = 20000.0f;
    /// The DC blocker's corner: a first-order high-pass.
    static constexpr float kDcBlockHz = 5.0f;
    /// Whether the DC blocker runs: while the bias is not 0 (the default), or
    /// always, or never.
    enum class DcBlock { Auto, On, Off };

    float driveDb = 0.0f;   ///< gain before the unit, -24 to +24 dB
    float outputDb = 0.0f;  ///< gain after the unit, -24 to +24 dB; unused while makeup is on
    bool makeup = false;    ///< output gain follows level and drive (see EffectChain::makeupGain)
    /// With makeup: the gain keeps the signal's own loudness instead of the
    /// reference sine's (see EffectChain::holdMatchedGain).
    bool makeupMatch = false;
    float mixPercent = 100.0f;  ///< wet share, 0 (dry only) to 100 (the unit's output only)
    int oversample = 1;         ///< 1, 2, 4 or 8
    /// The oversampling filters: linear phase (the default) or minimum phase.
    Oversampler::Filter filter = Oversampler::Filter::Linear;
    /// Milliseconds over which a change glides, 0 to 1000; 0 steps at once.
    float smoothMs = kDefaultSmoothMs;
    /// Added to the signal before the unit, -0.5 to 0.5, and what the unit
    /// makes of it alone taken off after it, so that silence stays silent:
    /// the curve, odd about 0, is no longer odd about the signal, which gains
    /// even harmonics.
    float bias = 0.0f;
    DcBlock dcBlock = DcBlock::Auto;
    /// A second-order high-pass before the drive (Butterworth), 20 to 2000 Hz;
    /// 0: off.
    float lowCutHz = 0.0f;
    /// A second-order low-pass after the unit and the DC blocker
    /// (Butterworth), 1000 to 20000 Hz; 0: off. A corner at or above 0.49
    /// times the sample rate is taken as 0.49 times it.
    float highCutHz = 0.0f;

    /// True when every setting that shapes the sound is at its default (the
    /// smoothing time shapes only changes).
    bool isDefault() const;
    /// True when the DC blocker runs at these settings.
    bool dcBlocking() const { return dcBlock == DcBlock::On || (dcBlock == DcBlock::Auto && bias != 0.0f); }
    /// A corner as the chain takes it: 0 (off) for NaN, 0 or less; else
    /// within [low, high].
    static float cornerWithin(float hz, float low, float high);

    bool operator==(const ChainSettings& o) const;
    bool operator!=(const ChainSettings& o) const { return !(*this == o); }
};

/// Checks every setting's range. False with one line in *error naming the
/// setting, its value and its range ("drive 30 dB is out of range: -24 to 24 dB").
bool checkChainSettings(const ChainSettings& s, std::string* error);

/// The unit with its gain stages and oversampler. One thread drives it:
/// the setters, setLevel and process are real-time safe (no allocation, lock
/// or system call) and must not overlap one another.
class EffectChain {
public:
    /// Gains are worked out from the reference sine of make-up gain: -18 dBFS
    /// RMS, taken at this many equally spaced phases of one period.
    static const unsigned kReferencePoints = 256;
    /// The longest stretch of frames that one level runs while it glides.
    static const unsigned kLevelStep = 16;

    /// Not real-time (allocates): a chain around `unit` (created, kept alive
    /// by the caller) for `channels` interleaved channels and blocks of up to
    /// `maxBlock` frames (longer blocks are processed in pieces), at
    /// `sampleRate` frames per second (which turns the smoothing time into
    /// frames). The level parameter `levelIndex` is read back from the unit
    /// once, here.
    EffectChain(UnitInstance* unit, int levelIndex, int channels, unsigned maxBlock, double sampleRate = 48000.0);

    /// Applies every setting (each clamped to its range, NaN taken as the
    /// default, a corner frequency between 0 and its range's low end as that
    /// end; a factor other than 1, 2, 4 or 8 keeps the current one).
    /// Gains and mix glide to their new values; before the first process
    /// since construction or reset they are taken at once. A change of factor
    /// or filter clears the filters and the dry delay and changes latency()
    /// at once.
    void apply(const ChainSettings& s);
    /// The settings last applied (where the glides are heading).
    const ChainSettings& settings() const { return mSettings; }

    /// Glides the unit's level to `level` over the smoothing time (at once
    /// before the first process, or with a smoothing time of 0); with
    /// make-up on, the make-up gain follows it.
    void setLevel(float level);
    /// Moves the level in a straight line from where it is to `level` over
    /// exactly `frames` frames of process (0: at once), whatever the
    /// smoothing time: how a ramp is followed.
    void rampLevel(float level, unsigned frames);
    /// The level last asked for.
    float level() const { return mLevelTarget; }

    /// Frames by which the output lags the input (the oversampler's).
    unsigned latency() const { return mOversampler.latency(); }
    /// The gain that make-up applies (linear), kept up to date whether make-up
    /// is on or not: the reference sine's RMS over the RMS of the unit's
    /// output for that sine after the drive, so that output RMS equals input
    /// RMS for it at every level and drive. 1 when the unit gives silence.
    float makeupGain() const { return mMakeupGain; }
    /// True while a change is still gliding.
    bool gliding() const;
    /// Frames after which the transient of the filters that run has decayed
    /// by more than 100 dB (0 when none runs): what a measurement of the
    /// steady state lets pass first.
    unsigned settleFrames() const;

    /// What make-up matching measures at the mix stage, sample by sample:
    /// the unit's output before the make-up gain (wet) and the input delayed
    /// by the latency (dry).
    struct LoudnessSums {
        double wet = 0, cross = 0, dry = 0;  ///< sums of wet^2, wet * dry, dry^2
    };
    /// Real-time safe: adds every sample process runs from now on to *sums
    /// (null: no longer).
    void measureLoudness(LoudnessSums* sums) { mLoudness = sums; }
    /// The make-up gain that gives the output, after a mix with `wetShare`
    /// (0 to 1) of wet, the power of the input over what was measured; 1 when
    /// the wet signal was silent or takes no part.
    static float matchedGain(const LoudnessSums& sums, float wetShare);
    /// Make-up matching (makeup and makeupMatch on): a slow follower keeps
    /// the wet signal as loud as the input (powers smoothed over
    /// kFollowSeconds, the gain gliding to their ratio, within +-24 dB, and
    /// held while the input is quieter than -80 dBFS). holdMatchedGain(g)
    /// holds the gain at g instead (a second pass over a file that was
    /// measured first); NaN gives it back to the follower. Real-time safe.
    void holdMatchedGain(float gain);
    static constexpr double kFollowSeconds = 0.3;
    /// True when process would call the unit's read on the caller's buffers
    /// and nothing else: every setting at its default and nothing gliding.
    bool idle() const;
    /// Real-time safe: tells the chain that audio has run through the unit
    /// without it (a caller that reads the unit itself while the chain is
    /// idle), so that changes from now on glide as they do after a process.
    void markRunning() { mPrimed = true; }

    /// Real-time safe. `frames` interleaved frames of `in` to `out`, which
    /// may be the same buffer. Output frame i lines up with input frame
    /// i - latency(). Unless every setting is at its default and nothing
    /// glides, it runs with denormals off (flush-to-zero and
    /// denormals-are-zero, where the processor has them) and restores the
    /// caller's mode before it returns.
    void process(const float* in, float* out, unsigned frames);
    /// Real-time safe: `frames` frames of output for silent input, into `out`.
    /// An offline caller lines output frame i up with input frame i by
    /// dropping the first latency() frames of output and draining latency()
    /// frames after the last input.
    void drain(float* out, unsigned frames);
    /// Real-time safe: forgets the filters' history and the dry delay, and
    /// ends every glide where it was heading; the next changes before a
    /// process are taken at once.
    void reset();

private:
    // A value moving in a straight line to its target over a number of
    // frames, sample by sample; its value at frame `pos` of `length` is
    // from + (target - from) * (pos / length), reaching the target exactly.
    struct Glide {
        float value = 1.0f, from = 1.0f, target = 1.0f;
        unsigned pos = 0, length = 0;

        bool moving() const { return pos < length; }
        void jump(float to);
        void start(float to, unsigned frames);
        float at(unsigned p) const;
        void advance(unsigned frames);
    };

    // A section in direct form I, in double precision: its history is the
    // signal's own (two inputs, two outputs), so that a corner moved while
    // it runs changes what follows rather than what it holds.
    struct Biquad {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    };
    // One of the chain's filters: its section, each channel's history (four
    // values each), whether it runs (on, or fading out), the corner it is at
    // and the one it glides to, and its share of the signal (1: all of it),
    // which fades when it is switched in or out.
    struct Filter {
        enum Kind { LowCut, HighCut, DcBlocker } kind;
        Biquad k;
        std::vector<double> state;
        bool running = false;
        float hz = 0.0f, fromHz = 0.0f, targetHz = 0.0f;
        unsigned pos = 0, length = 0;  // the corner's glide, in frames
        Glide share;

        bool moving() const { return pos < length || share.moving(); }
    };

    static void runUnit(void* context, float* samples, unsigned count);
    void readBiased(float* samples, unsigned count, unsigned perBias);
    void design(Filter* f, float hz);
    void switchFilter(Filter* f, float hz);
    unsigned filterStep(Filter* f);
    void advanceFilter(Filter* f, unsigned frames);
    void runFilter(Filter* f, float* x, unsigned frames);
    void startGlide(Glide* g, float to);
    void levelTo(float level, unsigned frames);
    void setUnitLevel(float level);
    void processPiece(const float* in, float* out, unsigned frames);
    void processBlock(const float* in, float* out, unsigned frames);
    float makeupFor(float drive, float bias);
    bool sineMakeup() const { return mSettings.makeup && !mSettings.makeupMatch; }
    void follow(const float* wet, const float* dry, size_t samples, unsigned frames);
    void refreshMakeup();
    float postGainTarget() const;
    void delayDry(const float* in, unsigned frames);

    UnitInstance* mUnit;
    int mLevelIndex;
    int mChannels;
    unsigned mMaxBlock;
    double mSampleRate;
    unsigned mSmoothFrames = 0;
    bool mPrimed = false;  // a process has run since construction or reset
    uint32_t mDenormalBits = 0;
    ChainSettings mSettings;
    // The level: where the unit is, and the straight line it follows.
    float mLevel = 0.0f, mLevelFrom = 0.0f, mLevelTarget = 0.0f;
    unsigned mLevelPos = 0, mLevelLength = 0;
    float mDriveTarget = 1.0f, mMakeupGain = 1.0f;
    // Make-up matching: the gain, whether it is held, and the follower's powers.
    float mMatchGain = 1.0f;
    bool mMatchHeld = false;
    double mFollowWet = 0.0, mFollowDry = 0.0;
    LoudnessSums* mLoudness = nullptr;
    // The make-up gain of the step under way while level, drive or bias glides.
    float mStepLevel = 0.0f, mStepDrive = 0.0f, mStepBias = 0.0f, mStepGain = 1.0f;
    Glide mDrive, mPost, mWet;  // gain before, gain after (output or make-up), wet share
    Glide mBias;                // the bias around the unit
    bool mBiasing = false;      // the block under way reads the unit with a bias
    Filter mLowCut, mHighCut, mDcBlocker;
    Oversampler mOversampler;
    std::vector<float> mReference;  // the reference sine, one period
    std::vector<float> mScratch;    // kReferencePoints, then the driven block
    std::vector<float> mDry;        // interleaved: latency frames of history, then the block
    std::vector<float> mSilence;    // one block of zeros, for drain
    std::vector<float> mBiasBlock;  // the bias at each frame of the block
    std::vector<float> mOffsets;    // what the unit makes of the bias alone, one per sample it reads
    std::vector<float> mFiltered;   // a filter's output while its share fades
};

}  // namespace zekthost

#endif
