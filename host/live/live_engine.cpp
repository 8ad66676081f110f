#include "live/live_engine.h"

#include <math.h>
#include <string.h>

namespace zekthost {

bool LiveEngine::init(const Setup& setup, const float* initial, std::string* error) {
    if (!setup.unit || setup.channels < 1 || setup.parameterCount < 0 || (setup.play && !setup.playEnded)) {
        *error = "the live engine's set-up is incomplete";
        return false;
    }
    mSetup = setup;
    mFrameBytes = sizeof(float) * static_cast<size_t>(setup.channels);
    mIn.assign(static_cast<size_t>(kChunkFrames) * static_cast<size_t>(mSetup.channels), 0.0f);
    mOut.assign(mIn.size(), 0.0f);
    const size_t count = static_cast<size_t>(mSetup.parameterCount);
    mApplied.assign(initial, initial + count);
    mChangedAt.assign(count, 0);
    mUnpublished.assign(count, 0);
    mRequested.reset(new std::atomic<float>[count]);
    mPublishedValue.reset(new std::atomic<float>[count]);
    mPublishedFrom.reset(new std::atomic<uint64_t>[count]);
    for (size_t i = 0; i < count; ++i) {
        mRequested[i].store(initial[i]);
        mPublishedValue[i].store(initial[i]);
        mPublishedFrom[i].store(0);
    }
    mFrames = 0;
    mDenormalBits = denormalControlBits();
    mRecordSkip = setup.chain ? setup.chain->latency() : 0;
    mRecordPad = 0;
    mLatency.store(mRecordSkip);
    mDrainLeft = 0;
    mDraining = false;
    mRamping = setup.chain && setup.rampFrames > 0 && setup.levelIndex >= 0 && setup.levelIndex < setup.parameterCount;
    mRampEnded.store(false);
    if (setup.chain) {
        const ChainSettings& c = setup.chain->settings();
        mWantDrive.store(c.driveDb);
        mWantOutput.store(c.outputDb);
        mWantMix.store(c.mixPercent);
        mWantSmooth.store(c.smoothMs);
        mWantMakeup.store(c.makeup ? (c.makeupMatch ? 2 : 1) : 0);
        mWantFactor.store(c.oversample);
        mWantFilter.store(static_cast<int>(c.filter));
    }
    mChainRequest.store(0);
    mChainApplied = 0;
    mChainUnpublished = false;
    mPublishedChain.store(0);
    mPublishedChainFrom.store(0);
    mPublishedFrames.store(0);
    mFinished.store(false);
    mStalls.store(0);
    mLost.store(0);
    return true;
}

void LiveEngine::requestParameter(int index, float value) {
    if (index < 0 || index >= mSetup.parameterCount) return;
    mRequested[static_cast<size_t>(index)].store(value, std::memory_order_release);
    if (index == mSetup.levelIndex) mRampEnded.store(true, std::memory_order_release);
}

uint32_t LiveEngine::requestChain(const ChainSettings& s) {
    if (!mSetup.chain) return 0;
    mWantDrive.store(s.driveDb, std::memory_order_relaxed);
    mWantOutput.store(s.outputDb, std::memory_order_relaxed);
    mWantMix.store(s.mixPercent, std::memory_order_relaxed);
    mWantSmooth.store(s.smoothMs, std::memory_order_relaxed);
    mWantMakeup.store(s.makeup ? (s.makeupMatch ? 2 : 1) : 0, std::memory_order_relaxed);
    mWantFactor.store(s.oversample, std::memory_order_relaxed);
    mWantFilter.store(static_cast<int>(s.filter), std::memory_order_relaxed);
    const uint32_t number = mChainRequest.load(std::memory_order_relaxed) + 1;
    mChainRequest.store(number, std::memory_order_release);
    return number;
}

uint32_t LiveEngine::appliedChain(uint64_t* fromFrame) const {
    const uint32_t number = mPublishedChain.load(std::memory_order_acquire);
    if (fromFrame) *fromFrame = mPublishedChainFrom.load(std::memory_order_acquire);
    return number;
}

float LiveEngine::appliedParameter(int index, uint64_t* fromFrame) const {
    if (index < 0 || index >= mSetup.parameterCount) return 0.0f;
    const size_t i = static_cast<size_t>(index);
    const float value = mPublishedValue[i].load(std::memory_order_acquire);
    if (fromFrame) *fromFrame = mPublishedFrom[i].load(std::memory_order_acquire);
    return value;
}

void LiveEngine::applyRequests() {
    if (mRamping && mRampEnded.load(std::memory_order_acquire)) {
        // A value typed in takes over from the ramp, even one equal to the start.
        mRamping = false;
        mApplied[static_cast<size_t>(mSetup.levelIndex)] = NAN;
    }
    const size_t count = static_cast<size_t>(mSetup.parameterCount);
    for (size_t i = 0; i < count; ++i) {
        const float want = mRequested[i].load(std::memory_order_acquire);
        if (want == mApplied[i] || (mRamping && static_cast<int>(i) == mSetup.levelIndex)) continue;
        if (mSetup.chain && static_cast<int>(i) == mSetup.levelIndex)
            mSetup.chain->setLevel(want);
        else
            mSetup.unit->setParameter(static_cast<int>(i), want);
        mApplied[i] = want;
        mChangedAt[i] = mFrames;
        mUnpublished[i] = 1;
    }
    if (mSetup.chain) applyChainRequest();
}

// The chain settings asked for since the last cycle. A new factor changes
// the latency: the recording keeps frame i on input frame i across it.
void LiveEngine::applyChainRequest() {
    const uint32_t number = mChainRequest.load(std::memory_order_acquire);
    if (number == mChainApplied) return;
    ChainSettings s = mSetup.chain->settings();
    s.driveDb = mWantDrive.load(std::memory_order_relaxed);
    s.outputDb = mWantOutput.load(std::memory_order_relaxed);
    s.mixPercent = mWantMix.load(std::memory_order_relaxed);
    s.smoothMs = mWantSmooth.load(std::memory_order_relaxed);
    const int makeup = mWantMakeup.load(std::memory_order_relaxed);
    s.makeup = makeup != 0;
    s.makeupMatch = makeup == 2;
    s.oversample = mWantFactor.load(std::memory_order_relaxed);
    s.filter = static_cast<Oversampler::Filter>(mWantFilter.load(std::memory_order_relaxed));
    const uint32_t before = mSetup.chain->latency();
    mSetup.chain->apply(s);
    const uint32_t after = mSetup.chain->latency();
    if (after > before) {
        const uint32_t owed = after - before;
        const uint32_t paid = owed < mRecordPad ? owed : mRecordPad;
        mRecordPad -= paid;
        mRecordSkip += owed - paid;
    } else if (after < before) {
        const uint32_t owed = before - after;
        const uint32_t paid = owed < mRecordSkip ? owed : mRecordSkip;
        mRecordSkip -= paid;
        mRecordPad += owed - paid;
    }
    mLatency.store(after, std::memory_order_release);
    mChainApplied = number;
    mChainChangedAt = mFrames;
    mChainUnpublished = true;
}

// The ramp's value at `frame`: a straight line from its first frame to its last.
float LiveEngine::rampAt(uint64_t frame) const {
    const uint64_t last = mSetup.rampFrames - 1;
    if (frame >= last || last == 0) return mSetup.rampTo;
    const double t = static_cast<double>(frame) / static_cast<double>(last);
    return static_cast<float>(static_cast<double>(mSetup.rampFrom) +
                              (static_cast<double>(mSetup.rampTo) - static_cast<double>(mSetup.rampFrom)) * t);
}

// How many of `wanted` frames can run now: a playing file gives what its
// ring holds, and then the recording ring's room holds it back, so that a
// slow disk pauses the file instead of losing its frames.
uint32_t LiveEngine::framesReady(uint32_t wanted) const {
    uint64_t n = wanted;
    if (mSetup.frameLimit && mSetup.frameLimit - mFrames < n) n = mSetup.frameLimit - mFrames;
    if (mSetup.play) {
        const uint64_t ready = jack_ringbuffer_read_space(mSetup.play) / mFrameBytes;
        if (ready < n) n = ready;
        if (mSetup.record) {
            const uint64_t room = jack_ringbuffer_write_space(mSetup.record) / mFrameBytes;
            if (room < n) n = room;
        }
    }
    return static_cast<uint32_t>(n);
}

// The unit (or the chain around it) on `n` frames of mIn into mOut; a ramp
// of the level moves on to its value at the chunk's last frame.
void LiveEngine::runChunk(uint32_t n) {
    if (!mSetup.chain) {
        mSetup.unit->read(mIn.data(), mOut.data(), n, mSetup.channels);
        return;
    }
    if (mRamping) mSetup.chain->rampLevel(rampAt(mFrames + n - 1), n);
    mSetup.chain->process(mIn.data(), mOut.data(), n);
}

// `n` frames of mOut into the recording ring, less the chain's latency at the
// start, after the silence a shorter latency owes it. With a file playing,
// framesReady made room; live input cannot wait.
void LiveEngine::record(uint32_t n) {
    if (!mSetup.record) return;
    static const float kSilence[256] = {};
    while (mRecordPad > 0) {
        const uint32_t room = static_cast<uint32_t>(jack_ringbuffer_write_space(mSetup.record) / mFrameBytes);
        const uint32_t fit = static_cast<uint32_t>(sizeof kSilence / mFrameBytes);
        uint32_t k = mRecordPad < fit ? mRecordPad : fit;
        if (k > room) k = room;
        if (k == 0) {
            mLost.fetch_add(mRecordPad, std::memory_order_relaxed);
            mRecordPad = 0;
            break;
        }
        jack_ringbuffer_write(mSetup.record, reinterpret_cast<const char*>(kSilence), k * mFrameBytes);
        mRecordPad -= k;
    }
    const uint32_t skip = mRecordSkip < n ? mRecordSkip : n;
    mRecordSkip -= skip;
    const size_t wanted = n - skip;
    const size_t room = jack_ringbuffer_write_space(mSetup.record) / mFrameBytes;
    const size_t keep = room < wanted ? room : wanted;
    jack_ringbuffer_write(mSetup.record,
                          reinterpret_cast<const char*>(mOut.data() + skip * static_cast<uint32_t>(mSetup.channels)),
                          keep * mFrameBytes);
    if (keep < wanted) mLost.fetch_add(wanted - keep, std::memory_order_relaxed);
}

// Once the input is over: up to `frames` frames of the chain's tail to the
// outputs and the recording. Returns the frames written.
uint32_t LiveEngine::drainTail(uint32_t frames, float* const* outputs) {
    uint32_t done = 0;
    while (mDrainLeft > 0 && done < frames) {
        uint32_t n = frames - done < kChunkFrames ? frames - done : kChunkFrames;
        if (n > mDrainLeft) n = mDrainLeft;
        if (mSetup.play && mSetup.record) {
            const uint32_t room = static_cast<uint32_t>(jack_ringbuffer_write_space(mSetup.record) / mFrameBytes);
            if (room < n) n = room;
            if (n == 0) break;
        }
        mSetup.chain->drain(mOut.data(), n);
        const uint32_t channels = static_cast<uint32_t>(mSetup.channels);
        for (uint32_t c = 0; c < channels; ++c)
            for (uint32_t f = 0; f < n; ++f) outputs[c][done + f] = mOut[f * channels + c];
        record(n);
        mDrainLeft -= n;
        done += n;
    }
    return done;
}

void LiveEngine::process(uint32_t frames, const float* const* inputs, float* const* outputs) {
    const DenormalsOff denormalsOff(mDenormalBits);
    applyRequests();
    // Read before the ring's fill level, so that an empty ring after the end
    // flag means every frame of the file has been played.
    const bool playEnded = mSetup.play && mSetup.playEnded->load(std::memory_order_acquire);
    const uint32_t channels = static_cast<uint32_t>(mSetup.channels);
    uint32_t done = 0;
    while (!mDraining && !mFinished.load(std::memory_order_relaxed) && done < frames) {
        const uint32_t n = framesReady(frames - done < kChunkFrames ? frames - done : kChunkFrames);
        if (n == 0) break;
        const size_t bytes = n * mFrameBytes;
        if (mSetup.play) {
            jack_ringbuffer_read(mSetup.play, reinterpret_cast<char*>(mIn.data()), bytes);
        } else {
            for (uint32_t c = 0; c < channels; ++c) {
                const float* from = inputs[c] + done;
                for (uint32_t f = 0; f < n; ++f) mIn[f * channels + c] = from[f];
            }
        }
        runChunk(n);
        for (uint32_t c = 0; c < channels; ++c) {
            float* to = outputs[c] + done;
            for (uint32_t f = 0; f < n; ++f) to[f] = mOut[f * channels + c];
        }
        record(n);
        mFrames += n;
        done += n;
    }
    if (mDraining) done += drainTail(frames - done, outputs);
    for (uint32_t c = 0; c < channels; ++c) {
        if (done < frames) memset(outputs[c] + done, 0, (frames - done) * sizeof(float));
    }
    publish(done);
    if (mFinished.load(std::memory_order_relaxed)) return;
    const bool limitReached = mSetup.frameLimit && mFrames >= mSetup.frameLimit;
    const bool fileUsedUp = playEnded && jack_ringbuffer_read_space(mSetup.play) < mFrameBytes;
    if (limitReached || fileUsedUp) {
        if (!mDraining) {  // the chain's tail, if any, goes out in the cycles that follow
            mDraining = true;
            mDrainLeft = mSetup.chain ? mSetup.chain->latency() : 0;
        }
        if (mDrainLeft == 0) mFinished.store(true, std::memory_order_release);
    } else if (done < frames) {
        mStalls.fetch_add(1, std::memory_order_relaxed);
    }
}

// Makes this cycle's results visible: a parameter change is announced only
// once frames have run with it, and those frames are in the recording ring.
void LiveEngine::publish(uint32_t done) {
    if (done > 0) {
        const size_t count = static_cast<size_t>(mSetup.parameterCount);
        for (size_t i = 0; i < count; ++i) {
            if (!mUnpublished[i]) continue;
            mPublishedFrom[i].store(mChangedAt[i], std::memory_order_release);
            mPublishedValue[i].store(mApplied[i], std::memory_order_release);
            mUnpublished[i] = 0;
        }
        if (mChainUnpublished) {
            mPublishedChainFrom.store(mChainChangedAt, std::memory_order_release);
            mPublishedChain.store(mChainApplied, std::memory_order_release);
            mChainUnpublished = false;
        }
    }
    mPublishedFrames.store(mFrames, std::memory_order_release);
}

}  // namespace zekthost
