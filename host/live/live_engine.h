// The real-time core of `zekt-host live`: one unit running on the audio
// server's buffers. Its input comes from the client's input ports or, when a
// file plays, from a ring that a file thread fills; what the unit produces goes
// to the output ports and, when recording, into a ring that a file thread
// drains. The core knows nothing of the server: the client glue hands it the
// port buffers of each cycle.
#ifndef ZEKT_HOST_LIVE_ENGINE_H
#define ZEKT_HOST_LIVE_ENGINE_H

#include <stdint.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <jack/ringbuffer.h>

#include "denormals.h"
#include "effect_chain.h"
#include "plugin_host.h"

namespace zekthost {

static_assert(std::atomic<float>::is_always_lock_free, "parameter values must be lock-free");
static_assert(std::atomic<uint64_t>::is_always_lock_free, "frame counters must be lock-free");

class LiveEngine {
public:
    /// Frames handed to one read call at most; a cycle larger than this runs
    /// as several read calls on consecutive parts of the buffers.
    static const uint32_t kChunkFrames = 512;

    struct Setup {
        UnitInstance* unit = nullptr;
        int channels = 0;
        int parameterCount = 0;
        /// Interleaved frames to play instead of the input ports, or null.
        jack_ringbuffer_t* play = nullptr;
        /// Set by the file thread once the last frame of the file is in `play`.
        const std::atomic<bool>* playEnded = nullptr;
        /// Receives the unit's output as interleaved frames, or null.
        jack_ringbuffer_t* record = nullptr;
        /// Frames after which the run is over; 0 for no limit.
        uint64_t frameLimit = 0;
        /// The chain around the unit (gain staging, mix, oversampling), or
        /// null to run the unit alone. Its latency is taken out of the
        /// recording (frame i of it is the output for input frame i), and as
        /// many frames of its tail are drained once the input is over. A
        /// change of latency while running keeps that: the recording skips
        /// the frames a longer latency adds and gets silence for those a
        /// shorter one takes away (the filters start again from silence).
        EffectChain* chain = nullptr;
        /// The parameter that goes to the chain's setLevel instead of the unit.
        int levelIndex = 0;
        /// A ramp of that parameter, followed by the chain frame by frame:
        /// `rampFrom` at the first frame, `rampTo` from frame rampFrames - 1
        /// on. 0 frames (or no chain): no ramp. A value requested for the
        /// parameter ends it.
        uint64_t rampFrames = 0;
        float rampFrom = 0.0f, rampTo = 0.0f;
    };

    /// Main thread, before the first cycle: takes the set-up, allocates the
    /// scratch buffers and the parameter slots, and notes `initial` (one value
    /// per parameter, already set on the unit) as applied. False with a reason
    /// in *error when the set-up is unusable. The unit and the rings must
    /// outlive the engine's use.
    bool init(const Setup& setup, const float* initial, std::string* error);

    /// Process thread: runs one cycle of `frames` frames. `inputs` and
    /// `outputs` hold one buffer per channel. First applies the parameter
    /// values and chain settings requested since the last cycle, then runs
    /// the unit on as many frames as the input allows (a playing file may have
    /// fewer ready, a full recording ring stops a playing file until it
    /// drains) and silences the rest of the outputs. Runs with denormals off
    /// (flush-to-zero and denormals-are-zero, where the processor has them)
    /// and puts the caller's mode back. Allocates nothing, takes no lock,
    /// makes no system call.
    void process(uint32_t frames, const float* const* inputs, float* const* outputs);

    /// Any thread: asks for `value` on parameter `index` from the next cycle
    /// on. Lock-free; an out-of-range index is ignored.
    void requestParameter(int index, float value);
    /// Any thread: the value last applied to parameter `index` in a cycle that
    /// processed frames, and the first frame processed with it.
    float appliedParameter(int index, uint64_t* fromFrame) const;

    /// One thread (the one that reads the user's commands): asks for the
    /// chain's settings `s` from the next cycle on; they glide there as the
    /// chain glides. Lock-free. Returns the request's number. Nothing
    /// without a chain.
    uint32_t requestChain(const ChainSettings& s);
    /// Any thread: the number of the last chain request applied in a cycle
    /// that processed frames, and the first frame processed with it.
    uint32_t appliedChain(uint64_t* fromFrame) const;
    /// Any thread: frames by which the output ports lag the input (the
    /// chain's latency as the last cycle left it).
    uint32_t latency() const { return mLatency.load(std::memory_order_acquire); }

    /// Any thread: frames the unit has processed so far.
    uint64_t framesProcessed() const { return mPublishedFrames.load(std::memory_order_acquire); }
    /// Any thread: true once the frame limit is reached or the played file is
    /// used up; later cycles only write silence.
    bool finished() const { return mFinished.load(std::memory_order_acquire); }
    /// Any thread: cycles in which a playing file had too little ready, or the
    /// recording ring too little room, to fill the whole cycle.
    uint32_t stalledCycles() const { return mStalls.load(std::memory_order_relaxed); }
    /// Any thread: frames of live input that the recording ring had no room for.
    uint64_t lostFrames() const { return mLost.load(std::memory_order_relaxed); }

private:
    uint32_t framesReady(uint32_t wanted) const;
    void applyRequests();
    void applyChainRequest();
    float rampAt(uint64_t frame) const;
    void publish(uint32_t done);
    void runChunk(uint32_t n);
    void record(uint32_t n);
    uint32_t drainTail(uint32_t frames, float* const* outputs);

    Setup mSetup;
    size_t mFrameBytes = 0;
    uint32_t mDenormalBits = 0;

    // Process thread only.
    std::vector<float> mIn, mOut;
    std::vector<float> mApplied;
    std::vector<uint64_t> mChangedAt;
    std::vector<unsigned char> mUnpublished;
    uint64_t mFrames = 0;
    uint32_t mRecordSkip = 0;  // output frames of the chain's latency not yet left out of the recording
    uint32_t mRecordPad = 0;   // frames of silence owed to the recording: latency that a change took away
    uint32_t mDrainLeft = 0;   // frames of the chain's tail still to drain, once the input is over
    bool mDraining = false;
    bool mRamping = false;
    uint32_t mChainApplied = 0;  // the chain request last applied
    uint64_t mChainChangedAt = 0;
    bool mChainUnpublished = false;

    // Shared with the other threads.
    std::unique_ptr<std::atomic<float>[]> mRequested;
    std::unique_ptr<std::atomic<float>[]> mPublishedValue;
    std::unique_ptr<std::atomic<uint64_t>[]> mPublishedFrom;
    std::atomic<uint64_t> mPublishedFrames{0};
    std::atomic<bool> mFinished{false};
    std::atomic<uint32_t> mStalls{0};
    std::atomic<uint64_t> mLost{0};
    std::atomic<uint32_t> mLatency{0};
    std::atomic<bool> mRampEnded{false};
    // The chain request: its settings one by one, then its number.
    std::atomic<float> mWantDrive{0.0f}, mWantOutput{0.0f}, mWantMix{100.0f}, mWantSmooth{10.0f};
    std::atomic<int> mWantMakeup{0}, mWantFactor{1}, mWantFilter{0};
    std::atomic<uint32_t> mChainRequest{0};
    std::atomic<uint32_t> mPublishedChain{0};
    std::atomic<uint64_t> mPublishedChainFrom{0};
};

}  // namespace zekthost

#endif
