// Audio files for zekt-host: formats and encodings by name, input from a
// file, standard input or the built-in sweep, and output that never leaves a
// half-written file under its final name.
#ifndef ZEKT_HOST_AUDIO_IO_H
#define ZEKT_HOST_AUDIO_IO_H

#include <sndfile.h>

#include <string>
#include <vector>

#include "audio/temp_file.h"

namespace zekthost {

/// Major format for a --type name ("wav", "flac", ...); 0 when unknown.
int formatForType(const std::string& name);
/// Major format for a file name's extension; 0 when it has none we know.
int formatForPath(const std::string& path);
/// The --type name of a major format ("wav"), or "?".
const char* typeName(int major);
/// The usual file extension of a major format, with its dot (".wav").
const char* extensionFor(int major);
/// The --type names, for messages: "wav, flac, ...".
const char* knownTypes();
/// The usual extensions, for messages: ".wav, .flac, ...".
const char* knownExtensions();

/// Sample encoding asked for with --encoding.
enum class Encoding { Input, Float, Pcm16, Pcm24, Pcm32 };
/// Parses "float", "pcm16", "pcm24" or "pcm32"; false otherwise.
bool parseEncoding(const std::string& text, Encoding* out);
/// A short name of a subtype ("pcm16", "float", "vorbis", ...).
const char* encodingName(int subtype);

/// The subtype OUT gets: the one asked for, else the input's where `major`
/// holds it, else the closest that it holds (float, 24-bit, 16-bit, its
/// compressed encoding). 0 with a one-line reason when none fits.
int chooseSubtype(int major, Encoding asked, int inputSubtype, int channels, int rate, std::string* error);

/// Bits of an integer encoding's samples (8, 16, 24, 32); 0 for float and
/// lossy encodings, which do not clip.
int integerBits(int subtype);

/// Counts the finite samples that an integer encoding of `bits` bits cannot
/// hold: beyond full scale after rounding.
size_t countClipped(const float* samples, size_t n, int bits);

/// Whether an encoding stores NaN and infinities as they are (float,
/// double); the others are given 0 in their place.
bool keepsNonFinite(int subtype);
/// Replaces NaN and infinite samples with 0; returns how many it replaced.
size_t zeroNonFinite(float* samples, size_t n);

/// The cause of a failed libsndfile call on `file` (null: the last open),
/// for a message: libsndfile's own text where it names a cause of its own,
/// else the system's text for `systemError` when it is set (writeFailure's),
/// else `fallback` (libsndfile says "No Error." or "Unspecified internal
/// error." for some failures).
std::string failureCause(SNDFILE* file, int systemError, const std::string& fallback);

/// Closes a file open for writing, which writes what an encoder still holds
/// and rewrites the header. False with the cause in *cause when that fails:
/// the system's text for a write that failed, which libsndfile's close does
/// not report itself (it returns the descriptor's close alone).
bool closeWritten(SNDFILE* file, std::string* cause);

/// Where the audio comes from: a file, standard input ("-") or, for an empty
/// name, the built-in sweep (3 s, stereo, 48 kHz, -6 dBFS).
class AudioInput {
public:
    AudioInput() = default;
    ~AudioInput();
    AudioInput(const AudioInput&) = delete;
    AudioInput& operator=(const AudioInput&) = delete;

    /// Opens and checks the input. False with a one-line reason naming it.
    bool open(const std::string& path, std::string* error);
    /// Reads up to `frames` interleaved frames; 0 at the end, -1 on an error.
    long long read(float* buffer, long long frames);
    /// After the last read: false with a reason when the input ended early
    /// (truncated) or a read failed.
    bool finish(long long framesRead, std::string* error);

    const SF_INFO& info() const { return mInfo; }
    /// Frames the input announces, or -1 when a stream does not say.
    long long length() const { return mLength; }
    /// The name for messages: the path, "standard input" or "built-in sweep".
    const std::string& name() const { return mName; }
    bool isSweep() const { return mSweep; }

private:
    SNDFILE* mFile = nullptr;
    SF_INFO mInfo = {};
    bool mPipe = false;  // standard input from a pipe
    std::string mName;
    long long mLength = -1;
    long long mPos = 0;
    bool mSweep = false;
    bool mFailed = false;
};

/// Where the audio goes: OUT through a temporary file beside it (or beside
/// the file a link names) that is renamed into place by commit; a FIFO or
/// character device in place; or standard output ("-").
class AudioOutput {
public:
    AudioOutput() = default;
    ~AudioOutput() { abandon(); }
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    /// Opens OUT (or standard output) with `info` under `rules`; integer
    /// encodings clip instead of wrapping. False with a one-line reason.
    bool open(const std::string& path, SF_INFO* info, const OutputRules& rules, std::string* error);
    /// Before open: the frames the caller means to write (-1: not known), so
    /// that open can reserve a new file's space for an encoding of fixed size.
    void expectFrames(long long frames) { mExpectedFrames = frames; }
    /// Writes `frames` frames; false with a reason on a short write. An Ogg
    /// encoder is fed in writes of a fixed size whatever the callers' sizes,
    /// so that its output depends only on the samples.
    bool write(const float* buffer, long long frames, std::string* error);
    /// After the last write: writes the frames still held back. False with a
    /// reason when that fails.
    bool flush(std::string* error);
    /// Completes the file: closes it and renames it over OUT.
    bool commit(std::string* error);
    /// Drops the temporary file; OUT stays as it was.
    void abandon();
    const std::string& name() const { return mName; }

private:
    bool writeNow(const float* buffer, long long frames, std::string* error);

    SNDFILE* mFile = nullptr;
    OutputTarget mTarget;
    long long mExpectedFrames = -1;
    std::string mName;
    // Fixed-size writes: frames per write (0: as given; -1: not decided yet),
    // and the frames held back for the next one.
    long long mWriteFrames = -1;
    int mChannels = 0;
    std::vector<float> mHeld;
    long long mHeldFrames = 0;
};

}  // namespace zekthost

#endif
