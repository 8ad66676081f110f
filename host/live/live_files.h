// The file side of `zekt-host live`: a thread that reads a sound file into a
// ring for the process thread, and one that writes what the process thread
// puts into another ring to a sound file. All file I/O of a live run happens
// on these threads.
#ifndef ZEKT_HOST_LIVE_FILES_H
#define ZEKT_HOST_LIVE_FILES_H

#include <stdint.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <jack/ringbuffer.h>
#include <samplerate.h>
#include <sndfile.h>

#include "audio/audio_io.h"

namespace zekthost {

/// A lock-free single-reader, single-writer ring of interleaved float frames.
class FrameRing {
public:
    FrameRing() = default;
    ~FrameRing();
    FrameRing(const FrameRing&) = delete;
    FrameRing& operator=(const FrameRing&) = delete;

    /// Room for at least `frames` frames of `channels` floats; its memory is
    /// touched once here so that the process thread takes no page fault on
    /// it. False when memory is short.
    bool create(size_t frames, int channels);
    jack_ringbuffer_t* ring() const { return mRing; }
    size_t frameBytes() const { return mFrameBytes; }

private:
    jack_ringbuffer_t* mRing = nullptr;
    size_t mFrameBytes = 0;
};

/// Reads a sound file into a FrameRing on its own thread.
class FilePlayer {
public:
    FilePlayer() = default;
    ~FilePlayer();
    FilePlayer(const FilePlayer&) = delete;
    FilePlayer& operator=(const FilePlayer&) = delete;

    /// Main thread: opens the file and reads its header. False with a
    /// one-line reason in *error when it cannot be read or has no audio.
    bool open(const std::string& path, std::string* error);
    const SF_INFO& info() const { return mInput.info(); }

    /// Main thread, before start(): converts the file to `rate` as it plays,
    /// with libsamplerate's best sinc converter, on the file thread. False
    /// with a one-line reason when the converter cannot be set up.
    bool resampleTo(int rate, std::string* error);
    /// Frames the ring will receive: the file's, converted to the rate it
    /// plays at; -1 when the file does not say.
    long long length() const;

    /// Main thread: starts the thread that fills `ring`, whose frames must
    /// have the file's channel count. The ring must outlive stop().
    void start(FrameRing* ring);
    /// Any thread: true once the ring is full, the file is read to its end, or
    /// reading failed.
    bool primed() const { return mPrimed.load(std::memory_order_acquire); }
    /// Set once the last frame of the file is in the ring; the process
    /// thread reads it.
    const std::atomic<bool>& ended() const { return mEnded; }
    /// Any thread: true when reading failed.
    bool failed() const { return mFailed.load(std::memory_order_acquire); }
    /// Main thread: stops and joins the thread. Safe to call twice.
    void stop();
    /// Main thread, after stop(): why reading failed.
    const std::string& error() const { return mError; }

private:
    void run();
    long long nextBlock(float* block, long long frames);
    long long convertBlock(float* block, long long frames);

    AudioInput mInput;
    long long mFileFrames = 0;  // frames read from the file so far
    // Conversion to another rate: the converter, its ratio (output frames per
    // input frame) and the file frames it has not consumed yet.
    SRC_STATE* mConverter = nullptr;
    double mRatio = 1.0;
    std::vector<float> mFileBlock;
    long long mFileBlockFrames = 0, mFileBlockUsed = 0;
    bool mFileEnded = false;
    FrameRing* mRing = nullptr;
    std::thread mThread;
    std::atomic<bool> mStop{false}, mPrimed{false}, mEnded{false}, mFailed{false};
    std::string mError;
};

/// Writes the frames of a FrameRing to a sound file on its own thread. The
/// file is written under a temporary name beside its final one and renamed
/// into place only when complete, so an existing file is never replaced by a
/// half-written one.
class FileRecorder {
public:
    FileRecorder() = default;
    ~FileRecorder();
    FileRecorder(const FileRecorder&) = delete;
    FileRecorder& operator=(const FileRecorder&) = delete;

    /// The libsndfile format for the name's extension (float samples where
    /// the format holds them), or 0 when the extension names no format that
    /// can hold `channels` at `rate`.
    static int formatFor(const std::string& path, int channels, int rate);

    /// Main thread: creates the temporary file. False with a one-line reason
    /// in *error when the folder is not writable.
    bool open(const std::string& path, int channels, int rate, std::string* error);
    /// Main thread: starts the thread that drains `ring`. The ring must
    /// outlive finish().
    void start(FrameRing* ring);
    /// Any thread: true when writing failed; the thread then goes on
    /// draining the ring so that the process thread is never held up.
    bool failed() const { return mFailed.load(std::memory_order_acquire); }
    /// Main thread, once nothing more is put into the ring: writes what is
    /// left, closes the file and renames it into place. When writing failed
    /// part way (a full disk, a file-size limit), the frames written before
    /// the failure are kept the same way: failed() and error() then say why,
    /// and frames() is what the closed file holds. False with a reason in
    /// *error when no file could be put in place; the temporary file is then
    /// removed.
    bool finish(std::string* error);
    /// Main thread, after finish(): why writing failed, when failed().
    const std::string& error() const { return mError; }
    /// Main thread: stops the thread and removes the temporary file.
    void abandon();
    /// Frames written so far.
    uint64_t frames() const { return mFrames.load(std::memory_order_relaxed); }
    /// Main thread, after finish(): NaN and infinite samples that the file's
    /// encoding cannot hold and that were written as 0.
    uint64_t zeroedSamples() const { return mZeroed; }

private:
    void run();
    void join();

    OutputTarget mTarget;  // the temporary until finish() puts it in place
    std::string mPath;
    SNDFILE* mFile = nullptr;
    int mChannels = 0;
    FrameRing* mRing = nullptr;
    std::thread mThread;
    std::atomic<bool> mStop{false}, mFailed{false};
    std::atomic<uint64_t> mFrames{0};
    uint64_t mZeroed = 0;  // file thread, then main thread after join
    std::string mError;
};

}  // namespace zekthost

#endif
