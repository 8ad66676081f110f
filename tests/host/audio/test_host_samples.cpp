// zekt-host process on the samples and shapes that a careless writer gets
// wrong: NaN and infinities, rates and channel counts a format cannot hold,
// values just out of range, and Ogg output across block sizes.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sndfile.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/shell.h"
#include "support/scratch.h"
#include "support/sound.h"

namespace {

using shelltest::HostRun;
using shelltest::lines;
using shelltest::quote;
using shelltest::slurp;

const std::string kHost = quote(ZEKT_HOST_PATH);
const std::string kPlugin = quote(ZEKT_PLUGIN_PATH);

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class HostSamples : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(scratch.ok()); }

    // zekt-host with `args` (which may end in a pipe), run by the shell in the
    // test's folder.
    HostRun host(const std::string& args) {
        const std::string o = path(".stdout"), e = path(".stderr");
        const std::string cmd =
            "cd " + quote(dir) + " && { " + kHost + " " + args + "; } >" + quote(o) + " 2>" + quote(e) + " </dev/null";
        const int raw = system(cmd.c_str());
        HostRun r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(o), slurp(e)};
        unlink(o.c_str());
        unlink(e.c_str());
        return r;
    }

    std::string path(const std::string& name) const { return dir + "/" + name; }

    void writeFloat(const std::string& name, int channels, int rate, const std::vector<float>& samples) {
        ASSERT_EQ("",
                  soundtest::writeSamples(path(name), SF_FORMAT_WAV | SF_FORMAT_FLOAT, channels, rate, samples, false));
    }

    std::vector<float> readFile(const std::string& name, SF_INFO* info) {
        std::string error;
        const std::vector<float> s = soundtest::readSamples(path(name), info, &error);
        EXPECT_EQ("", error);
        return s;
    }

    // The folder's entries, hidden ones included.
    std::vector<std::string> listing() {
        std::vector<std::string> names;
        FILE* p = popen(("ls -A " + quote(dir)).c_str(), "r");
        char line[1024];
        while (p && fgets(line, sizeof line, p)) names.push_back(std::string(line, strcspn(line, "\n")));
        if (p) pclose(p);
        return names;
    }

    const scratch::ScratchDir scratch;
    const std::string dir = scratch.path();
};

// A float input with 3 NaN, one +inf and one -inf among ordinary samples.
// The unit passes NaN through and turns an infinity into NaN, so the output
// holds 5 NaN where the input had its non-finite samples.
const size_t kBad[] = {0, 17, 18, 500, 999};

std::vector<float> inputWithNonFinite() {
    std::vector<float> s(1000);
    for (size_t i = 0; i < s.size(); ++i) s[i] = 0.4f * sinf(0.05f * static_cast<float>(i));
    s[kBad[0]] = NAN;
    s[kBad[1]] = INFINITY;
    s[kBad[2]] = -INFINITY;
    s[kBad[3]] = NAN;
    s[kBad[4]] = NAN;
    return s;
}

bool isBad(size_t i) { return std::find(std::begin(kBad), std::end(kBad), i) != std::end(kBad); }

// NaN and infinities are counted by name on both sides; float outputs keep
// them, integer and FLAC outputs get 0 in their place (not a full-scale
// click) and say so; the levels are those of the finite samples.
TEST_F(HostSamples, NonFiniteSamplesAreNamedAndWrittenAsTheFormatAllows) {
    writeFloat("in.wav", 1, 48000, inputWithNonFinite());
    const struct Case {
        const char* out;
        const char* args;
        bool kept;
        const char* fate;
    } cases[] = {
        {"out.wav", "", true, "written as they are"},
        {"out16.wav", " --encoding pcm16", false, "written as 0 (pcm16 holds no such values)"},
        {"out.aiff", " --encoding pcm24", false, "written as 0 (pcm24 holds no such values)"},
        {"out.flac", "", false, "written as 0 (pcm24 holds no such values)"},
        {"out16.flac", " --encoding pcm16", false, "written as 0 (pcm16 holds no such values)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out + std::string(c.args));
        const HostRun r = host("process " + kPlugin + " in.wav " + c.out + c.args);
        ASSERT_EQ(0, r.status) << r.err << r.out;
        EXPECT_EQ("", r.err);
        EXPECT_TRUE(has(r.out, "input:   3 samples were NaN, 2 samples were infinite\n")) << r.out;
        EXPECT_TRUE(has(r.out, std::string("output:  5 samples were NaN, ") + c.fate + "\n")) << r.out;
        EXPECT_FALSE(has(r.out, "nan)") || has(r.out, "-inf dBFS")) << "levels must be finite:\n" << r.out;
        EXPECT_TRUE(has(r.out, "output   peak   -3.5")) << "the finite samples' peak:\n" << r.out;
        if (!c.kept) {
            EXPECT_TRUE(has(r.out, "clipped: 0 samples")) << r.out;
        }

        SF_INFO info;
        const std::vector<float> out = readFile(c.out, &info);
        ASSERT_EQ(1000u, out.size());
        for (size_t i = 0; i < out.size(); ++i) {
            if (!isBad(i)) {
                ASSERT_TRUE(fabsf(out[i]) < 0.7f) << "sample " << i << ": " << out[i];
            } else if (c.kept) {
                EXPECT_TRUE(isnan(out[i])) << "sample " << i << ": " << out[i];
            } else {
                EXPECT_EQ(0.0f, out[i]) << "sample " << i;
            }
        }
    }
    // A batch line names them too.
    ASSERT_EQ(0, system(("mkdir " + quote(path("batch"))).c_str()));
    const HostRun r = host("process " + kPlugin + " --outdir batch --type flac in.wav");
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(has(r.out, ", 5 NaN (written as 0)\n")) << r.out;
}

// A deterministic signal: a tone and noise (xorshift), `amplitude` at most.
std::vector<float> levelsSignal(size_t frames, int channels, float amplitude, uint32_t seed) {
    std::vector<float> s(frames * static_cast<size_t>(channels));
    uint32_t state = seed;
    for (size_t i = 0; i < s.size(); ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const float noise = static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
        const float tone = sinf(0.0123f * static_cast<float>(i / static_cast<size_t>(channels)) +
                                static_cast<float>(i % static_cast<size_t>(channels)));
        s[i] = amplitude * (0.6f * tone + 0.4f * noise);
    }
    return s;
}

// The report's lines that carry levels and counts: the peaks and RMS, the
// NaN and infinite samples, the clipped ones.
std::string levelLines(const std::string& report) {
    std::string kept;
    size_t at = 0;
    while (at < report.size()) {
        size_t end = report.find('\n', at);
        if (end == std::string::npos) end = report.size();
        const std::string line = report.substr(at, end - at);
        if (has(line, " peak ") || has(line, "clipped") || has(line, "samples were")) kept += line + "\n";
        at = end + 1;
    }
    return kept;
}

// The levels the report prints, to the last digit, on a table of inputs in
// every format (integer, float, lossless and lossy), with clipping, NaN and
// infinities, a constant signal, across block sizes and levels. The figures
// are those that every level pass (one sample at a time, SSE2, AVX and
// AVX-512) printed before the passes were made faster. The scalar path keeps
// the output's samples the same on every processor.
TEST_F(HostSamples, TheReportsLevelsAreTheSameToEveryDigitOnATableOfFiles) {
    std::vector<float> withNonFinite = levelsSignal(40000, 2, 0.8f, 99);
    for (size_t i = 3; i < withNonFinite.size(); i += 4099) withNonFinite[i] = i % 3 ? NAN : INFINITY;
    withNonFinite[withNonFinite.size() - 1] = -INFINITY;
    struct Input {
        const char* name;
        int format, channels;
        std::vector<float> samples;
    };
    const Input inputs[] = {
        {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, levelsSignal(100000, 2, 0.7f, 1)},
        {"pcm16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, levelsSignal(48001, 2, 0.5f, 2)},
        {"pcm24.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 1, levelsSignal(30000, 1, 0.9f, 3)},
        {"pcm32.au", SF_FORMAT_AU | SF_FORMAT_PCM_32, 2, levelsSignal(20000, 2, 0.3f, 4)},
        {"float.caf", SF_FORMAT_CAF | SF_FORMAT_FLOAT, 3, levelsSignal(12345, 3, 0.6f, 5)},
        {"float.w64", SF_FORMAT_W64 | SF_FORMAT_FLOAT, 2, levelsSignal(7777, 2, 0.25f, 6)},
        {"pcm24.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_24, 2, levelsSignal(9000, 2, 0.75f, 7)},
        {"pcm16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, levelsSignal(44100, 2, 0.66f, 8)},
        {"vorbis.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, levelsSignal(24000, 2, 0.5f, 9)},
        {"hot.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, levelsSignal(50000, 2, 1.8f, 10)},
        {"dc.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, std::vector<float>(10000, 0.12345f)},
        {"nonfinite.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, withNonFinite},
    };
    for (const Input& in : inputs)
        ASSERT_EQ("", soundtest::writeSamples(path(in.name), in.format, in.channels, 48000, in.samples, true));
    const struct Case {
        const char* args;
        const char* levels;
    } cases[] = {
        {"float.wav out.wav",
         "input    peak   -3.10 dBFS (0.6997)   rms   -9.42 dBFS (0.3382)\n"
         "output   peak   -1.16 dBFS (0.8749)   rms   -5.23 dBFS (0.5475)\n"},
        {"float.wav out.wav --block 1",
         "input    peak   -3.10 dBFS (0.6997)   rms   -9.42 dBFS (0.3382)\n"
         "output   peak   -1.16 dBFS (0.8749)   rms   -5.23 dBFS (0.5475)\n"},
        {"float.wav out.wav --block 4096 --pool-size 4M",
         "input    peak   -3.10 dBFS (0.6997)   rms   -9.42 dBFS (0.3382)\n"
         "output   peak   -1.16 dBFS (0.8749)   rms   -5.23 dBFS (0.5475)\n"},
        {"float.wav out.wav --block 333 --param Level=0.9",
         "input    peak   -3.10 dBFS (0.6997)   rms   -9.42 dBFS (0.3382)\n"
         "output   peak   -0.19 dBFS (0.9779)   rms   -1.64 dBFS (0.8284)\n"},
        // The level follows the ramp every 16 frames, not every block.
        {"float.wav out.wav --ramp Level=0:1",
         "input    peak   -3.10 dBFS (0.6997)   rms   -9.42 dBFS (0.3382)\n"
         "output   peak   -0.00 dBFS (1.0000)   rms   -4.43 dBFS (0.6002)\n"},
        {"pcm16.wav out.flac",
         "input    peak   -6.02 dBFS (0.4999)   rms  -12.34 dBFS (0.2414)\n"
         "output   peak   -2.50 dBFS (0.7499)   rms   -6.99 dBFS (0.4472)\n"
         "clipped: 0 samples (beyond what pcm16 holds)\n"},
        {"pcm16.wav out.wav --param Level=0",
         "input    peak   -6.02 dBFS (0.4999)   rms  -12.34 dBFS (0.2414)\n"
         "output   peak   -6.02 dBFS (0.4999)   rms  -12.34 dBFS (0.2414)\n"
         "clipped: 0 samples (beyond what pcm16 holds)\n"},
        {"pcm24.aiff out.aiff",
         "input    peak   -0.92 dBFS (0.8997)   rms   -7.21 dBFS (0.4359)\n"
         "output   peak   -0.32 dBFS (0.9642)   rms   -4.06 dBFS (0.6268)\n"
         "clipped: 0 samples (beyond what pcm24 holds)\n"},
        {"pcm32.au out.au",
         "input    peak  -10.47 dBFS (0.2995)   rms  -16.82 dBFS (0.1442)\n"
         "output   peak   -5.01 dBFS (0.5619)   rms  -10.06 dBFS (0.3139)\n"
         "clipped: 0 samples (beyond what pcm32 holds)\n"},
        {"float.caf out.caf --block 100",
         "input    peak   -4.44 dBFS (0.5996)   rms  -10.82 dBFS (0.2877)\n"
         "output   peak   -1.75 dBFS (0.8179)   rms   -6.06 dBFS (0.4977)\n"},
        {"float.w64 out.w64",
         "input    peak  -12.05 dBFS (0.2498)   rms  -18.28 dBFS (0.1218)\n"
         "output   peak   -6.02 dBFS (0.4998)   rms  -11.16 dBFS (0.2768)\n"},
        {"pcm24.rf64 out.rf64",
         "input    peak   -2.51 dBFS (0.7494)   rms   -8.82 dBFS (0.3622)\n"
         "output   peak   -0.92 dBFS (0.8997)   rms   -4.91 dBFS (0.5683)\n"
         "clipped: 0 samples (beyond what pcm24 holds)\n"},
        {"pcm16.flac out.wav --encoding pcm24",
         "input    peak   -3.61 dBFS (0.6596)   rms   -9.90 dBFS (0.3199)\n"
         "output   peak   -1.38 dBFS (0.8532)   rms   -5.51 dBFS (0.5302)\n"
         "clipped: 0 samples (beyond what pcm24 holds)\n"},
        {"vorbis.ogg out.ogg",
         "input    peak   -3.81 dBFS (0.6448)   rms  -12.51 dBFS (0.2369)\n"
         "output   peak   -1.46 dBFS (0.8449)   rms   -7.05 dBFS (0.4441)\n"},
        {"vorbis.ogg out.raw",
         "input    peak   -3.81 dBFS (0.6448)   rms  -12.51 dBFS (0.2369)\n"
         "output   peak   -1.46 dBFS (0.8449)   rms   -7.05 dBFS (0.4441)\n"},
        {"hot.wav out16.wav --encoding pcm16",
         "input    peak    5.10 dBFS (1.7998)   rms   -1.20 dBFS (0.8709)\n"
         "output   peak    1.39 dBFS (1.1739)   rms   -1.44 dBFS (0.8474)\n"
         "clipped: 30211 samples (beyond what pcm16 holds)\n"},
        {"hot.wav out.flac",
         "input    peak    5.10 dBFS (1.7998)   rms   -1.20 dBFS (0.8709)\n"
         "output   peak    1.39 dBFS (1.1739)   rms   -1.44 dBFS (0.8474)\n"
         "clipped: 30213 samples (beyond what pcm24 holds)\n"},
        {"hot.wav out.wav",
         "input    peak    5.10 dBFS (1.7998)   rms   -1.20 dBFS (0.8709)\n"
         "output   peak    1.39 dBFS (1.1739)   rms   -1.44 dBFS (0.8474)\n"},
        {"dc.wav out.wav",
         "input    peak  -18.17 dBFS (0.1235)   rms  -18.17 dBFS (0.1235)\n"
         "output   peak  -10.54 dBFS (0.2970)   rms  -10.54 dBFS (0.2970)\n"},
        {"nonfinite.wav out.wav",
         "input    peak   -1.94 dBFS (0.7997)   rms   -8.25 dBFS (0.3868)   (finite samples)\n"
         "output   peak   -0.70 dBFS (0.9229)   rms   -4.59 dBFS (0.5895)   (finite samples)\n"
         "input:   13 samples were NaN, 8 samples were infinite\n"
         "output:  21 samples were NaN, written as they are\n"},
        {"nonfinite.wav out16.wav --encoding pcm16 --block 64",
         "input    peak   -1.94 dBFS (0.7997)   rms   -8.25 dBFS (0.3868)   (finite samples)\n"
         "output   peak   -0.70 dBFS (0.9229)   rms   -4.59 dBFS (0.5895)   (finite samples)\n"
         "input:   13 samples were NaN, 8 samples were infinite\n"
         "output:  21 samples were NaN, written as 0 (pcm16 holds no such values)\n"
         "clipped: 0 samples (beyond what pcm16 holds)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const HostRun r = host("process " + kPlugin + " --path scalar " + c.args);
        ASSERT_EQ(0, r.status) << r.err << r.out;
        EXPECT_EQ(c.levels, levelLines(r.out));
    }
}

// A rate or channel count that the output format cannot hold is one line
// that names the file and the limit, before anything is written; no
// "Format not recognised." or "No Error." from the library.
TEST_F(HostSamples, AShapeTheFormatCannotHoldIsNamed) {
    const struct Case {
        const char* out;
        int channels, rate;
        const char* cause;
    } cases[] = {
        {"fast.flac", 1, 1000000,
         "fast.flac: the flac format cannot hold 1 channel at 1000000 Hz (flac holds at most 8 "
         "channels and 655350 Hz)"},
        {"wide.flac", 9, 48000, "wide.flac: the flac format cannot hold 9 channels at 48000 Hz"},
        {"wide.ogg", 256, 48000,
         "wide.ogg: the ogg format cannot hold 256 channels at 48000 Hz (ogg holds at most 255"},
        {"fast.ogg", 2, 384000, "fast.ogg: the ogg format cannot hold 2 channels at 384000 Hz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        const std::string in = "in" + std::to_string(c.channels) + "x" + std::to_string(c.rate) + ".wav";
        writeFloat(in, c.channels, c.rate, std::vector<float>(static_cast<size_t>(c.channels) * 64, 0.25f));
        const std::vector<std::string> before = listing();
        const HostRun r = host("process " + kPlugin + " " + in + " " + c.out);
        EXPECT_EQ(1, r.status) << r.out;
        EXPECT_EQ(1u, lines(r.err)) << r.err;
        EXPECT_TRUE(has(r.err, c.cause)) << r.err;
        EXPECT_EQ(before, listing()) << "nothing written, no temporary left";
    }
}

// An out-of-range value is shown as the user gave it, not rounded into the
// range ("Level=1 is out of range"), in process and live alike; live checks
// it before it looks for a server.
TEST_F(HostSamples, OutOfRangeValuesAreShownAsGiven) {
    const struct Case {
        const char* args;
        const char* message;
    } cases[] = {
        {"process PLUGIN x.wav --param Level=1.0000001", "Level=1.0000001 is out of range: Level takes 0 to 1"},
        {"process PLUGIN x.wav --param Level=-0.00000001", "Level=-0.00000001 is out of range"},
        {"process PLUGIN x.wav --ramp Level=0:1.0000001", "Level=1.0000001 is out of range"},
        {"live PLUGIN --param Level=1.0000001", "Level=1.0000001 is out of range: Level takes 0 to 1"},
        {"live PLUGIN --ramp Level=1.0000002:0 --duration 1", "Level=1.0000002 is out of range"},
    };
    setenv("JACK_DEFAULT_SERVER", ("zekt-samples-none-" + std::to_string(getpid())).c_str(), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        std::string args = c.args;
        args.replace(args.find("PLUGIN"), 6, kPlugin);
        const HostRun r = host(args);
        EXPECT_EQ(2, r.status) << r.err;
        EXPECT_EQ(1u, lines(r.err)) << r.err;
        EXPECT_TRUE(has(r.err, c.message)) << r.err;
    }
}

// The fields of an Ogg page that differ between two encodings of the same
// samples: the stream's serial number, which libsndfile draws at random for
// each file as Ogg intends, and the page checksum that covers it.
void maskSerialAndChecksum(std::string* ogg) {
    for (size_t at = 0; at + 27 <= ogg->size();) {
        ASSERT_EQ(0, ogg->compare(at, 4, "OggS")) << "page at byte " << at;
        const unsigned segments = static_cast<unsigned char>((*ogg)[at + 26]);
        ASSERT_LE(at + 27 + segments, ogg->size());
        size_t body = 0;
        for (unsigned i = 0; i < segments; ++i) body += static_cast<unsigned char>((*ogg)[at + 27 + i]);
        ogg->replace(at + 14, 4, 4, '\0');
        ogg->replace(at + 22, 4, 4, '\0');
        at += 27 + segments + body;
    }
}

// The encoder sees writes of one size whatever --block, so an Ogg output is
// the same byte for byte (but for its random serial number) at every block
// size, to a file and down a pipe.
TEST_F(HostSamples, OggOutputDoesNotDependOnTheBlockSize) {
    std::string first;
    const char* runs[] = {"out.ogg --block 512", "out.ogg --block 1 --force", "out.ogg --block 333 --force",
                          "out.ogg --block 4096 --pool-size 4M --force", "- --type ogg --block 100 --quiet | cat"};
    for (const char* run : runs) {
        SCOPED_TRACE(run);
        const HostRun r = host("process " + kPlugin + " " + run);
        ASSERT_EQ(0, r.status) << r.err;
        std::string bytes = run[0] == '-' ? r.out : slurp(path("out.ogg"));
        ASSERT_GT(bytes.size(), 1000u);
        maskSerialAndChecksum(&bytes);
        if (HasFatalFailure()) return;
        if (first.empty()) {
            first = bytes;
            continue;
        }
        ASSERT_EQ(first.size(), bytes.size());
        EXPECT_TRUE(first == bytes) << "differs from --block 512";
    }
}

}  // namespace
