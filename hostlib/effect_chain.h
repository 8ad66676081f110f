// What a host puts around one unit: input drive, oversampling, output gain or
// automatic make-up gain, and a dry/wet mix whose dry signal is delayed by
// the oversampler's latency. Shared by zekt-host's commands, the live client
// and the LV2 adapter. With every setting at its default the chain calls the
// unit's read on the caller's buffers and nothing else, so the output is the
// unit's own, bit for bit.
#ifndef ZEKT_HOST_EFFECT_CHAIN_H
#define ZEKT_HOST_EFFECT_CHAIN_H

#include <string>
#include <vector>

#include "oversampler.h"
#include "plugin_host.h"

namespace zekthost {

/// The chain's settings as a user gives them.
struct ChainSettings {
    static constexpr float kMinGainDb = -24.0f, kMaxGainDb = 24.0f;
    static constexpr float kMinMixPercent = 0.0f, kMaxMixPercent = 100.0f;

    float driveDb = 0.0f;       ///< gain before the unit, -24 to +24 dB
    float outputDb = 0.0f;      ///< gain after the unit, -24 to +24 dB; unused while makeup is on
    bool makeup = false;        ///< output gain follows level and drive (see EffectChain::makeupGain)
    float mixPercent = 100.0f;  ///< wet share, 0 (dry only) to 100 (the unit's output only)
    int oversample = 1;         ///< 1, 2, 4 or 8

    /// True when every setting is at its default.
    bool isDefault() const;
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

    /// Not real-time (allocates): a chain around `unit` (created, kept alive
    /// by the caller) for `channels` interleaved channels and blocks of up to
    /// `maxBlock` frames (longer blocks are processed in pieces). The level
    /// parameter `levelIndex` is read back from the unit once, here.
    EffectChain(UnitInstance* unit, int levelIndex, int channels, unsigned maxBlock);

    /// Applies every setting (each clamped to its range, NaN taken as the
    /// default; a factor other than 1, 2, 4 or 8 keeps the current one). A change of factor clears the
    /// filters and the dry delay and changes latency().
    void apply(const ChainSettings& s);
    const ChainSettings& settings() const { return mSettings; }

    /// Sets the unit's level and, with make-up on, the make-up gain for it.
    void setLevel(float level);
    float level() const { return mLevel; }

    /// Frames by which the output lags the input (the oversampler's).
    unsigned latency() const { return mOversampler.latency(); }
    /// The gain that make-up applies (linear), kept up to date whether make-up
    /// is on or not: the reference sine's RMS over the RMS of the unit's
    /// output for that sine after the drive, so that output RMS equals input
    /// RMS for it at every level and drive. 1 when the unit gives silence.
    float makeupGain() const { return mMakeupGain; }

    /// Real-time safe. `frames` interleaved frames of `in` to `out`, which
    /// may be the same buffer. Output frame i lines up with input frame
    /// i - latency().
    void process(const float* in, float* out, unsigned frames);
    /// Real-time safe: `frames` frames of output for silent input, into `out`.
    /// An offline caller lines output frame i up with input frame i by
    /// dropping the first latency() frames of output and draining latency()
    /// frames after the last input.
    void drain(float* out, unsigned frames);
    /// Real-time safe: forgets the filters' history and the dry delay.
    void reset();

private:
    static void runUnit(void* context, float* samples, unsigned count);
    void processBlock(const float* in, float* out, unsigned frames);
    void refreshMakeup();
    void delayDry(const float* in, unsigned frames);

    UnitInstance* mUnit;
    int mLevelIndex;
    int mChannels;
    unsigned mMaxBlock;
    float mLevel = 0.0f;
    ChainSettings mSettings;
    float mDrive = 1.0f, mOutput = 1.0f, mWet = 1.0f, mMakeupGain = 1.0f;
    Oversampler mOversampler;
    std::vector<float> mReference;  // the reference sine, one period
    std::vector<float> mScratch;    // kReferencePoints, then the driven block
    std::vector<float> mDry;        // interleaved: latency frames of history, then the block
    std::vector<float> mSilence;    // one block of zeros, for drain
};

}  // namespace zekthost

#endif
