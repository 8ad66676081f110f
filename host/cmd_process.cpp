// zekt-host process PLUGIN.so [IN] OUT: runs audio through one unit in blocks.
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <sndfile.h>

#include <string>
#include <vector>

#include "commands.h"
#include "plugin_host.h"

namespace zekthost {

namespace {

// The figures here are repeated from the code: the sweep's length, rate and level from
// SweepSource, the block default and limit from cmdProcess. Change them together.
const char kUsage[] =
    "usage: zekt-host process PLUGIN.so [IN] OUT [--param NAME=VALUE]... [--block FRAMES]\n"
    "\n"
    "Runs IN through one unit of the plug-in and writes OUT with IN's sample rate\n"
    "and channels, as float samples where OUT's format allows them. Without IN a\n"
    "built-in test signal is used: 3 s of a stereo sine sweep at -6 dBFS, 48 kHz.\n"
    "OUT's format follows its extension (.wav .flac .aiff .au .caf .w64 .rf64 .ogg).\n"
    "\n"
    "  --param NAME=VALUE  set a parameter by name (range-checked), e.g. Level=0.7\n"
    "  --block FRAMES      frames per read call, 1 to 1048576 (default 512)\n";

// One --param as typed. The value is known to be finite, but its range can be checked only once
// the plug-in is open.
struct ParamSetting {
    std::string name;
    float value;
};

// Running peak and RMS over a whole run, fed block by block. The channels are pooled: `samples`
// counts single values, not frames, so 512 stereo frames add 1024.
struct Levels {
    double peak = 0.0;
    double sumSquares = 0.0;
    unsigned long long samples = 0;

    void add(const float* x, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            const double v = x[i];
            const double a = fabs(v);
            // a != a holds only for a NaN. Once the peak is NaN, a > peak is false for each later
            // number, so nothing replaces it.
            if (a > peak || a != a) peak = a;  // a NaN sample stays the peak
            sumSquares += v * v;
        }
        samples += n;
    }
    double rms() const { return samples ? sqrt(sumSquares / static_cast<double>(samples)) : 0.0; }
};

// Full scale is 1.0, so 1.0 gives 0 dB and 0.5 gives about -6.02 dB. Silence gives -INFINITY
// without calling log10 on zero.
double toDb(double v) { return v > 0 ? 20.0 * log10(v) : -INFINITY; }

void printLevels(const char* what, const Levels& l) {
    printf("%-7s peak %7.2f dBFS (%.4f)   rms %7.2f dBFS (%.4f)\n", what, toDb(l.peak), l.peak,
           toDb(l.rms()), l.rms());
}

// The major format (and a default subtype) for OUT's extension; 0 when unknown.
int formatForPath(const std::string& path) {
    const size_t dot = path.rfind('.');
    // A '/' after the last dot means the dot belongs to a folder, as in "takes.d/out", and the
    // file itself has no extension.
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return 0;
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (ext == "wav" || ext == "wave") return SF_FORMAT_WAV;
    if (ext == "flac") return SF_FORMAT_FLAC;
    if (ext == "aif" || ext == "aiff") return SF_FORMAT_AIFF;
    if (ext == "au" || ext == "snd") return SF_FORMAT_AU;
    if (ext == "caf") return SF_FORMAT_CAF;
    if (ext == "w64") return SF_FORMAT_W64;
    if (ext == "rf64") return SF_FORMAT_RF64;
    if (ext == "ogg" || ext == "oga") return SF_FORMAT_OGG;
    return 0;
}

// Float where the format stores it, else the closest the format has.
int subtypeFor(int major, const SF_INFO& base) {
    // The order is the preference, and the first one libsndfile accepts wins. Ogg, for example,
    // takes neither float nor PCM and so ends at Vorbis.
    const int candidates[] = {SF_FORMAT_FLOAT, SF_FORMAT_PCM_24, SF_FORMAT_VORBIS, SF_FORMAT_PCM_16};
    for (int subtype : candidates) {
        // The check depends on rate and channels as well as format, so `base` must already carry
        // both. The copy leaves the caller's record untouched.
        SF_INFO probe = base;
        probe.format = major | subtype;
        if (sf_format_check(&probe)) return subtype;
    }
    return 0;
}

// Splits at the first '=' and needs a name before it and a number after it that reaches the end of
// the text. "Level=0.7" passes; "=0.7", "Level=" and "Level=0.7x" do not. *out is written only
// after all checks.
bool parseParam(const char* text, ParamSetting* out) {
    const char* eq = strchr(text, '=');
    if (!eq || eq == text) return false;
    char* end = nullptr;
    errno = 0;
    const float v = strtof(eq + 1, &end);
    if (end == eq + 1 || *end != 0 || errno != 0 || !isfinite(v)) return false;
    out->name.assign(text, eq);
    out->value = v;
    return true;
}

// The built-in test signal: a logarithmic sine sweep, 20 Hz to 20 kHz, at -6 dBFS.
class SweepSource {
public:
    static const int kRate = 48000;
    static const int kChannels = 2;
    static const sf_count_t kFrames = 3 * kRate;

    // Fills up to `frames` frames and returns how many, then 0 at the end, as sf_readf_float does,
    // so the main loop treats both sources alike. With blocks of 512 the 144000 frames come as 281
    // full blocks and a last one of 128.
    sf_count_t read(float* buffer, sf_count_t frames) {
        const sf_count_t n = frames < kFrames - mPos ? frames : kFrames - mPos;
        const double f0 = 20.0, f1 = 20000.0, seconds = static_cast<double>(kFrames) / kRate;
        const double rate = log(f1 / f0) / seconds;
        for (sf_count_t i = 0; i < n; ++i) {
            // Time is counted from the start of the sweep, not of the block, so the wave runs on
            // without a jump whatever the block size.
            const double t = static_cast<double>(mPos + i) / kRate;
            // The frequency at t is f0 * exp(rate * t), and the phase is its integral times 2 pi,
            // which is 0 at t = 0. With rate = ln(1000) / 3, the sweep passes about 632 Hz at 1.5
            // s, the geometric middle.
            const double phase = 2.0 * M_PI * f0 * (exp(rate * t) - 1.0) / rate;
            const float s = static_cast<float>(0.5 * sin(phase));
            buffer[i * kChannels] = s;
            buffer[i * kChannels + 1] = s;
        }
        mPos += n;
        return n;
    }

private:
    sf_count_t mPos = 0;
};

// Writes to a temporary file beside OUT and renames it into place only when
// everything was written, so OUT is never left half-written.
class SafeOutput {
public:
    // Covers each early return between open and commit: the temporary goes away with the object.
    ~SafeOutput() { abandon(); }

    bool open(const std::string& path, SF_INFO* info, std::string* error) {
        mPath = path;
        const size_t slash = path.rfind('/');
        const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
        const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
        // The temporary must share OUT's folder, because rename does not work across file systems.
        // "mix/a.wav" gives "mix/.a.wav.XXXXXX".
        mTemp = (slash == std::string::npos ? std::string() : dir) + "." + base + ".XXXXXX";
        // mkstemp writes the chosen name over the X's, so it needs a writable, zero-terminated
        // copy.
        std::vector<char> name(mTemp.begin(), mTemp.end());
        name.push_back(0);
        const int fd = mkstemp(name.data());
        if (fd < 0) {
            *error = "cannot write " + path + ": " + strerror(errno);
            return false;
        }
        mTemp = name.data();
        // SF_TRUE hands the descriptor to libsndfile, so sf_close closes it as well. `info` must
        // already hold rate, channels and format.
        mFile = sf_open_fd(fd, SFM_WRITE, info, SF_TRUE);
        if (!mFile) {
            *error = "cannot write " + path + ": " + sf_strerror(nullptr);
            close(fd);
            unlink(mTemp.c_str());
            mTemp.clear();
            return false;
        }
        return true;
    }

    SNDFILE* file() const { return mFile; }

    bool commit(std::string* error) {
        // Closing can still write data and fail, so its result is checked before the rename. mFile
        // is cleared at once so that abandon does not close it again.
        const int closed = sf_close(mFile);
        mFile = nullptr;
        if (closed != 0) {
            *error = "cannot write " + mPath + ": " + sf_error_number(closed);
            abandon();
            return false;
        }
        // On POSIX the rename replaces an existing OUT in one step: a reader sees the old file or
        // the complete new one.
        if (rename(mTemp.c_str(), mPath.c_str()) != 0) {
            *error = "cannot write " + mPath + ": " + strerror(errno);
            abandon();
            return false;
        }
        // The temporary's name is gone after the rename; clearing it leaves the destructor nothing
        // to remove.
        mTemp.clear();
        return true;
    }

    // Clears what it releases, so repeated calls do nothing, nor does a call after a commit.
    void abandon() {
        if (mFile) sf_close(mFile);
        mFile = nullptr;
        if (!mTemp.empty()) unlink(mTemp.c_str());
        mTemp.clear();
    }

private:
    std::string mPath, mTemp;
    SNDFILE* mFile = nullptr;
};

}  // namespace

// Works in the order command line, plug-in, input, output, so that most mistakes are reported
// before anything is created on disk. A wrong command line, including a bad parameter name or
// value, returns EXIT_USAGE; a failure in the work itself returns EXIT_FAILURE_RUN.
int cmdProcess(int argc, char** argv) {
    std::vector<std::string> positional;
    std::vector<ParamSetting> params;
    long block = 512;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        // Help ends the command as soon as it is reached, but a mistake in an earlier word is
        // reported first.
        if (a == "--help" || a == "-h") {
            fputs(kUsage, stdout);
            return EXIT_OK;
        } else if (a == "--param" || a == "--block") {
            if (i + 1 >= argc) {
                printError("%s needs a value", a.c_str());
                return EXIT_USAGE;
            }
            const char* v = argv[++i];
            if (a == "--param") {
                ParamSetting p;
                if (!parseParam(v, &p)) {
                    printError("--param wants NAME=VALUE with a finite number, not '%s'", v);
                    return EXIT_USAGE;
                }
                params.push_back(p);
            } else {
                char* end = nullptr;
                errno = 0;
                block = strtol(v, &end, 10);
                // 1 << 20 is the 1048576 of the message. The limit also bounds the buffers and the
                // frame count passed to the unit.
                if (end == v || *end != 0 || errno != 0 || block < 1 || block > (1 << 20)) {
                    printError("--block wants a frame count from 1 to 1048576, not '%s'", v);
                    return EXIT_USAGE;
                }
            }
        } else if (a.size() > 1 && a[0] == '-') {
            // A lone "-" has size 1, so it does not get here and counts as a positional word.
            printError("unknown option '%s' (try 'zekt-host process --help')", a.c_str());
            return EXIT_USAGE;
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() < 2 || positional.size() > 3) {
        printError("usage: zekt-host process PLUGIN.so [IN] OUT [--param NAME=VALUE] [--block FRAMES]");
        return EXIT_USAGE;
    }
    const std::string& pluginPath = positional[0];
    // With two words IN is absent and stays empty, which selects the sweep further down. OUT is
    // the last word either way.
    const std::string inPath = positional.size() == 3 ? positional[1] : std::string();
    const std::string& outPath = positional.back();

    const int major = formatForPath(outPath);
    if (major == 0) {
        printError("cannot tell the output format from the name %s (use .wav, .flac, .aiff, .au, "
                   ".caf, .w64, .rf64 or .ogg)",
                   outPath.c_str());
        return EXIT_USAGE;
    }

    PluginLibrary plugin;
    std::string error;
    if (!plugin.open(pluginPath, &error)) {
        printError("%s", error.c_str());
        return EXIT_FAILURE_RUN;
    }
    const ZEKT::ZEKT_DSP_DESCRIPTION_EX& desc = plugin.descriptor();
    std::vector<int> paramIndex;
    // Indexes are stored in the order of `params`, so paramIndex[i] belongs to params[i] when the
    // values are set below.
    for (const ParamSetting& p : params) {
        const int index = plugin.parameterIndex(p.name);
        if (index < 0) {
            std::string known;
            for (int i = 0; i < desc.mParameterCount; ++i)
                known += std::string(i ? ", " : "") + std::string(desc.mParameters[i].mName, strnlen(desc.mParameters[i].mName, 16));
            printError("unknown parameter '%s' (the unit has: %s)", p.name.c_str(), known.c_str());
            return EXIT_USAGE;
        }
        const ParameterDesc& d = desc.mParameters[index];
        // The negated form would refuse a NaN as well, which fails both comparisons.
        if (!(p.value >= d.mMinimum && p.value <= d.mMaximum)) {
            printError("%s=%g is out of range: %s takes %g to %g", p.name.c_str(),
                       static_cast<double>(p.value), p.name.c_str(), static_cast<double>(d.mMinimum),
                       static_cast<double>(d.mMaximum));
            return EXIT_USAGE;
        }
        paramIndex.push_back(index);
    }

    // `in` stays null for the built-in sweep, so the code below tests it before each use.
    SF_INFO inInfo = {};
    SNDFILE* in = nullptr;
    SweepSource sweep;
    if (!inPath.empty()) {
        in = sf_open(inPath.c_str(), SFM_READ, &inInfo);
        if (!in) {
            printError("cannot read %s: %s", inPath.c_str(), sf_strerror(nullptr));
            return EXIT_FAILURE_RUN;
        }
        // The rate is a divisor in the final report and the channel count sizes the buffers, so
        // both must be at least 1.
        if (inInfo.channels < 1 || inInfo.samplerate < 1) {
            printError("cannot read %s: it has no channels", inPath.c_str());
            sf_close(in);
            return EXIT_FAILURE_RUN;
        }
    } else {
        // Filling in the same fields as sf_open lets the rest of the function ignore where the
        // audio comes from.
        inInfo.samplerate = SweepSource::kRate;
        inInfo.channels = SweepSource::kChannels;
        inInfo.frames = SweepSource::kFrames;
    }

    SF_INFO outInfo = {};
    outInfo.samplerate = inInfo.samplerate;
    outInfo.channels = inInfo.channels;
    // outInfo has no format yet; the probe needs only the rate and channels copied from the input.
    const int subtype = subtypeFor(major, outInfo);
    if (subtype == 0) {
        printError("%s: the output format cannot hold %d channels at %d Hz", outPath.c_str(),
                   outInfo.channels, outInfo.samplerate);
        if (in) sf_close(in);
        return EXIT_FAILURE_RUN;
    }
    outInfo.format = major | subtype;

    UnitInstance unit;
    GlobalRecord global = {};
    if (!unit.create(desc, &global, &error)) {
        printError("%s", error.c_str());
        if (in) sf_close(in);
        return EXIT_FAILURE_RUN;
    }
    // Set before the first read call, so that the first block already runs with these values.
    for (size_t i = 0; i < params.size(); ++i) unit.setParameter(paramIndex[i], params[i].value);

    // From here on, a return without a commit removes the temporary through the destructor, and an
    // existing OUT stays as it was.
    SafeOutput out;
    if (!out.open(outPath, &outInfo, &error)) {
        printError("%s", error.c_str());
        if (in) sf_close(in);
        return EXIT_FAILURE_RUN;
    }

    const size_t channels = static_cast<size_t>(inInfo.channels);
    // The buffers hold interleaved samples: 512 stereo frames need 1024 floats.
    std::vector<float> inBuf(static_cast<size_t>(block) * channels);
    std::vector<float> outBuf(inBuf.size());
    Levels inLevels, outLevels;
    sf_count_t frames = 0;
    for (;;) {
        // The last block is usually shorter than `block`, so the steps below go by `got` and not
        // by the buffer size.
        const sf_count_t got = in ? sf_readf_float(in, inBuf.data(), block) : sweep.read(inBuf.data(), block);
        if (got <= 0) break;
        unit.read(inBuf.data(), outBuf.data(), static_cast<unsigned int>(got), inInfo.channels);
        inLevels.add(inBuf.data(), static_cast<size_t>(got) * channels);
        outLevels.add(outBuf.data(), static_cast<size_t>(got) * channels);
        // Fewer frames written than asked for counts as a failure, for example on a full disk.
        if (sf_writef_float(out.file(), outBuf.data(), got) != got) {
            printError("cannot write %s: %s", outPath.c_str(), sf_strerror(out.file()));
            if (in) sf_close(in);
            return EXIT_FAILURE_RUN;
        }
        frames += got;
    }
    // A read of 0 frames can mean the end or an error, and only sf_error tells which. It must be
    // asked before sf_close, which frees the handle; the kept number can still be turned into text
    // afterwards.
    const int readError = in ? sf_error(in) : 0;
    if (in) sf_close(in);
    if (readError != 0) {
        printError("cannot read %s: %s", inPath.c_str(), sf_error_number(readError));
        return EXIT_FAILURE_RUN;
    }
    // An input without frames is refused rather than turned into an empty OUT. The sweep cannot
    // get here, as it always yields frames.
    if (frames == 0) {
        printError("%s holds no audio frames", inPath.c_str());
        return EXIT_FAILURE_RUN;
    }
    // Committing before the report means that "wrote" is printed only once OUT is in place.
    if (!out.commit(&error)) {
        printError("%s", error.c_str());
        return EXIT_FAILURE_RUN;
    }

    printf("input:   %s, %d Hz, %d channel%s, %lld frames (%.3f s)\n",
           inPath.empty() ? "built-in sweep" : inPath.c_str(), inInfo.samplerate, inInfo.channels,
           inInfo.channels == 1 ? "" : "s", static_cast<long long>(frames),
           static_cast<double>(frames) / inInfo.samplerate);
    // Values are read back from the unit instead of echoed from the command line, so parameters
    // that were not given are listed too. The precision of 16 bounds a name that has no closing
    // zero.
    for (int i = 0; i < desc.mParameterCount; ++i) {
        float v = 0;
        char text[ZEKT_PARAMETER_TEXT_SIZE] = {};
        unit.getParameter(i, &v, text);
        printf("unit:    %.*s = %s\n", 16, desc.mParameters[i].mName, text);
    }
    printLevels("input", inLevels);
    printLevels("output", outLevels);
    printf("wrote:   %s\n", outPath.c_str());
    return EXIT_OK;
}

}  // namespace zekthost
