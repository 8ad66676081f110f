#include "audio/audio_io.h"

#include "audio/temp_file.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <vector>

namespace zekthost {

namespace {

// Opening files and reading libsndfile's last open error share one message
// buffer inside the library; batch threads take turns.
std::mutex gOpenLock;

struct TypeEntry {
    const char* name;
    int major;
    const char* extensions[3];  // the first is the usual one
};

const TypeEntry kTypes[] = {
    {"wav", SF_FORMAT_WAV, {".wav", ".wave", nullptr}},    {"flac", SF_FORMAT_FLAC, {".flac", nullptr, nullptr}},
    {"aiff", SF_FORMAT_AIFF, {".aiff", ".aif", nullptr}},  {"au", SF_FORMAT_AU, {".au", ".snd", nullptr}},
    {"caf", SF_FORMAT_CAF, {".caf", nullptr, nullptr}},    {"w64", SF_FORMAT_W64, {".w64", nullptr, nullptr}},
    {"rf64", SF_FORMAT_RF64, {".rf64", nullptr, nullptr}}, {"ogg", SF_FORMAT_OGG, {".ogg", ".oga", nullptr}},
    {"raw", SF_FORMAT_RAW, {".raw", nullptr, nullptr}},
};

struct EncodingEntry {
    int subtype;
    const char* name;
    int bits;  // 0: does not clip
};

const EncodingEntry kEncodings[] = {
    {SF_FORMAT_PCM_S8, "pcm8", 8},        {SF_FORMAT_PCM_U8, "pcm8u", 8},  {SF_FORMAT_PCM_16, "pcm16", 16},
    {SF_FORMAT_PCM_24, "pcm24", 24},      {SF_FORMAT_PCM_32, "pcm32", 32}, {SF_FORMAT_FLOAT, "float", 0},
    {SF_FORMAT_DOUBLE, "double", 0},      {SF_FORMAT_ULAW, "ulaw", 16},    {SF_FORMAT_ALAW, "alaw", 16},
    {SF_FORMAT_VORBIS, "vorbis", 0},      {SF_FORMAT_OPUS, "opus", 0},     {SF_FORMAT_IMA_ADPCM, "ima-adpcm", 16},
    {SF_FORMAT_MS_ADPCM, "ms-adpcm", 16}, {SF_FORMAT_GSM610, "gsm", 16},
};

const EncodingEntry* encodingEntry(int subtype) {
    for (const EncodingEntry& e : kEncodings)
        if (e.subtype == subtype) return &e;
    return nullptr;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

// Shapes that libsndfile's format check lets through but its encoders
// refuse: FLAC above 655,350 Hz, Vorbis above 255 channels or 200 kHz.
struct ShapeLimit {
    int major, subtype;  // subtype 0: every subtype of the format
    int maxChannels, maxRate;
};

const ShapeLimit kShapeLimits[] = {
    {SF_FORMAT_FLAC, 0, 8, 655350},
    {SF_FORMAT_OGG, SF_FORMAT_VORBIS, 255, 200000},
};

bool withinLimits(int major, int subtype, int channels, int rate) {
    for (const ShapeLimit& l : kShapeLimits)
        if (l.major == major && (l.subtype == 0 || l.subtype == subtype))
            return channels <= l.maxChannels && rate <= l.maxRate;
    return true;
}

// What the format holds, for a message that says why a shape does not fit:
// " (flac holds at most 8 channels and 655350 Hz)", or empty.
std::string limitsOf(int major) {
    for (const ShapeLimit& l : kShapeLimits)
        if (l.major == major)
            return std::string(" (") + typeName(major) + " holds at most " + std::to_string(l.maxChannels) +
                   " channels and " + std::to_string(l.maxRate) + " Hz)";
    return " (" + std::string(typeName(major)) + " holds at most 1024 channels)";
}

bool holds(int major, int subtype, int channels, int rate) {
    SF_INFO probe = {};
    probe.format = major | subtype;
    probe.channels = channels;
    probe.samplerate = rate;
    return sf_format_check(&probe) != 0 && withinLimits(major, subtype, channels, rate);
}

// Frames per write into an Ogg encoder: any constant does.
const long long kOggWriteFrames = 4096;

// Frame counts this large are what streams announce when they do not know.
const long long kUnknownLength = 1LL << 40;

// Where a header gives the size of its audio, as libsndfile's log reports it
// ("data : 80000"). For the 32-bit formats the log also says when the file
// holds less ("data : 80000 (should be 53306)"); for w64 and rf64 it does not,
// and the announced frames come from the size and the frame size.
struct SizeField {
    int major;
    const char* tag;
    unsigned overhead;  // bytes of the chunk that are not audio
    bool wide;          // a 64-bit field
};

const SizeField kSizeFields[] = {
    {SF_FORMAT_WAV, "data", 0, false},  {SF_FORMAT_WAVEX, "data", 0, false},
    {SF_FORMAT_AIFF, "SSND", 8, false}, {SF_FORMAT_AU, "Data Size", 0, false},
    {SF_FORMAT_W64, "data", 24, true},  {SF_FORMAT_RF64, "Data size", 0, true},  // ds64's
};

const SizeField* sizeFieldFor(int major) {
    for (const SizeField& f : kSizeFields)
        if (f.major == major) return &f;
    return nullptr;
}

std::string logOf(SNDFILE* file) {
    std::vector<char> log(16384);
    sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    log.back() = 0;
    return log.data();
}

// The value of the first log line "TAG : VALUE" (decimal, 0x hex or
// negative), and in *present the "(should be N)" that follows, else -1.
bool logValue(const std::string& log, const char* tag, unsigned long long* value, long long* present) {
    const size_t tagLength = strlen(tag);
    for (size_t line = 0; line < log.size();) {
        size_t end = log.find('\n', line);
        if (end == std::string::npos) end = log.size();
        const std::string text = log.substr(line, end - line);
        line = end + 1;
        const size_t start = text.find_first_not_of(' ');
        if (start == std::string::npos || text.compare(start, tagLength, tag) != 0) continue;
        const size_t colon = text.find_first_not_of(' ', start + tagLength);
        if (colon == std::string::npos || text[colon] != ':') continue;
        char* after = nullptr;
        *value = strtoull(text.c_str() + colon + 1, &after, 0);
        unsigned long long should = 0;
        *present = sscanf(after, " (should be %llu)", &should) == 1 ? static_cast<long long>(should) : -1;
        return true;
    }
    return false;
}

// Sizes that writers put in a header they cannot come back to (a pipe):
// 0 and all ones, and in a 32-bit field the values just under 2^31 that
// some writers use (0x7F000000 to 0x7FFFFFFF).
bool isPlaceholder(unsigned long long raw, const SizeField& field) {
    if (raw <= field.overhead) return true;
    if (field.wide) return raw >= (1ULL << 63);
    raw &= 0xFFFFFFFFULL;
    return raw == 0xFFFFFFFFULL || (raw >= 0x7F000000ULL && raw <= 0x7FFFFFFFULL);
}

// Bytes per frame of a fixed-width encoding; 0 for the others.
long long bytesPerFrame(const SF_INFO& info) {
    static const int kWidths[][2] = {
        {SF_FORMAT_PCM_S8, 1}, {SF_FORMAT_PCM_U8, 1}, {SF_FORMAT_ULAW, 1},
        {SF_FORMAT_ALAW, 1},   {SF_FORMAT_PCM_16, 2}, {SF_FORMAT_PCM_24, 3},
        {SF_FORMAT_PCM_32, 4}, {SF_FORMAT_FLOAT, 4},  {SF_FORMAT_DOUBLE, 8},
    };
    for (const auto& w : kWidths)
        if (w[0] == (info.format & SF_FORMAT_SUBMASK)) return static_cast<long long>(w[1]) * info.channels;
    return 0;
}

// What the header announces, checked against what a file holds. Sets
// *length to the frames it announces (-1 for a placeholder: read to the end)
// where it says; false with *detail when the file holds less than announced.
bool checkAnnouncedLength(SNDFILE* file, const SF_INFO& info, long long* length, std::string* detail) {
    const SizeField* field = sizeFieldFor(info.format & SF_FORMAT_TYPEMASK);
    if (!field) return true;
    const std::string log = logOf(file);
    unsigned long long raw = 0;
    long long present = -1;
    if (!logValue(log, field->tag, &raw, &present)) return true;
    if (isPlaceholder(raw, *field)) {
        *length = -1;
        return true;
    }
    const unsigned long long bytes = raw - field->overhead;
    if (info.seekable && present >= 0 && raw > static_cast<unsigned long long>(present)) {
        const long long held = present > field->overhead ? present - field->overhead : 0;
        *detail = "its header announces " + std::to_string(bytes) + " bytes of audio but it holds only " +
                  std::to_string(held);
        return false;
    }
    if (!field->wide) return true;  // libsndfile's own count follows the header
    // w64 and rf64: the frames follow from the size where the frame size is
    // that of a fixed-width encoding (the fmt chunk's block align).
    unsigned long long align = 0;
    long long unused = -1;
    const long long frameBytes = bytesPerFrame(info);
    if (!frameBytes || !logValue(log, "Block Align", &align, &unused) ||
        align != static_cast<unsigned long long>(frameBytes))
        return true;
    const long long announced = static_cast<long long>(bytes / align);
    if (info.seekable && announced > info.frames) {
        *detail = "its header announces " + std::to_string(announced) + " frames but it holds only " +
                  std::to_string(info.frames);
        return false;
    }
    *length = announced;
    return true;
}

// The built-in test signal: a logarithmic sine sweep, 20 Hz to 20 kHz, at -6 dBFS.
const int kSweepRate = 48000;
const int kSweepChannels = 2;
const long long kSweepFrames = 3LL * kSweepRate;

void sweep(float* buffer, long long from, long long n) {
    const double f0 = 20.0, f1 = 20000.0, seconds = static_cast<double>(kSweepFrames) / kSweepRate;
    const double rate = log(f1 / f0) / seconds;
    for (long long i = 0; i < n; ++i) {
        const double t = static_cast<double>(from + i) / kSweepRate;
        const double phase = 2.0 * M_PI * f0 * (exp(rate * t) - 1.0) / rate;
        const float s = static_cast<float>(0.5 * sin(phase));
        for (int c = 0; c < kSweepChannels; ++c) buffer[i * kSweepChannels + c] = s;
    }
}

}  // namespace

int formatForType(const std::string& name) {
    const std::string n = lower(name);
    for (const TypeEntry& t : kTypes)
        if (n == t.name) return t.major;
    return 0;
}

int formatForPath(const std::string& path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return 0;
    const std::string ext = lower(path.substr(dot));
    for (const TypeEntry& t : kTypes)
        for (const char* e : t.extensions)
            if (e && ext == e) return t.major;
    return 0;
}

const char* typeName(int major) {
    for (const TypeEntry& t : kTypes)
        if (t.major == (major & SF_FORMAT_TYPEMASK)) return t.name;
    return "?";
}

const char* extensionFor(int major) {
    for (const TypeEntry& t : kTypes)
        if (t.major == (major & SF_FORMAT_TYPEMASK)) return t.extensions[0];
    return "";
}

const char* knownTypes() {
    static const std::string names = [] {
        std::string list;
        for (const TypeEntry& t : kTypes) list += std::string(list.empty() ? "" : ", ") + t.name;
        return list;
    }();
    return names.c_str();
}

const char* knownExtensions() {
    static const std::string names = [] {
        std::string list;
        for (const TypeEntry& t : kTypes) list += std::string(list.empty() ? "" : ", ") + t.extensions[0];
        return list;
    }();
    return names.c_str();
}

bool parseEncoding(const std::string& text, Encoding* out) {
    const std::string t = lower(text);
    if (t == "float")
        *out = Encoding::Float;
    else if (t == "pcm16")
        *out = Encoding::Pcm16;
    else if (t == "pcm24")
        *out = Encoding::Pcm24;
    else if (t == "pcm32")
        *out = Encoding::Pcm32;
    else
        return false;
    return true;
}

const char* encodingName(int subtype) {
    const EncodingEntry* e = encodingEntry(subtype & SF_FORMAT_SUBMASK);
    return e ? e->name : "other";
}

int chooseSubtype(int major, Encoding asked, int inputSubtype, int channels, int rate, std::string* error) {
    if (asked != Encoding::Input) {
        const int subtype = asked == Encoding::Float   ? SF_FORMAT_FLOAT
                            : asked == Encoding::Pcm16 ? SF_FORMAT_PCM_16
                            : asked == Encoding::Pcm24 ? SF_FORMAT_PCM_24
                                                       : SF_FORMAT_PCM_32;
        if (holds(major, subtype, channels, rate)) return subtype;
        *error = std::string("the ") + typeName(major) + " format cannot hold " + encodingName(subtype) + " samples";
        // The shape is worth naming only when the encoding fits others.
        if (holds(major, subtype, 1, 48000))
            *error += " at " + std::to_string(channels) + " channels and " + std::to_string(rate) + " Hz";
        return 0;
    }
    // The input's encoding, then an 8-bit encoding of the other signedness,
    // then the closest the format has.
    const int sub = inputSubtype & SF_FORMAT_SUBMASK;
    const int twin = sub == SF_FORMAT_PCM_U8 ? SF_FORMAT_PCM_S8 : sub == SF_FORMAT_PCM_S8 ? SF_FORMAT_PCM_U8 : 0;
    const int candidates[] = {sub, twin, SF_FORMAT_FLOAT, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16, SF_FORMAT_VORBIS};
    for (int c : candidates)
        if (c && holds(major, c, channels, rate)) return c;
    *error = std::string("the ") + typeName(major) + " format cannot hold " + std::to_string(channels) +
             (channels == 1 ? " channel" : " channels") + " at " + std::to_string(rate) + " Hz" + limitsOf(major);
    return 0;
}

int integerBits(int subtype) {
    const EncodingEntry* e = encodingEntry(subtype & SF_FORMAT_SUBMASK);
    return e ? e->bits : 16;
}

size_t countClipped(const float* samples, size_t n, int bits) {
    if (bits <= 0) return 0;
    const double scale = ldexp(1.0, bits - 1);
    const double top = scale - 1.0, bottom = -scale;
    size_t clipped = 0;
    for (size_t i = 0; i < n; ++i) {
        const double v = nearbyint(static_cast<double>(samples[i]) * scale);
        if ((v > top || v < bottom) && isfinite(v)) ++clipped;
    }
    return clipped;
}

bool keepsNonFinite(int subtype) {
    const int sub = subtype & SF_FORMAT_SUBMASK;
    return sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE;
}

size_t zeroNonFinite(float* samples, size_t n) {
    size_t replaced = 0;
    for (size_t i = 0; i < n; ++i) {
        if (isfinite(samples[i])) continue;
        samples[i] = 0.0f;
        ++replaced;
    }
    return replaced;
}

std::string failureCause(SNDFILE* file, int systemError, const std::string& fallback) {
    // A code that libsndfile does not know (its Ogg writer's -1) is not
    // looked up: libsndfile would print a line of its own on standard output.
    const char* text = sf_error(file) >= 0 ? sf_strerror(file) : nullptr;
    const bool vague =
        !text || !*text || strcmp(text, "No Error.") == 0 || strcmp(text, "Unspecified internal error.") == 0;
    if (systemError != 0 && (vague || sf_error(file) == SF_ERR_SYSTEM)) return writeFailure(systemError);
    return vague ? fallback : text;
}

bool closeWritten(SNDFILE* file, std::string* cause) {
    errno = 0;
    const int closed = sf_close(file);
    const int systemError = errno;
    if (closed == 0 && systemError == 0) return true;
    *cause = systemError ? strerror(systemError) : "closing the file failed";
    return false;
}

AudioInput::~AudioInput() {
    if (mFile) sf_close(mFile);
}

// libsndfile reads some formats (flac, caf among them) only from a file it
// can seek in; for standard input from a pipe, say which formats it streams.
const char kPipeHint[] =
    " (from a pipe it reads wav, aiff, au, w64 and ogg; give other formats as a file, or redirect one with <)";

namespace {

// Why libsndfile could not open `path` for reading: a folder or an empty
// file said as such, the system's own text without libsndfile's prefix
// ("System error : "), else libsndfile's text.
std::string openFailure(const std::string& path) {
    struct stat st;
    const bool found = path == "-" ? fstat(STDIN_FILENO, &st) == 0 : stat(path.c_str(), &st) == 0;
    if (found && S_ISDIR(st.st_mode)) return "it is a folder";
    if (found && S_ISREG(st.st_mode) && st.st_size == 0) return "it is empty";
    std::string text = sf_strerror(nullptr);
    const char prefix[] = "System error : ";
    if (text.compare(0, sizeof prefix - 1, prefix) == 0) {
        text.erase(0, sizeof prefix - 1);
        if (!text.empty() && text.back() == '.') text.pop_back();
    }
    return text;
}

}  // namespace

bool AudioInput::open(const std::string& path, std::string* error) {
    if (path.empty()) {
        mSweep = true;
        mName = "built-in sweep";
        mInfo.samplerate = kSweepRate;
        mInfo.channels = kSweepChannels;
        mInfo.frames = kSweepFrames;
        mInfo.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        mLength = kSweepFrames;
        return true;
    }
    mName = path == "-" ? "standard input" : path;
    mPipe = path == "-" && lseek(STDIN_FILENO, 0, SEEK_CUR) < 0;
    {
        std::lock_guard<std::mutex> lock(gOpenLock);
        mFile = path == "-" ? sf_open_fd(STDIN_FILENO, SFM_READ, &mInfo, SF_FALSE)
                            : sf_open(path.c_str(), SFM_READ, &mInfo);
        if (!mFile) {
            *error = "cannot read " + mName + ": " + openFailure(path) + (mPipe ? kPipeHint : "");
            return false;
        }
    }
    if (mInfo.channels < 1 || mInfo.samplerate < 1) {
        *error = "cannot read " + mName + ": it has no channels";
        return false;
    }
    mLength = mInfo.frames >= 0 && mInfo.frames < kUnknownLength ? mInfo.frames : -1;
    std::string detail;
    if (!checkAnnouncedLength(mFile, mInfo, &mLength, &detail)) {
        *error = mName + " is truncated: " + detail;
        return false;
    }
    if (mLength == 0) {
        *error = mName + " holds no audio frames";
        return false;
    }
    return true;
}

long long AudioInput::read(float* buffer, long long frames) {
    if (mSweep) {
        const long long n = frames < kSweepFrames - mPos ? frames : kSweepFrames - mPos;
        sweep(buffer, mPos, n);
        mPos += n;
        return n;
    }
    const sf_count_t got = sf_readf_float(mFile, buffer, frames);
    if (got < 0 || (got == 0 && sf_error(mFile) != SF_ERR_NO_ERROR)) {
        mFailed = true;
        return -1;
    }
    mPos += got;
    return got;
}

bool AudioInput::finish(long long framesRead, std::string* error) {
    const std::string hint = mPipe ? kPipeHint : "";
    if (mFile && (mFailed || sf_error(mFile) != SF_ERR_NO_ERROR)) {
        *error = "cannot read " + mName + ": " + sf_strerror(mFile) + hint;
        return false;
    }
    if (mLength >= 0 && framesRead < mLength) {
        *error = mName + " is truncated: it announces " + std::to_string(mLength) + " frames but holds only " +
                 std::to_string(framesRead) + hint;
        return false;
    }
    if (framesRead == 0) {
        *error = mName + " holds no audio frames";
        return false;
    }
    return true;
}

namespace {

// Formats that libsndfile writes without seeking back to the header.
bool streamsWithoutSeeking(int format) {
    const int major = format & SF_FORMAT_TYPEMASK;
    return major == SF_FORMAT_AU || major == SF_FORMAT_FLAC || major == SF_FORMAT_OGG || major == SF_FORMAT_RAW;
}

const char kStreamHint[] = " (au, flac, ogg and raw stream; others need a file)";

}  // namespace

bool AudioOutput::open(const std::string& path, SF_INFO* info, const OutputRules& rules, std::string* error) {
    if (path == "-") {
        mName = "standard output";
        std::lock_guard<std::mutex> lock(gOpenLock);
        mFile = sf_open_fd(STDOUT_FILENO, SFM_WRITE, info, SF_FALSE);
        if (!mFile) {
            *error = std::string("cannot write ") + typeName(info->format) +
                     " to standard output: " + sf_strerror(nullptr) + kStreamHint;
            return false;
        }
    } else {
        mName = path;
        if (!mTarget.resolve(path, rules, error)) return false;
        // Refused before a FIFO's open waits for its reader.
        if (mTarget.isFifo() && !streamsWithoutSeeking(info->format)) {
            *error =
                std::string("cannot write ") + typeName(info->format) + " to " + path + ": it is a FIFO" + kStreamHint;
            return false;
        }
        const int fd = mTarget.open(error);
        if (fd < 0) return false;
        // The audio's bytes: the header comes on top, so this never passes the end.
        if (mExpectedFrames > 0) mTarget.reserve(fd, mExpectedFrames * bytesPerFrame(*info));
        std::lock_guard<std::mutex> lock(gOpenLock);
        mFile = sf_open_fd(fd, SFM_WRITE, info, SF_TRUE);
        if (!mFile) {
            *error = "cannot write " + path + ": " + sf_strerror(nullptr) + (mTarget.seekable() ? "" : kStreamHint);
            close(fd);
            abandon();
            return false;
        }
    }
    if (integerBits(info->format) > 0) sf_command(mFile, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // No PEAK chunk in float files: keeping it costs a scan of every sample
    // per channel, and the report already gives the peak.
    sf_command(mFile, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    return true;
}

bool AudioOutput::write(const float* buffer, long long frames, std::string* error) {
    if (mWriteFrames < 0) {
        SF_INFO info = {};
        sf_command(mFile, SFC_GET_CURRENT_SF_INFO, &info, sizeof info);
        mChannels = info.channels;
        mWriteFrames = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG ? kOggWriteFrames : 0;
    }
    if (mWriteFrames == 0) return writeNow(buffer, frames, error);
    const size_t channels = static_cast<size_t>(mChannels);
    mHeld.resize(static_cast<size_t>(mWriteFrames) * channels);
    while (frames > 0) {
        // Whole writes straight from the caller's buffer when nothing is held.
        if (mHeldFrames == 0 && frames >= mWriteFrames) {
            if (!writeNow(buffer, mWriteFrames, error)) return false;
            buffer += static_cast<size_t>(mWriteFrames) * channels;
            frames -= mWriteFrames;
            continue;
        }
        const long long n = frames < mWriteFrames - mHeldFrames ? frames : mWriteFrames - mHeldFrames;
        memcpy(mHeld.data() + static_cast<size_t>(mHeldFrames) * channels, buffer,
               static_cast<size_t>(n) * channels * sizeof(float));
        mHeldFrames += n;
        buffer += static_cast<size_t>(n) * channels;
        frames -= n;
        if (mHeldFrames == mWriteFrames && !flush(error)) return false;
    }
    return true;
}

bool AudioOutput::flush(std::string* error) {
    const long long n = mHeldFrames;
    mHeldFrames = 0;
    return n == 0 || writeNow(mHeld.data(), n, error);
}

bool AudioOutput::writeNow(const float* buffer, long long frames, std::string* error) {
    errno = 0;
    if (sf_writef_float(mFile, buffer, frames) == frames) return true;
    *error = "cannot write " + mName + ": " + failureCause(mFile, errno, "the encoder refused the samples");
    return false;
}

bool AudioOutput::commit(std::string* error) {
    std::string cause;
    const bool closed = closeWritten(mFile, &cause);
    mFile = nullptr;
    if (!closed) {
        *error = "cannot write " + mName + ": " + cause;
        abandon();
        return false;
    }
    return mTarget.commit(error);
}

void AudioOutput::abandon() {
    if (mFile) sf_close(mFile);
    mFile = nullptr;
    mTarget.abandon();
}

}  // namespace zekthost
