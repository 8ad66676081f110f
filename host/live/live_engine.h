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
        /// many frames of its tail are drained once the input is over.
        EffectChain* chain = nullptr;
        /// The parameter that goes to the chain's setLevel instead of the unit.
        int levelIndex = 0;
    };

    /// Main thread, before the first cycle: takes the set-up, allocates the
    /// scratch buffers and the parameter slots, and notes `initial` (one value
    /// per parameter, already set on the unit) as applied. False with a reason
    /// in *error when the set-up is unusable. The unit and the rings must
    /// outlive the engine's use.
    bool init(const Setup& setup, const float* initial, std::string* error);

    /// Process thread: runs one cycle of `frames` frames. `inputs` and
    /// `outputs` hold one buffer per channel. First applies the parameter
    /// values requested since the last cycle, then runs the unit on as many
    /// frames as the input allows (a playing file may have fewer ready, a full
    /// recording ring stops a playing file until it drains) and silences the
    /// rest of the outputs. Allocates nothing, takes no lock, makes no system
    /// call.
    void process(uint32_t frames, const float* const* inputs, float* const* outputs);

    /// Any thread: asks for `value` on parameter `index` from the next cycle
    /// on. Lock-free; an out-of-range index is ignored.
    void requestParameter(int index, float value);
    /// Any thread: the value last applied to parameter `index` in a cycle that
    /// processed frames, and the first frame processed with it.
    float appliedParameter(int index, uint64_t* fromFrame) const;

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
    void publish(uint32_t done);
    void runChunk(uint32_t n);
    void record(uint32_t n);
    uint32_t drainTail(uint32_t frames, float* const* outputs);

    Setup mSetup;
    size_t mFrameBytes = 0;

    // Process thread only.
    std::vector<float> mIn, mOut;
    std::vector<float> mApplied;
    std::vector<uint64_t> mChangedAt;
    std::vector<unsigned char> mUnpublished;
    uint64_t mFrames = 0;
    uint32_t mRecordSkip = 0;  // output frames of the chain's latency not yet left out of the recording
    uint32_t mDrainLeft = 0;   // frames of the chain's tail still to drain, once the input is over
    bool mDraining = false;

    // Shared with the other threads.
    std::unique_ptr<std::atomic<float>[]> mRequested;
    std::unique_ptr<std::atomic<float>[]> mPublishedValue;
    std::unique_ptr<std::atomic<uint64_t>[]> mPublishedFrom;
    std::atomic<uint64_t> mPublishedFrames{0};
    std::atomic<bool> mFinished{false};
    std::atomic<uint32_t> mStalls{0};
    std::atomic<uint64_t> mLost{0};
};

}  // namespace zekthost

#endif
