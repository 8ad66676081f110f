#include "effect_chain.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

namespace zekthost {

namespace {

const double kReferenceRmsDb = -18.0;

float fromDb(float db) { return powf(10.0f, db / 20.0f); }

// v within [low, high]; `fallback` for NaN.
float clamp(float v, float low, float high, float fallback) {
    return v < low ? low : v > high ? high : v == v ? v : fallback;
}

double rms(const float* x, unsigned n) {
    double sum = 0;
    for (unsigned i = 0; i < n; ++i) sum += static_cast<double>(x[i]) * static_cast<double>(x[i]);
    return n ? sqrt(sum / n) : 0.0;
}

void scale(float* x, size_t n, float gain) {
    for (size_t i = 0; i < n; ++i) x[i] *= gain;
}

std::string number(float v) {
    char text[32];
    snprintf(text, sizeof text, "%g", static_cast<double>(v));
    return text;
}

}  // namespace

bool ChainSettings::isDefault() const {
    return driveDb == 0.0f && outputDb == 0.0f && !makeup && mixPercent == 100.0f && oversample == 1;
}

bool checkChainSettings(const ChainSettings& s, std::string* error) {
    const std::string range = number(ChainSettings::kMinGainDb) + " to " + number(ChainSettings::kMaxGainDb) + " dB";
    struct Gain {
        const char* name;
        float value;
    };
    for (const Gain& g : {Gain{"drive", s.driveDb}, Gain{"output", s.outputDb}}) {
        if (!(g.value >= ChainSettings::kMinGainDb && g.value <= ChainSettings::kMaxGainDb)) {
            *error = std::string(g.name) + " " + number(g.value) + " dB is out of range: " + range;
            return false;
        }
    }
    if (!(s.mixPercent >= ChainSettings::kMinMixPercent && s.mixPercent <= ChainSettings::kMaxMixPercent)) {
        *error = "mix " + number(s.mixPercent) + " % is out of range: " + number(ChainSettings::kMinMixPercent) +
                 " to " + number(ChainSettings::kMaxMixPercent) + " %";
        return false;
    }
    if (!Oversampler::validFactor(s.oversample)) {
        *error = "oversampling factor " + std::to_string(s.oversample) + " is not one of 1, 2, 4, 8";
        return false;
    }
    return true;
}

EffectChain::EffectChain(UnitInstance* unit, int levelIndex, int channels, unsigned maxBlock)
    : mUnit(unit),
      mLevelIndex(levelIndex),
      mChannels(channels < 1 ? 1 : channels),
      mMaxBlock(maxBlock < 1 ? 1 : maxBlock),
      mOversampler(mChannels, mMaxBlock) {
    const double amplitude = sqrt(2.0) * pow(10.0, kReferenceRmsDb / 20.0);
    mReference.resize(kReferencePoints);
    for (unsigned i = 0; i < kReferencePoints; ++i)
        mReference[i] = static_cast<float>(amplitude * sin(2.0 * M_PI * (i + 0.5) / kReferencePoints));
    const size_t block = static_cast<size_t>(mChannels) * mMaxBlock;
    mScratch.assign(block > kReferencePoints ? block : kReferencePoints, 0.0f);
    mDry.assign(static_cast<size_t>(mChannels) * (Oversampler::kLatency + mMaxBlock), 0.0f);
    mSilence.assign(block, 0.0f);
    char text[ZEKT_PARAMETER_TEXT_SIZE] = {};
    mUnit->getParameter(mLevelIndex, &mLevel, text);
    refreshMakeup();
}

void EffectChain::apply(const ChainSettings& s) {
    ChainSettings c = s;
    c.driveDb = clamp(s.driveDb, ChainSettings::kMinGainDb, ChainSettings::kMaxGainDb, 0.0f);
    c.outputDb = clamp(s.outputDb, ChainSettings::kMinGainDb, ChainSettings::kMaxGainDb, 0.0f);
    c.mixPercent = clamp(s.mixPercent, 0.0f, 100.0f, 100.0f);
    if (!Oversampler::validFactor(c.oversample)) c.oversample = mSettings.oversample;
    const bool driveChanged = c.driveDb != mSettings.driveDb;
    if (c.oversample != mSettings.oversample) {
        mOversampler.setFactor(c.oversample);
        memset(mDry.data(), 0, mDry.size() * sizeof(float));
    }
    mSettings = c;
    mDrive = fromDb(c.driveDb);
    mOutput = fromDb(c.outputDb);
    mWet = c.mixPercent / 100.0f;
    if (driveChanged) refreshMakeup();
}

void EffectChain::setLevel(float level) {
    mLevel = level;
    mUnit->setParameter(mLevelIndex, level);
    refreshMakeup();
}

// The unit on the reference sine after the drive: the make-up gain is what
// brings its RMS back to the reference's. A memoryless curve's RMS over one
// period depends only on the phases taken, not on the sample rate.
void EffectChain::refreshMakeup() {
    float* y = mScratch.data();
    for (unsigned i = 0; i < kReferencePoints; ++i) y[i] = mReference[i] * mDrive;
    mUnit->read(y, y, kReferencePoints, 1);
    const double out = rms(y, kReferencePoints);
    const double want = rms(mReference.data(), kReferencePoints);
    mMakeupGain = out > 0 && isfinite(out) ? static_cast<float>(want / out) : 1.0f;
}

void EffectChain::reset() {
    mOversampler.reset();
    memset(mDry.data(), 0, mDry.size() * sizeof(float));
}

void EffectChain::runUnit(void* context, float* samples, unsigned count) {
    static_cast<EffectChain*>(context)->mUnit->read(samples, samples, count, 1);
}

void EffectChain::process(const float* in, float* out, unsigned frames) {
    if (mSettings.isDefault()) {
        // The unit's own read on the caller's buffers: its output, bit for bit.
        mUnit->read(const_cast<float*>(in), out, frames, mChannels);
        return;
    }
    const size_t C = static_cast<size_t>(mChannels);
    for (unsigned done = 0; done < frames;) {
        const unsigned n = frames - done < mMaxBlock ? frames - done : mMaxBlock;
        processBlock(in + done * C, out + done * C, n);
        done += n;
    }
}

void EffectChain::drain(float* out, unsigned frames) {
    const size_t C = static_cast<size_t>(mChannels);
    for (unsigned done = 0; done < frames;) {
        const unsigned n = frames - done < mMaxBlock ? frames - done : mMaxBlock;
        process(mSilence.data(), out + done * C, n);
        done += n;
    }
}

// Appends the block to the dry line; its first `frames` frames are then the
// input delayed by the latency.
void EffectChain::delayDry(const float* in, unsigned frames) {
    const size_t C = static_cast<size_t>(mChannels), kept = latency() * C;
    memcpy(mDry.data() + kept, in, frames * C * sizeof(float));
}

void EffectChain::processBlock(const float* in, float* out, unsigned frames) {
    const size_t C = static_cast<size_t>(mChannels), samples = frames * C, kept = latency() * C;
    const bool mixing = mSettings.mixPercent != 100.0f;
    // The dry line follows the input whenever there is a delay, so that a mix
    // turned down while running starts from the true delayed input.
    const bool dryKept = mixing || kept > 0;
    if (dryKept) delayDry(in, frames);  // before `out`, which may be `in`, is written
    const float* source = in;
    if (mSettings.driveDb != 0.0f) {
        float* driven = mScratch.data();
        for (size_t i = 0; i < samples; ++i) driven[i] = in[i] * mDrive;
        source = driven;
    }
    if (mSettings.oversample == 1)
        mUnit->read(const_cast<float*>(source), out, frames, mChannels);
    else
        mOversampler.process(source, out, frames, runUnit, this);
    if (mSettings.makeup)
        scale(out, samples, mMakeupGain);
    else if (mSettings.outputDb != 0.0f)
        scale(out, samples, mOutput);
    if (mixing) {
        const float wet = mWet, dry = 1.0f - mWet;
        const float* d = mDry.data();
        for (size_t i = 0; i < samples; ++i) out[i] = wet * out[i] + dry * d[i];
    }
    if (dryKept) memmove(mDry.data(), mDry.data() + samples, kept * sizeof(float));
}

}  // namespace zekthost
