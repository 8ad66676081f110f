#include "effect_chain.h"

#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "denormals.h"

namespace zekthost {

namespace {

const double kReferenceRmsDb = -18.0;

float fromDb(float db) { return powf(10.0f, db / 20.0f); }

// v within [low, high]; `fallback` for NaN.
float clamp(float v, float low, float high, float fallback) {
    // NaN fails both range comparisons and then v == v, which is what leads to the fallback.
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

// The end of the step of kLevelStep frames, counted from a glide's start,
// that frame `pos` of a glide of `length` frames lies in.
unsigned stepEnd(unsigned pos, unsigned length) {
    const unsigned end = (pos / EffectChain::kLevelStep + 1) * EffectChain::kLevelStep;
    return end < length ? end : length;
}

}  // namespace

bool ChainSettings::isDefault() const {
    return driveDb == 0.0f && outputDb == 0.0f && !makeup && mixPercent == 100.0f && oversample == 1 && bias == 0.0f &&
           !dcBlocking() && lowCutHz == 0.0f && highCutHz == 0.0f;
}

float ChainSettings::cornerWithin(float hz, float low, float high) {
    if (!(hz > 0.0f)) return 0.0f;
    return hz < low ? low : hz > high ? high : hz;
}

bool ChainSettings::operator==(const ChainSettings& o) const {
    return driveDb == o.driveDb && outputDb == o.outputDb && makeup == o.makeup && makeupMatch == o.makeupMatch &&
           mixPercent == o.mixPercent && oversample == o.oversample && filter == o.filter && smoothMs == o.smoothMs &&
           bias == o.bias && dcBlock == o.dcBlock && lowCutHz == o.lowCutHz && highCutHz == o.highCutHz;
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
    if (!(s.smoothMs >= 0.0f && s.smoothMs <= ChainSettings::kMaxSmoothMs)) {
        *error = "smoothing " + number(s.smoothMs) + " ms is out of range: 0 to " +
                 number(ChainSettings::kMaxSmoothMs) + " ms";
        return false;
    }
    if (!(s.bias >= ChainSettings::kMinBias && s.bias <= ChainSettings::kMaxBias)) {
        *error = "bias " + number(s.bias) + " is out of range: " + number(ChainSettings::kMinBias) + " to " +
                 number(ChainSettings::kMaxBias);
        return false;
    }
    struct Corner {
        const char* name;
        float value, low, high;
    };
    for (const Corner& c :
         {Corner{"low-cut", s.lowCutHz, ChainSettings::kMinLowCutHz, ChainSettings::kMaxLowCutHz},
          Corner{"high-cut", s.highCutHz, ChainSettings::kMinHighCutHz, ChainSettings::kMaxHighCutHz}}) {
        if (c.value == 0.0f || (c.value >= c.low && c.value <= c.high)) continue;
        *error = std::string(c.name) + " " + number(c.value) + " Hz is out of range: " + number(c.low) + " to " +
                 number(c.high) + " Hz, or off";
        return false;
    }
    return true;
}

void EffectChain::Glide::jump(float to) {
    value = from = target = to;
    pos = length = 0;
}

void EffectChain::Glide::start(float to, unsigned frames) {
    from = value;
    target = to;
    pos = 0;
    length = frames;
}

float EffectChain::Glide::at(unsigned p) const {
    if (p >= length) return target;
    return from + (target - from) * (static_cast<float>(p) / static_cast<float>(length));
}

void EffectChain::Glide::advance(unsigned frames) {
    if (!moving()) return;
    pos += frames;
    if (pos >= length) {
        jump(target);
    } else {
        value = at(pos);
    }
}

EffectChain::EffectChain(UnitInstance* unit, int levelIndex, int channels, unsigned maxBlock, double sampleRate)
    : mUnit(unit),
      mLevelIndex(levelIndex),
      mChannels(channels < 1 ? 1 : channels),
      mMaxBlock(maxBlock < 1 ? 1 : maxBlock),
      mSampleRate(sampleRate > 0 && isfinite(sampleRate) ? sampleRate : 48000.0),
      mDenormalBits(denormalControlBits()),
      mOversampler(mChannels, mMaxBlock) {
    const double amplitude = sqrt(2.0) * pow(10.0, kReferenceRmsDb / 20.0);
    mReference.resize(kReferencePoints);
    for (unsigned i = 0; i < kReferencePoints; ++i)
        mReference[i] = static_cast<float>(amplitude * sin(2.0 * M_PI * (i + 0.5) / kReferencePoints));
    const size_t block = static_cast<size_t>(mChannels) * mMaxBlock;
    mScratch.assign(block > kReferencePoints ? block : kReferencePoints, 0.0f);
    mDry.assign(static_cast<size_t>(mChannels) * (Oversampler::kLatency + mMaxBlock), 0.0f);
    mSilence.assign(block, 0.0f);
    mBiasBlock.assign(mMaxBlock, 0.0f);
    const size_t perBlock = static_cast<size_t>(mChannels > 8 ? mChannels : 8) * mMaxBlock;
    mOffsets.assign(perBlock, 0.0f);
    mFiltered.assign(block, 0.0f);
    mBias.jump(0.0f);
    mLowCut.kind = Filter::LowCut;
    mHighCut.kind = Filter::HighCut;
    mDcBlocker.kind = Filter::DcBlocker;
    for (Filter* f : {&mLowCut, &mHighCut, &mDcBlocker}) {
        f->state.assign(4 * static_cast<size_t>(mChannels), 0.0);
        f->share.jump(0.0f);
    }
    mSmoothFrames = static_cast<unsigned>(lround(static_cast<double>(mSettings.smoothMs) * mSampleRate / 1000.0));
    char text[ZEKT_PARAMETER_TEXT_SIZE] = {};
    mUnit->getParameter(mLevelIndex, &mLevel, text);
    mLevelFrom = mLevelTarget = mLevel;
    refreshMakeup();
}

bool EffectChain::gliding() const {
    return mLevelPos < mLevelLength || mDrive.moving() || mPost.moving() || mWet.moving() || mBias.moving() ||
           mLowCut.moving() || mHighCut.moving() || mDcBlocker.moving();
}

unsigned EffectChain::settleFrames() const {
    // Decays of e^-11.5 (-100 dB): the DC blocker's pole at its corner, the
    // Butterworth sections' at their corner over sqrt(2).
    const double decay = 11.5;
    double seconds = 0;
    if (mDcBlocker.running) seconds = decay / (2.0 * M_PI * static_cast<double>(ChainSettings::kDcBlockHz));
    for (const Filter* f : {&mLowCut, &mHighCut}) {
        if (!f->running) continue;
        const double t = decay * sqrt(2.0) / (2.0 * M_PI * static_cast<double>(f->targetHz));
        if (t > seconds) seconds = t;
    }
    return static_cast<unsigned>(ceil(seconds * mSampleRate));
}

bool EffectChain::idle() const { return mSettings.isDefault() && !gliding(); }

// A change glides over the smoothing time once audio has run; before that
// there is nothing to glide from.
void EffectChain::startGlide(Glide* g, float to) {
    if (!mPrimed || mSmoothFrames == 0)
        g->jump(to);
    else if (to != g->target)
        g->start(to, mSmoothFrames);
}

float EffectChain::postGainTarget() const {
    if (!mSettings.makeup) return fromDb(mSettings.outputDb);
    return mSettings.makeupMatch ? mMatchGain : mMakeupGain;
}

float EffectChain::matchedGain(const LoudnessSums& s, float wetShare) {
    // w^2 g^2 wet + 2 w (1 - w) g cross + (1 - w)^2 dry = dry, for g > 0.
    const double w = wetShare < 0 ? 0.0 : wetShare > 1 ? 1.0 : static_cast<double>(wetShare);
    const double a = w * w * s.wet, b = 2.0 * w * (1.0 - w) * s.cross, c = ((1.0 - w) * (1.0 - w) - 1.0) * s.dry;
    if (!(a > 0) || !(s.dry > 0)) return 1.0f;
    const double g = (-b + sqrt(b * b - 4.0 * a * c)) / (2.0 * a);
    return g > 0 && isfinite(g) ? static_cast<float>(g) : 1.0f;
}

void EffectChain::holdMatchedGain(float gain) {
    mMatchHeld = gain == gain;
    if (mMatchHeld) mMatchGain = gain;
    if (mSettings.makeup && mSettings.makeupMatch) startGlide(&mPost, mMatchGain);
}

// The follower: block powers of wet and dry into one-pole averages over
// kFollowSeconds; the gain glides to the ratio of their square roots.
void EffectChain::follow(const float* wet, const float* dry, size_t samples, unsigned frames) {
    double w = 0, d = 0;
    for (size_t i = 0; i < samples; ++i) {
        w += static_cast<double>(wet[i]) * static_cast<double>(wet[i]);
        d += static_cast<double>(dry[i]) * static_cast<double>(dry[i]);
    }
    const double n = static_cast<double>(samples);
    const double k = 1.0 - exp(-static_cast<double>(frames) / (kFollowSeconds * mSampleRate));
    mFollowWet += (w / n - mFollowWet) * k;
    mFollowDry += (d / n - mFollowDry) * k;
    const double gate = 1e-8;  // -80 dBFS
    if (!(mFollowDry > gate && mFollowWet > 0)) return;
    const double g = sqrt(mFollowDry / mFollowWet);
    const double low = pow(10.0, static_cast<double>(ChainSettings::kMinGainDb) / 20.0),
                 high = pow(10.0, static_cast<double>(ChainSettings::kMaxGainDb) / 20.0);
    mMatchGain = static_cast<float>(g < low ? low : g > high ? high : g);
    if (mSmoothFrames == 0)
        mPost.jump(mMatchGain);
    else
        mPost.start(mMatchGain, mSmoothFrames);
}

void EffectChain::apply(const ChainSettings& s) {
    ChainSettings c = s;
    c.driveDb = clamp(s.driveDb, ChainSettings::kMinGainDb, ChainSettings::kMaxGainDb, 0.0f);
    c.outputDb = clamp(s.outputDb, ChainSettings::kMinGainDb, ChainSettings::kMaxGainDb, 0.0f);
    c.mixPercent = clamp(s.mixPercent, 0.0f, 100.0f, 100.0f);
    c.smoothMs = clamp(s.smoothMs, 0.0f, ChainSettings::kMaxSmoothMs, ChainSettings::kDefaultSmoothMs);
    if (!Oversampler::validFactor(c.oversample)) c.oversample = mSettings.oversample;
    c.bias = clamp(s.bias, ChainSettings::kMinBias, ChainSettings::kMaxBias, 0.0f);
    if (c.dcBlock != ChainSettings::DcBlock::On && c.dcBlock != ChainSettings::DcBlock::Off)
        c.dcBlock = ChainSettings::DcBlock::Auto;
    c.lowCutHz = ChainSettings::cornerWithin(s.lowCutHz, ChainSettings::kMinLowCutHz, ChainSettings::kMaxLowCutHz);
    c.highCutHz = ChainSettings::cornerWithin(s.highCutHz, ChainSettings::kMinHighCutHz, ChainSettings::kMaxHighCutHz);
    const bool driveChanged = c.driveDb != mSettings.driveDb || c.bias != mSettings.bias;
    if (!c.makeup) c.makeupMatch = false;
    if (c.makeupMatch && !(mSettings.makeup && mSettings.makeupMatch) && !mMatchHeld) {
        mMatchGain = mMakeupGain;  // the follower starts from the sine's gain
        mFollowWet = mFollowDry = 0.0;
    }
    if (c.filter != Oversampler::Filter::Minimum) c.filter = Oversampler::Filter::Linear;
    if (c.oversample != mSettings.oversample || c.filter != mSettings.filter) {
        mOversampler.setFactor(c.oversample);
        mOversampler.setFilter(c.filter);
        memset(mDry.data(), 0, mDry.size() * sizeof(float));
    }
    mSettings = c;
    mSmoothFrames = static_cast<unsigned>(lround(static_cast<double>(c.smoothMs) * mSampleRate / 1000.0));
    mDriveTarget = fromDb(c.driveDb);
    startGlide(&mDrive, mDriveTarget);
    startGlide(&mBias, c.bias);
    if (driveChanged) refreshMakeup();
    startGlide(&mPost, postGainTarget());
    startGlide(&mWet, c.mixPercent / 100.0f);
    switchFilter(&mLowCut, c.lowCutHz);
    switchFilter(&mHighCut, c.highCutHz);
    switchFilter(&mDcBlocker, c.dcBlocking() ? ChainSettings::kDcBlockHz : 0.0f);
}

// The section for a corner at `hz` (at most 0.49 times the rate): the DC
// blocker's first-order high-pass, (1 + R) / 2 (1 - z^-1) / (1 - R z^-1)
// with R = exp(-2 pi f / rate) (a gain of exactly 1 at Nyquist), or a
// Butterworth section (Q = 1 / sqrt(2)) designed
// by the bilinear transform with the corner prewarped, so that the response
// there is -3 dB.
void EffectChain::design(Filter* f, float hz) {
    f->hz = hz;
    double corner = hz;
    if (corner > 0.49 * mSampleRate) corner = 0.49 * mSampleRate;
    const double w0 = 2.0 * M_PI * corner / mSampleRate;
    Biquad& k = f->k;
    if (f->kind == Filter::DcBlocker) {
        const double r = exp(-w0), g = (1.0 + r) / 2.0;
        k = Biquad{g, -g, 0.0, -r, 0.0};
        return;
    }
    const double cs = cos(w0), alpha = sin(w0) / (2.0 * M_SQRT1_2), a0 = 1.0 + alpha;
    const double b = f->kind == Filter::LowCut ? (1.0 + cs) / 2.0 : (1.0 - cs) / 2.0;
    k.b0 = b / a0;
    k.b1 = (f->kind == Filter::LowCut ? -2.0 * b : 2.0 * b) / a0;
    k.b2 = b / a0;
    k.a1 = -2.0 * cs / a0;
    k.a2 = (1.0 - alpha) / a0;
}

// A filter switched on at `hz`, moved to it, or switched off (0): a filter
// that was not running starts from silence and fades in; one that runs glides
// to the new corner, or fades out and then stops.
void EffectChain::switchFilter(Filter* f, float hz) {
    if (hz > 0.0f) {
        if (!f->running) {
            f->running = true;
            for (double& v : f->state) v = 0.0;
            design(f, hz);
            f->fromHz = f->targetHz = hz;
            f->pos = f->length = 0;
            f->share.jump(0.0f);
        } else if (hz != f->targetHz) {
            f->fromHz = f->hz;
            f->targetHz = hz;
            f->pos = 0;
            f->length = mPrimed ? mSmoothFrames : 0;
            if (f->length == 0) design(f, hz);
        }
        startGlide(&f->share, 1.0f);
    } else if (f->running) {
        startGlide(&f->share, 0.0f);
        if (!f->share.moving()) f->running = false;
    }
}

// Frames to the end of the corner's step under way (designing the section
// for the corner the glide reaches there), or UINT_MAX when it is not
// gliding.
unsigned EffectChain::filterStep(Filter* f) {
    if (!f->running || f->pos >= f->length) return UINT_MAX;
    const unsigned end = stepEnd(f->pos, f->length);
    const float hz = end >= f->length
                         ? f->targetHz
                         : static_cast<float>(static_cast<double>(f->fromHz) *
                                              pow(static_cast<double>(f->targetHz) / static_cast<double>(f->fromHz),
                                                  static_cast<double>(end) / f->length));
    if (hz != f->hz) design(f, hz);
    return end - f->pos;
}

void EffectChain::advanceFilter(Filter* f, unsigned frames) {
    if (f->pos >= f->length) return;
    f->pos += frames;
    if (f->pos >= f->length) f->pos = f->length = 0;
}

// The filter over `frames` interleaved frames in place, weighed by its share
// while that fades; a filter faded out stops and forgets its history.
void EffectChain::runFilter(Filter* f, float* x, unsigned frames) {
    const size_t C = static_cast<size_t>(mChannels);
    const bool fading = f->share.moving() || f->share.value != 1.0f;
    float* y = fading ? mFiltered.data() : x;
    const Biquad k = f->k;
    for (size_t c = 0; c < C; ++c) {
        double* h = &f->state[4 * c];  // x[n-1], x[n-2], y[n-1], y[n-2]
        double x1 = h[0], x2 = h[1], y1 = h[2], y2 = h[3];
        for (unsigned i = 0; i < frames; ++i) {
            const double v = x[i * C + c];
            const double out = k.b0 * v + k.b1 * x1 + k.b2 * x2 - k.a1 * y1 - k.a2 * y2;
            x2 = x1;
            x1 = v;
            y2 = y1;
            y1 = out;
            y[i * C + c] = static_cast<float>(out);
        }
        h[0] = x1;
        h[1] = x2;
        h[2] = y1;
        h[3] = y2;
    }
    if (!fading) return;
    for (unsigned i = 0; i < frames; ++i) {
        const float share = f->share.moving() ? f->share.at(f->share.pos + i + 1) : f->share.value, rest = 1.0f - share;
        for (size_t c = 0; c < C; ++c) x[i * C + c] = share * y[i * C + c] + rest * x[i * C + c];
    }
    f->share.advance(frames);
    if (!f->share.moving() && f->share.value == 0.0f) {
        f->running = false;
        for (double& v : f->state) v = 0.0;
    }
}

void EffectChain::setLevel(float level) {
    if (!mPrimed || mSmoothFrames == 0 || level != level || mLevel != mLevel)
        levelTo(level, 0);  // at once, and NaN (which the unit takes as its top level) too
    else if (level != mLevelTarget)
        levelTo(level, mSmoothFrames);
}

void EffectChain::rampLevel(float level, unsigned frames) {
    levelTo(level, level == level && mLevel == mLevel ? frames : 0);
}

void EffectChain::levelTo(float level, unsigned frames) {
    mLevelFrom = mLevel;
    mLevelTarget = level;
    mLevelPos = 0;
    mLevelLength = frames;
    if (frames > 0) return;
    setUnitLevel(level);
    refreshMakeup();
    if (sineMakeup()) startGlide(&mPost, mMakeupGain);
}

void EffectChain::setUnitLevel(float level) {
    mLevel = level;
    mUnit->setParameter(mLevelIndex, level);
}

// The unit at its level on the reference sine after `drive`: the make-up
// gain is what brings its RMS back to the reference's. A memoryless curve's
// RMS over one period depends only on the phases taken, not on the sample
// rate. With a bias, the unit's output for the bias alone is taken off, and
// what remains is measured about its mean, as the DC blocker leaves it.
float EffectChain::makeupFor(float drive, float bias) {
    float* y = mScratch.data();
    for (unsigned i = 0; i < kReferencePoints; ++i) y[i] = mReference[i] * drive;
    const double want = rms(mReference.data(), kReferencePoints);
    if (bias == 0.0f) {
        mUnit->read(y, y, kReferencePoints, 1);
        const double out = rms(y, kReferencePoints);
        return out > 0 && isfinite(out) ? static_cast<float>(want / out) : 1.0f;
    }
    for (unsigned i = 0; i < kReferencePoints; ++i) y[i] += bias;
    mUnit->read(y, y, kReferencePoints, 1);
    double mean = 0, power = 0;
    for (unsigned i = 0; i < kReferencePoints; ++i) mean += static_cast<double>(y[i]);
    mean /= kReferencePoints;
    for (unsigned i = 0; i < kReferencePoints; ++i) {
        const double d = static_cast<double>(y[i]) - mean;
        power += d * d;
    }
    const double out = sqrt(power / kReferencePoints);
    return out > 0 && isfinite(out) ? static_cast<float>(want / out) : 1.0f;
}

void EffectChain::refreshMakeup() { mMakeupGain = makeupFor(mDriveTarget, mBias.target); }

void EffectChain::reset() {
    mOversampler.reset();
    memset(mDry.data(), 0, mDry.size() * sizeof(float));
    mDrive.jump(mDrive.target);
    mPost.jump(mPost.target);
    mWet.jump(mWet.target);
    if (mLevelPos < mLevelLength) levelTo(mLevelTarget, 0);
    if (mSettings.makeup) mPost.jump(postGainTarget());
    mFollowWet = mFollowDry = 0.0;
    mBias.jump(mBias.target);
    for (Filter* f : {&mLowCut, &mHighCut, &mDcBlocker}) {
        for (double& v : f->state) v = 0.0;
        f->share.jump(f->share.target);
        if (f->share.value == 0.0f) f->running = false;
        if (f->pos < f->length) design(f, f->targetHz);
        f->pos = f->length = 0;
    }
    mPrimed = false;
}

void EffectChain::runUnit(void* context, float* samples, unsigned count) {
    EffectChain* chain = static_cast<EffectChain*>(context);
    if (chain->mBiasing)
        chain->readBiased(samples, count, static_cast<unsigned>(chain->mSettings.oversample));
    else
        chain->mUnit->read(samples, samples, count, 1);
}

// The unit on `count` samples with the bias of the block around it (the
// bias of frame i / perBias for sample i): the samples with the bias added
// go through it, and the bias alone goes through it beside them, at the same
// places, and is taken off, so that a silent input gives exactly 0.
void EffectChain::readBiased(float* samples, unsigned count, unsigned perBias) {
    float* offsets = mOffsets.data();
    for (unsigned i = 0; i < count; ++i) {
        const float b = mBiasBlock[i / perBias];
        samples[i] += b;
        offsets[i] = b;
    }
    mUnit->read(samples, samples, count, 1);
    mUnit->read(offsets, offsets, count, 1);
    for (unsigned i = 0; i < count; ++i) samples[i] -= offsets[i];
}

void EffectChain::process(const float* in, float* out, unsigned frames) {
    mPrimed = true;
    if (idle()) {
        // The unit's own read on the caller's buffers: its output, bit for bit.
        mUnit->read(const_cast<float*>(in), out, frames, mChannels);
        return;
    }
    const DenormalsOff denormalsOff(mDenormalBits);
    const size_t C = static_cast<size_t>(mChannels);
    for (unsigned done = 0; done < frames;) {
        const unsigned n = frames - done < mMaxBlock ? frames - done : mMaxBlock;
        processPiece(in + done * C, out + done * C, n);
        done += n;
    }
}

// A gliding level moves in steps of kLevelStep frames counted from the
// glide's start, each step at the level the line reaches at its end, so the
// last step is at the target. With make-up on, its gain follows the level
// and the drive step by step: in each step it glides to the make-up gain of
// the level and drive at the step's end. How the caller cuts its blocks
// changes nothing.
void EffectChain::processPiece(const float* in, float* out, unsigned frames) {
    const size_t C = static_cast<size_t>(mChannels);
    for (unsigned done = 0; done < frames;) {
        const bool levelGliding = mLevelPos < mLevelLength;
        const bool makeupStepping = sineMakeup() && (levelGliding || mDrive.moving() || mBias.moving());
        unsigned step = frames - done;
        if (levelGliding) {
            const unsigned end = stepEnd(mLevelPos, mLevelLength);
            const float level = end >= mLevelLength
                                    ? mLevelTarget
                                    : mLevelFrom + (mLevelTarget - mLevelFrom) *
                                                       (static_cast<float>(end) / static_cast<float>(mLevelLength));
            if (level != mLevel) setUnitLevel(level);
            step = end - mLevelPos;
        }
        if (makeupStepping) {
            float drive = mDrive.value, bias = mBias.value;
            if (mDrive.moving()) {
                const unsigned end = stepEnd(mDrive.pos, mDrive.length);
                drive = mDrive.at(end);
                if (end - mDrive.pos < step) step = end - mDrive.pos;
            }
            if (mBias.moving()) {
                const unsigned end = stepEnd(mBias.pos, mBias.length);
                bias = mBias.at(end);
                if (end - mBias.pos < step) step = end - mBias.pos;
            }
            if (mLevel != mStepLevel || drive != mStepDrive || bias != mStepBias) {
                mStepLevel = mLevel;
                mStepDrive = drive;
                mStepBias = bias;
                mStepGain = makeupFor(drive, bias);
            }
            if (mStepGain != mPost.target) mPost.start(mStepGain, step);
        }
        for (Filter* f : {&mLowCut, &mHighCut}) {
            const unsigned end = filterStep(f);
            if (end < step) step = end;
        }
        const unsigned n = step < frames - done ? step : frames - done;
        processBlock(in + done * C, out + done * C, n);
        advanceFilter(&mLowCut, n);
        advanceFilter(&mHighCut, n);
        if (levelGliding) {
            mLevelPos += n;
            if (mLevelPos >= mLevelLength) {
                mLevelPos = mLevelLength = 0;
                mLevelFrom = mLevelTarget;
                refreshMakeup();
            }
        }
        done += n;
    }
}

void EffectChain::drain(float* out, unsigned frames) {
    const size_t C = static_cast<size_t>(mChannels);
    for (unsigned done = 0; done < frames;) {
        const unsigned n = frames - done < mMaxBlock ? frames - done : mMaxBlock;
        // mSilence holds a single block, so the same input is passed for each piece while only the
        // output advances.
        process(mSilence.data(), out + done * C, n);
        done += n;
    }
}

// Appends the block to the dry line; its first `frames` frames are then the
// input delayed by the latency.
void EffectChain::delayDry(const float* in, unsigned frames) {
    // At factor 1 kept is 0 and the block lands at the start, so the dry signal is undelayed.
    const size_t C = static_cast<size_t>(mChannels), kept = latency() * C;
    memcpy(mDry.data() + kept, in, frames * C * sizeof(float));
}

void EffectChain::processBlock(const float* in, float* out, unsigned frames) {
    const size_t C = static_cast<size_t>(mChannels), samples = frames * C, kept = latency() * C;
    const bool mixing = mWet.moving() || mWet.value != 1.0f;
    // The dry line follows the input whenever there is a delay, so that a mix
    // turned down while running starts from the true delayed input; make-up
    // matching compares the wet signal with it.
    const bool following = mSettings.makeup && mSettings.makeupMatch && !mMatchHeld;
    const bool dryKept = mixing || kept > 0 || following || mLoudness;
    if (dryKept) delayDry(in, frames);  // before `out`, which may be `in`, is written
    const float* source = in;
    if (mLowCut.running) {
        memcpy(mScratch.data(), in, samples * sizeof(float));
        runFilter(&mLowCut, mScratch.data(), frames);
        source = mScratch.data();
    }
    if (mDrive.moving() || mDrive.value != 1.0f) {
        float* driven = mScratch.data();
        if (mDrive.moving()) {
            for (unsigned f = 0; f < frames; ++f) {
                const float g = mDrive.at(mDrive.pos + f + 1);
                for (size_t c = 0; c < C; ++c) driven[f * C + c] = source[f * C + c] * g;
            }
            mDrive.advance(frames);
        } else {
            const float g = mDrive.value;
            for (size_t i = 0; i < samples; ++i) driven[i] = source[i] * g;
        }
        source = driven;
    }
    mBiasing = mBias.moving() || mBias.value != 0.0f;
    if (mBiasing) {
        for (unsigned f = 0; f < frames; ++f)
            mBiasBlock[f] = mBias.moving() ? mBias.at(mBias.pos + f + 1) : mBias.value;
        mBias.advance(frames);
    }
    if (mSettings.oversample > 1) {
        mOversampler.process(source, out, frames, runUnit, this);
    } else if (mBiasing) {
        if (source != out) memmove(out, source, samples * sizeof(float));
        readBiased(out, static_cast<unsigned>(samples), static_cast<unsigned>(C));
    } else {
        mUnit->read(const_cast<float*>(source), out, frames, mChannels);
    }
    if (mDcBlocker.running) runFilter(&mDcBlocker, out, frames);
    if (mHighCut.running) runFilter(&mHighCut, out, frames);
    if (mLoudness) {
        const float* d = mDry.data();
        for (size_t i = 0; i < samples; ++i) {
            const double w = out[i], x = d[i];
            mLoudness->wet += w * w;
            mLoudness->cross += w * x;
            mLoudness->dry += x * x;
        }
    }
    if (following) follow(out, mDry.data(), samples, frames);
    if (mPost.moving()) {
        for (unsigned f = 0; f < frames; ++f) {
            const float g = mPost.at(mPost.pos + f + 1);
            for (size_t c = 0; c < C; ++c) out[f * C + c] *= g;
        }
        mPost.advance(frames);
    } else if (mPost.value != 1.0f) {
        scale(out, samples, mPost.value);
    }
    if (mixing) {
        const float* d = mDry.data();
        if (mWet.moving()) {
            for (unsigned f = 0; f < frames; ++f) {
                const float wet = mWet.at(mWet.pos + f + 1), dry = 1.0f - wet;
                for (size_t c = 0; c < C; ++c) out[f * C + c] = wet * out[f * C + c] + dry * d[f * C + c];
            }
            mWet.advance(frames);
        } else {
            const float wet = mWet.value, dry = 1.0f - wet;
            for (size_t i = 0; i < samples; ++i) out[i] = wet * out[i] + dry * d[i];
        }
    }
    if (dryKept) memmove(mDry.data(), mDry.data() + samples, kept * sizeof(float));
}

}  // namespace zekthost
