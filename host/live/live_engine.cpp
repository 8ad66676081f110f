#include "live/live_engine.h"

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
    mRecordSkip = setup.chain ? setup.chain->latency() : 0;
    mDrainLeft = mRecordSkip;
    mDraining = false;
    mPublishedFrames.store(0);
    mFinished.store(false);
    mStalls.store(0);
    mLost.store(0);
    return true;
}

void LiveEngine::requestParameter(int index, float value) {
    if (index < 0 || index >= mSetup.parameterCount) return;
    mRequested[static_cast<size_t>(index)].store(value, std::memory_order_release);
}

float LiveEngine::appliedParameter(int index, uint64_t* fromFrame) const {
    if (index < 0 || index >= mSetup.parameterCount) return 0.0f;
    const size_t i = static_cast<size_t>(index);
    const float value = mPublishedValue[i].load(std::memory_order_acquire);
    if (fromFrame) *fromFrame = mPublishedFrom[i].load(std::memory_order_acquire);
    return value;
}

void LiveEngine::applyRequests() {
    const size_t count = static_cast<size_t>(mSetup.parameterCount);
    for (size_t i = 0; i < count; ++i) {
        const float want = mRequested[i].load(std::memory_order_acquire);
        if (want == mApplied[i]) continue;
        if (mSetup.chain && static_cast<int>(i) == mSetup.levelIndex)
            mSetup.chain->setLevel(want);
        else
            mSetup.unit->setParameter(static_cast<int>(i), want);
        mApplied[i] = want;
        mChangedAt[i] = mFrames;
        mUnpublished[i] = 1;
    }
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

// The unit (or the chain around it) on `n` frames of mIn into mOut.
void LiveEngine::runChunk(uint32_t n) {
    if (mSetup.chain)
        mSetup.chain->process(mIn.data(), mOut.data(), n);
    else
        mSetup.unit->read(mIn.data(), mOut.data(), n, mSetup.channels);
}

// `n` frames of mOut into the recording ring, less the chain's latency at the
// start. With a file playing, framesReady made room; live input cannot wait.
void LiveEngine::record(uint32_t n) {
    if (!mSetup.record) return;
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
        mDraining = true;  // the chain's tail, if any, goes out in the cycles that follow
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
    }
    mPublishedFrames.store(mFrames, std::memory_order_release);
}

}  // namespace zekthost
