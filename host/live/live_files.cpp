#include "live/live_files.h"

#include "audio/audio_io.h"
#include "audio/temp_file.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <vector>

namespace zekthost {

namespace {

// Frames moved between a file and its ring at a time.
const sf_count_t kFileBlock = 4096;
// How long a file thread sleeps when its ring is full (player) or empty
// (recorder). The rings hold seconds of audio, so this only sets how soon a
// file thread notices; the process thread never wakes it.
const std::chrono::milliseconds kIdle(5);

}  // namespace

FrameRing::~FrameRing() {
    if (mRing) jack_ringbuffer_free(mRing);
}

bool FrameRing::create(size_t frames, int channels) {
    mFrameBytes = sizeof(float) * static_cast<size_t>(channels);
    // One byte of a ring always stays empty.
    mRing = jack_ringbuffer_create(frames * mFrameBytes + 1);
    if (!mRing) return false;
    memset(mRing->buf, 0, mRing->size);
    return true;
}

FilePlayer::~FilePlayer() {
    stop();
    if (mConverter) src_delete(mConverter);
}

bool FilePlayer::open(const std::string& path, std::string* error) {
    if (path.empty() || path == "-") {
        *error = "--play wants the name of a sound file";
        return false;
    }
    return mInput.open(path, error);
}

bool FilePlayer::resampleTo(int rate, std::string* error) {
    const int channels = mInput.info().channels;
    mRatio = static_cast<double>(rate) / mInput.info().samplerate;
    int code = 0;
    if (src_is_valid_ratio(mRatio)) mConverter = src_new(SRC_SINC_BEST_QUALITY, channels, &code);
    if (!mConverter) {
        *error = "cannot convert " + mInput.name() + " from " + std::to_string(mInput.info().samplerate) + " Hz to " +
                 std::to_string(rate) +
                 " Hz: " + (code ? src_strerror(code) : "the rates are more than 256 times apart");
        return false;
    }
    mFileBlock.resize(static_cast<size_t>(kFileBlock) * static_cast<size_t>(channels));
    return true;
}

long long FilePlayer::length() const {
    const long long frames = mInput.length();
    if (frames < 0 || !mConverter) return frames;
    return llround(static_cast<double>(frames) * mRatio);
}

void FilePlayer::start(FrameRing* ring) {
    mRing = ring;
    mThread = std::thread(&FilePlayer::run, this);
}

void FilePlayer::stop() {
    mStop.store(true, std::memory_order_release);
    if (mThread.joinable()) mThread.join();
}

// File thread: up to `frames` frames of the file, converted when asked;
// 0 at its end, -1 when reading or converting failed.
long long FilePlayer::nextBlock(float* block, long long frames) {
    if (mConverter) return convertBlock(block, frames);
    const long long n = mInput.read(block, frames);
    if (n > 0) mFileFrames += n;
    return n;
}

// File thread: feeds the converter from the file until it gives frames, and
// drains it once the file has ended.
long long FilePlayer::convertBlock(float* block, long long frames) {
    const size_t channels = static_cast<size_t>(mInput.info().channels);
    for (;;) {
        if (mFileBlockUsed == mFileBlockFrames && !mFileEnded) {
            const long long n = mInput.read(mFileBlock.data(), kFileBlock);
            if (n < 0) return -1;
            mFileEnded = n == 0;
            mFileBlockFrames = n;
            mFileBlockUsed = 0;
            mFileFrames += n;
        }
        SRC_DATA data = {};
        data.data_in = mFileBlock.data() + static_cast<size_t>(mFileBlockUsed) * channels;
        data.input_frames = static_cast<long>(mFileBlockFrames - mFileBlockUsed);
        data.data_out = block;
        data.output_frames = static_cast<long>(frames);
        data.end_of_input = mFileEnded ? 1 : 0;
        data.src_ratio = mRatio;
        const int code = src_process(mConverter, &data);
        if (code != 0) {
            mError = "cannot convert " + mInput.name() + ": " + src_strerror(code);
            return -1;
        }
        mFileBlockUsed += data.input_frames_used;
        if (data.output_frames_gen > 0) return data.output_frames_gen;
        if (mFileEnded) return 0;
    }
}

// File thread: keeps the ring full until the file ends.
void FilePlayer::run() {
    const size_t frameBytes = mRing->frameBytes();
    const int channels = mInput.info().channels;
    std::vector<float> block(static_cast<size_t>(kFileBlock) * static_cast<size_t>(channels));
    long long pending = 0, offset = 0;
    while (!mStop.load(std::memory_order_acquire)) {
        if (pending == 0) {
            pending = nextBlock(block.data(), kFileBlock);
            offset = 0;
            if (pending <= 0) {
                // The end, a read error, or a file shorter than its header says.
                if (mError.empty() && mInput.finish(mFileFrames, &mError)) {
                    mEnded.store(true, std::memory_order_release);
                } else {
                    mFailed.store(true, std::memory_order_release);
                }
                break;
            }
        }
        const long long room = static_cast<long long>(jack_ringbuffer_write_space(mRing->ring()) / frameBytes);
        if (room == 0) {
            mPrimed.store(true, std::memory_order_release);
            std::this_thread::sleep_for(kIdle);
            continue;
        }
        const long long n = room < pending ? room : pending;
        jack_ringbuffer_write(mRing->ring(), reinterpret_cast<const char*>(block.data() + offset * channels),
                              static_cast<size_t>(n) * frameBytes);
        offset += n;
        pending -= n;
    }
    mPrimed.store(true, std::memory_order_release);
}

int FileRecorder::formatFor(const std::string& path, int channels, int rate) {
    const int major = formatForPath(path);
    if (major == 0) return 0;
    std::string ignored;
    const int subtype = chooseSubtype(major, Encoding::Input, SF_FORMAT_FLOAT, channels, rate, &ignored);
    return subtype ? major | subtype : 0;
}

FileRecorder::~FileRecorder() { abandon(); }

bool FileRecorder::open(const std::string& path, int channels, int rate, std::string* error) {
    SF_INFO info = {};
    info.channels = channels;
    info.samplerate = rate;
    info.format = formatFor(path, channels, rate);
    if (info.format == 0) {
        *error = "cannot record " + path + ": no sound file format for its name holds " + std::to_string(channels) +
                 " channels at " + std::to_string(rate) + " Hz";
        return false;
    }
    mChannels = channels;
    // A take is renamed into place when it ends, so OUT must be a regular
    // file (or a link to one, which is written through).
    OutputRules rules;
    rules.inPlace = false;
    rules.forceHint = " (make it writable, or record to another name)";
    if (!mTarget.resolve(path, rules, error)) return false;
    const int fd = mTarget.open(error);
    if (fd < 0) return false;
    mFile = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (!mFile) {
        *error = "cannot write " + path + ": " + sf_strerror(nullptr);
        close(fd);
        mTarget.abandon();
        return false;
    }
    mPath = mTarget.target();
    return true;
}

void FileRecorder::start(FrameRing* ring) {
    mRing = ring;
    mThread = std::thread(&FileRecorder::run, this);
}

// File thread: writes whatever the process thread has put into the ring;
// once asked to stop, writes the rest and returns.
void FileRecorder::run() {
    const size_t frameBytes = mRing->frameBytes();
    std::vector<float> block(static_cast<size_t>(kFileBlock) * static_cast<size_t>(mChannels));
    SF_INFO info = {};
    sf_command(mFile, SFC_GET_CURRENT_SF_INFO, &info, sizeof info);
    const bool zeroNonFiniteSamples = !keepsNonFinite(info.format);
    for (;;) {
        // Read the stop request first: after it, an empty ring stays empty.
        const bool stopping = mStop.load(std::memory_order_acquire);
        size_t ready = jack_ringbuffer_read_space(mRing->ring()) / frameBytes;
        if (ready == 0) {
            if (stopping) return;
            std::this_thread::sleep_for(kIdle);
            continue;
        }
        if (ready > static_cast<size_t>(kFileBlock)) ready = static_cast<size_t>(kFileBlock);
        jack_ringbuffer_read(mRing->ring(), reinterpret_cast<char*>(block.data()), ready * frameBytes);
        if (mFailed.load(std::memory_order_relaxed)) continue;
        const sf_count_t n = static_cast<sf_count_t>(ready);
        if (zeroNonFiniteSamples) mZeroed += zeroNonFinite(block.data(), ready * static_cast<size_t>(mChannels));
        errno = 0;
        const sf_count_t written = sf_writef_float(mFile, block.data(), n);
        if (written > 0) mFrames.fetch_add(static_cast<uint64_t>(written), std::memory_order_relaxed);
        if (written != n) {
            mError = "cannot write " + mPath + ": " + failureCause(mFile, errno, "the encoder refused the samples");
            mFailed.store(true, std::memory_order_release);
        }
    }
}

void FileRecorder::join() {
    mStop.store(true, std::memory_order_release);
    if (mThread.joinable()) mThread.join();
}

// The frames a closed sound file holds, read back as far as they decode (a
// compressed file cut short by a failed write ends in a damaged frame); -1
// when it cannot be opened.
long long framesReadable(const std::string& path, int channels) {
    SF_INFO info = {};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return -1;
    std::vector<float> block(static_cast<size_t>(kFileBlock) * static_cast<size_t>(channels));
    long long frames = 0;
    sf_count_t n;
    while ((n = sf_readf_float(f, block.data(), kFileBlock)) > 0) frames += n;
    sf_close(f);
    return info.channels == channels ? frames : -1;
}

bool FileRecorder::finish(std::string* error) {
    join();
    std::string cause;
    const bool closed = closeWritten(mFile, &cause);
    mFile = nullptr;
    const bool failed = mFailed.load(std::memory_order_acquire);
    if (!closed && !failed) {
        mError = "cannot write " + mPath + ": " + cause;
        mFailed.store(true, std::memory_order_release);
    }
    if (failed || !closed) {
        // A take cannot be had again: keep what the file holds, if it reads.
        const long long held = framesReadable(mTarget.temp(), mChannels);
        if (held < 0) {
            *error = mError + "; the frames recorded before that could not be kept (the file does not read back)";
            abandon();
            return false;
        }
        mFrames.store(static_cast<uint64_t>(held), std::memory_order_relaxed);
    }
    if (!mTarget.commit(error)) {
        abandon();
        return false;
    }
    return true;
}

void FileRecorder::abandon() {
    join();
    if (mFile) sf_close(mFile);
    mFile = nullptr;
    mTarget.abandon();
}

}  // namespace zekthost
