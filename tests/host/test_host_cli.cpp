// zekt-host run as a user runs it, on small files that the test writes: its
// help and version, process on single files and batches, and bad command
// lines. info and curve: tests/host/info/, tests/host/curve/.
#include <ctype.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sndfile.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/curve.h"
#include "support/layout.h"
#include "support/shell.h"
#include "support/host_cli.h"
#include "support/sound.h"

namespace {

using shelltest::HostRun;
using shelltest::lines;
using shelltest::quote;
using shelltest::slurp;
using shelltest::spit;

using hostclitest::curve;
using hostclitest::HostCli;
using hostclitest::kHost;
using hostclitest::kPlugin;
using hostclitest::onPath;

// Tests zekt-host as a separate program: each test writes small inputs into the HostCli fixture's
// folder, runs a command through host() or a shell line through script(), and then checks exit
// status, standard output, standard error and the files left behind. Expected samples come from
// the reference curve, compared exactly on the scalar path and within a tolerance on the SSE path.
// The free functions here supply the test signals and parse the --stats report. Several tests also
// compare the whole folder listing, which would show a temporary file that was not removed.
bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A shared library of the host's own architecture that is no plug-in.
const std::string kSystemLibm = "/lib/" ZEKT_MULTIARCH "/libm.so.6";

// Samples that 16-bit and wider encodings hold exactly.
std::vector<float> pcm16Exact(size_t n) {
    std::vector<float> s(n);
    // 7919 is odd, so i * 7919 runs through all 65536 residues before one repeats. Sample 0 is
    // -32768 / 32768 = -1 and sample 1 is (7919 - 32768) / 32768, about -0.758; the largest
    // possible value is 32767 / 32768, so nothing clips.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<float>(static_cast<int>((i * 7919) % 65536) - 32768) / 32768.0f;
    return s;
}

// A mix of quiet, loud and over-full-scale samples.
std::vector<float> mixed(size_t n) {
    std::vector<float> s(n);
    // Every fifth sample swings up to 1.7 and the others up to 0.6, so quiet and over-full-scale
    // samples sit side by side in the same block.
    for (size_t i = 0; i < n; ++i) s[i] = sinf(static_cast<float>(i) * 0.013f) * (i % 5 == 0 ? 1.7f : 0.6f);
    return s;
}

TEST_F(HostCli, HelpAndVersion) {
    const struct {
        const char* args;
        const char* text;
    } cases[] = {
        {"--help", "exit status: 0 success, 1 processing failure, 2 usage error"},
        {"info --help", "usage: zekt-host info PLUGIN.so"},
        {"process --help", "--ramp NAME=A:B"},
        {"process --help", "exit status: 0 success"},
        {"process --help", "2 and up add 96 frames of latency, which process removes"},
        {"curve --help", "--levels"},
        {"curve --help", "exit status: 0 success"},
        {"--version", "zekt-host 1."},
    };
    for (const auto& c : cases) {
        HostRun r = host(c.args);
        EXPECT_EQ(0, r.status) << c.args;
        // The help is laid out in columns: its words, whatever their lines.
        std::string flowed;
        // Turns each run of white space into one space, so \"a\\n    b\" becomes \"a b\" and an
        // expected phrase matches even where the help wraps it. The cast to unsigned char is
        // needed because isspace is undefined for negative char values.
        for (char ch : r.out)
            if (!(isspace(static_cast<unsigned char>(ch)) && !flowed.empty() && flowed.back() == ' '))
                flowed += isspace(static_cast<unsigned char>(ch)) ? ' ' : ch;
        EXPECT_NE(std::string::npos, flowed.find(c.text)) << c.args << "\ngot: " << r.out;
        EXPECT_EQ("", r.err) << c.args;
    }
}

TEST_F(HostCli, ProcessesAFileThroughTheCurve) {
    // The samples are interleaved, so 2000 of them in two channels are 1000 frames. With --block
    // 37 that makes 27 full blocks and a last one of a single frame.
    const std::vector<float> in = mixed(2000);
    writeFile("in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, in);
    HostRun r = host("process " + kPlugin + " " + q("in.wav") + " " + q("out.wav") +
                     " --param Level=0.7 --block 37 --path scalar");
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("Level = 0.70"));
    EXPECT_NE(std::string::npos, r.out.find("path:    scalar"));
    EXPECT_NE(std::string::npos, r.out.find("peak"));
    SF_INFO info;
    readFile("out.wav", &info);
    EXPECT_EQ(44100, info.samplerate);
    EXPECT_EQ(2, info.channels);
    EXPECT_EQ(SF_FORMAT_WAV | SF_FORMAT_FLOAT, info.format);
    expectCurve(in, "out.wav", 0.7f);

    // The SSE path, within its reciprocal estimate's bound.
    r = host("process " + kPlugin + " " + q("in.wav") + " " + q("sse.wav") + " --param Level=0.7 --path sse");
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("path:    sse"));
    const std::vector<float> out = readFile("sse.wav", &info);
    ASSERT_EQ(in.size(), out.size());
    for (size_t i = 0; i < in.size(); ++i) {
        const float want = curve(in[i], 0.7f);
        // The bound is relative, with a small absolute part for samples near zero: sample 0 of
        // mixed is exactly 0, where a relative bound alone would allow no error at all.
        ASSERT_NEAR(want, out[i], fabsf(want) * 4e-4f + 1e-7f) << i;
    }
}

TEST_F(HostCli, FlushToZeroTouchesOnlyTheSsePath) {
    // DAZ reads the denormal inputs as zero in the SSE path; the x87 path has
    // no such mode.
    const std::vector<float> in = {1e-40f, -1e-40f, 0.5f};
    writeFile("in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, in);
    const std::string run = "process " + kPlugin + " " + q("in.wav") + " " + q("out.wav");
    SF_INFO info;
    // The two runs that must keep the denormals: SSE without --ftz, and the scalar path with it.
    // Only the combination of both, run after this loop, may turn them into zero.
    for (const char* args : {" --path sse", " --path scalar --ftz"}) {
        HostRun r = host(run + args);
        ASSERT_EQ(0, r.status) << r.err;
        const std::vector<float> out = readFile("out.wav", &info);
        ASSERT_EQ(3u, out.size());
        EXPECT_NE(0.0f, out[0]) << args;
        EXPECT_NE(0.0f, out[1]) << args;
    }
    HostRun r = host(run + " --path sse --ftz");
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("path:    sse, flush to zero")) << r.out;
    const std::vector<float> out = readFile("out.wav", &info);
    ASSERT_EQ(3u, out.size());
    EXPECT_EQ(0.0f, out[0]);
    EXPECT_EQ(0.0f, out[1]);
    // At the default level 0.5 the curve takes 0.5 to 0.75, which shows that flushing left normal
    // samples alone; the tolerance is there for the SSE path's estimate.
    EXPECT_NEAR(0.75f, out[2], 4e-4f);
}

TEST_F(HostCli, BuiltInSignalNeedsNoInput) {
    HostRun r = host("process " + kPlugin + " " + q("demo.wav"));
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("built-in sweep"));
    // Half of full scale: 20 * log10(0.5) = -6.02.
    EXPECT_NE(std::string::npos, r.out.find("-6.02 dBFS"));
    SF_INFO info;
    readFile("demo.wav", &info);
    EXPECT_EQ(48000, info.samplerate);
    EXPECT_EQ(2, info.channels);
    // info.frames counts frames, not samples, so the two channels do not double it: three seconds
    // at 48000 Hz are 144000 frames.
    EXPECT_EQ(3 * 48000, info.frames);
}

// An OUT whose writing would destroy a file the user gave is refused without
// --force: OUT alone naming a file that exists (IN forgotten, the input
// taken for OUT), and OUT that is IN itself, however it is named. With
// --force each is written, through the temporary.
TEST_F(HostCli, AnOutThatWouldDestroyAFileIsRefusedWithoutForce) {
    const std::vector<float> in = mixed(1000);
    writeFile("victim.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, in);
    const std::string original = slurp(path("victim.wav"));
    // The two links give the same file other names: link.wav points to the name victim.wav, while
    // hard.wav is a second name of the same inode. Comparing path strings would miss both.
    ASSERT_EQ(0, script("ln -s victim.wav link.wav && ln victim.wav hard.wav").status);
    const std::string process = "process " + kPlugin + " ";
    const std::string exists =
        "exists: with one path, process writes the built-in sweep there; give IN and OUT to process a file, or "
        "--force to replace it with the sweep\n";
    const std::string same =
        ": process would replace the input with its output; give another OUT, or --force to replace it\n";
    // What victim.wav must hold after the run: its old bytes, the built-in sweep, or its own
    // samples put through the curve.
    enum Victim { kKept, kSweep, kProcessed };
    const struct {
        std::string args;
        std::string line;  // empty: written
        Victim victim;
    } cases[] = {
        {process + "victim.wav", "zekt-host: victim.wav " + exists, kKept},
        {process + "link.wav", "zekt-host: link.wav " + exists, kKept},
        {process + "victim.wav victim.wav", "zekt-host: victim.wav is the same file as the input victim.wav" + same,
         kKept},
        {process + "link.wav victim.wav", "zekt-host: victim.wav is the same file as the input link.wav" + same, kKept},
        {process + "victim.wav hard.wav", "zekt-host: hard.wav is the same file as the input victim.wav" + same, kKept},
        {process + "- victim.wav < hard.wav", "zekt-host: victim.wav is the same file as standard input" + same, kKept},
        {process + "victim.wav victim.wav --force --path scalar", "", kProcessed},
        {process + "link.wav --force", "", kSweep},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // Puts the original bytes back first, since a forced case before this one may have
        // replaced them.
        spit(path("victim.wav"), original);
        const HostRun r = host(c.args + " --quiet");
        // A case with no expected line has to succeed; one with a line is a usage error. The next
        // check compares the whole of standard error, so an extra warning would fail it as well.
        EXPECT_EQ(c.line.empty() ? 0 : 2, r.status) << r.err;
        EXPECT_EQ(c.line, r.err);
        SF_INFO info = {};
        if (c.victim == kKept) {
            // Comparing inside EXPECT_TRUE keeps the binary contents of both files out of the
            // failure message, where EXPECT_EQ would print them.
            EXPECT_TRUE(slurp(path("victim.wav")) == original) << "the file was replaced";
        } else if (c.victim == kProcessed) {
            expectCurve(in, "victim.wav", 0.5f);
        } else {
            readFile("victim.wav", &info);
            // In this case OUT was link.wav, so finding the sweep under victim.wav shows that the
            // write went through to the link's target.
            EXPECT_EQ(3 * 48000, info.frames);
        }
        EXPECT_EQ("hard.wav\nlink.wav\nvictim.wav\n", listing());
        // A forced run that replaces victim.wav through a temporary gives that name a new inode,
        // while hard.wav keeps the old one. Linking again makes both names one file for the next
        // case, whatever the order of the table.
        ASSERT_EQ(0, script("rm hard.wav && ln victim.wav hard.wav").status);
    }
}

TEST_F(HostCli, FormatsAndEncodingsRoundTrip) {
    // At level 0 the scalar path passes every sample unchanged, so what comes
    // back is what the encoding kept.
    const std::vector<float> in = pcm16Exact(600);
    // Where args is empty, the output encoding follows from the input and the container: 16-bit
    // WAV stays 16-bit, but float into FLAC becomes 24-bit because FLAC holds integers only.
    // h_out.bin has no telling extension, so --type has to name the format.
    const struct {
        const char* in;
        int inFormat;
        const char* out;
        const char* args;
        int outFormat;
    } cases[] = {
        {"a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "a_out.wav", "", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"b.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "b_out.flac", "", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {"c.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, "c_out.wav", "--encoding pcm16",
         SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"d.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "d_out.caf", "--encoding float", SF_FORMAT_CAF | SF_FORMAT_FLOAT},
        {"e.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "e_out.w64", "--encoding pcm32", SF_FORMAT_W64 | SF_FORMAT_PCM_32},
        {"f.au", SF_FORMAT_AU | SF_FORMAT_PCM_24, "f_out.aiff", "", SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
        {"g.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "g_out.rf64", "", SF_FORMAT_RF64 | SF_FORMAT_FLOAT},
        {"h.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "h_out.bin", "--type au", SF_FORMAT_AU | SF_FORMAT_PCM_16},
        {"i.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_32, "i_out.flac", "--encoding pcm16",
         SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {"j.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "j_out.ogg", "", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
    };
    for (const auto& c : cases) {
        // 22050 Hz is given explicitly, so an output that fell back on a common default such as
        // 44100 or 48000 would be noticed.
        writeFile(c.in, c.inFormat, 2, in, 22050);
        HostRun r =
            host("process " + kPlugin + " " + q(c.in) + " " + q(c.out) + " --param Level=0 --path scalar " + c.args);
        ASSERT_EQ(0, r.status) << c.in << " -> " << c.out << ": " << r.err;
        SF_INFO info;
        const std::vector<float> out = readFile(c.out, &info);
        EXPECT_EQ(c.outFormat, info.format)
            << c.out << std::hex << " expected " << c.outFormat << " got " << info.format;
        EXPECT_EQ(22050, info.samplerate) << c.out;
        EXPECT_EQ(2, info.channels) << c.out;
        ASSERT_EQ(in.size(), out.size()) << c.out;
        // Vorbis does not keep exact sample values, so that case ends after the checks of format,
        // rate, channels and sample count.
        if ((c.outFormat & SF_FORMAT_SUBMASK) == SF_FORMAT_VORBIS) continue;  // lossy
        // Reads the input file back and compares with what it really held. This overwrites info,
        // so the checks of the output's format, rate and channels have to come before it.
        const std::vector<float> held = readFile(c.in, &info);
        EXPECT_EQ(0, memcmp(held.data(), out.data(), in.size() * sizeof(float))) << c.in << " -> " << c.out;
    }
}

TEST_F(HostCli, IntegerOutputCountsClippedSamples) {
    // Level 0.5: 0.5 -> 0.75, 2 -> 1.2, -3 -> -1.286, 1 -> 1 (one step above
    // the largest 16-bit sample), 0.25 -> 0.5, 4 -> 1.333, -0.5 -> -0.75, 1e9 -> 1.5.
    const std::vector<float> in = {0.5f, 2.0f, -3.0f, 1.0f, 0.25f, 4.0f, -0.5f, 1e9f};
    writeFile("in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, in);
    HostRun r = host("process " + kPlugin + " " + q("in.wav") + " " + q("out.wav") + " --encoding pcm16 --path scalar");
    ASSERT_EQ(0, r.status) << r.err;
    // The five are the results for 2, -3, 4 and 1e9, which pass full scale, and for 1, which
    // scales to 32768 where 32767 is the largest 16-bit value.
    EXPECT_NE(std::string::npos, r.out.find("clipped: 5 samples")) << r.out;
    SNDFILE* f;
    // libsndfile expects the format field to be zero when a file is opened for reading, hence the
    // empty initialiser.
    SF_INFO info = {};
    ASSERT_NE(nullptr, f = sf_open(path("out.wav").c_str(), SFM_READ, &info));
    short s[8] = {};
    sf_read_short(f, s, 8);
    sf_close(f);
    // Results inside the range are scaled by 32768: 0.75 gives 24576 and 0.5 gives 16384. A
    // wrapped overflow would change sign instead, 32768 turning into -32768.
    const short want[8] = {24576, 32767, -32768, 32767, 16384, 32767, -24576, 32767};  // clipped, not wrapped
    for (int i = 0; i < 8; ++i) EXPECT_EQ(want[i], s[i]) << i;

    r = host("process " + kPlugin + " " + q("in.wav") + " " + q("float.wav") + " --path scalar");
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(std::string::npos, r.out.find("clipped")) << "float output does not clip:\n" << r.out;
}

TEST_F(HostCli, ReadsStandardInputAndWritesStandardOutput) {
    std::vector<float> in = mixed(1500);
    // Halving brings the peak to at most 0.85, and the curve at level 0.5 takes 1 to 1 and smaller
    // inputs to less than 1. The FLAC output further down would clip larger values and fail the
    // comparison.
    for (float& x : in) x *= 0.5f;  // the curve stays within full scale
    writeFile("in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, in);
    const std::string run = kHost + " process " + kPlugin;

    HostRun r = script("cat in.wav | " + run + " - piped.wav --path scalar");
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("standard input"));
    expectCurve(in, "piped.wav", 0.5f);

    // With the audio on standard output the report goes to standard error.
    r = script(run + " in.wav - --type au --path scalar > stdout.au");
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("wrote:   standard output (au, float)")) << r.err;
    expectCurve(in, "stdout.au", 0.5f);

    // Pipe to pipe, both ends streams.
    r = script(run + " in.wav - --type au --path scalar --param Level=0 | " + run +
               " - - --type flac --path scalar --param Level=0.5 | cat > chain.flac");
    ASSERT_EQ(0, r.status) << r.err;
    SF_INFO info;
    const std::vector<float> out = readFile("chain.flac", &info);
    EXPECT_EQ(SF_FORMAT_FLAC | SF_FORMAT_PCM_24, info.format);
    ASSERT_EQ(in.size(), out.size());
    // Level 0 in the first process passes samples unchanged, so the curve is applied once, by the
    // second. The tolerance is two steps of the 24-bit FLAC encoding, 2 / 2^23.
    for (size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(curve(in[i], 0.5f), out[i], 2.0 / (1 << 23)) << i;

    // A stream of unknown length cannot be ramped over.
    r = script(run + " in.wav - --type au | " + run + " - ramped.wav --ramp Level=0:1");
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find("cannot ramp over standard input: its length is not known")) << r.err;
    EXPECT_FALSE(exists(path("ramped.wav")));

    // A format that needs to seek cannot go down a pipe.
    r = script(run + " in.wav - --type wav | cat > /dev/null");
    // cat itself ends with status 0, so this check depends on script() reporting the failure of an
    // earlier stage of the pipe.
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find("cannot write wav to standard output")) << r.err;
    EXPECT_EQ(1u, lines(r.err)) << r.err;

    // flac is read only where libsndfile can seek: from a file redirected
    // to standard input, not from a pipe, which the error says.
    r = script(run + " - redirected.wav --path scalar < chain.flac");
    // The shell opens chain.flac itself here, so standard input is a seekable file; the next
    // command sends the same bytes through cat and has to fail.
    EXPECT_EQ(0, r.status) << r.err;
    r = script("cat chain.flac | " + run + " - piped2.wav");
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find("from a pipe it reads wav, aiff, au, w64 and ogg")) << r.err;
    EXPECT_EQ(1u, lines(r.err)) << r.err;
    EXPECT_FALSE(exists(path("piped2.wav")));
}

TEST_F(HostCli, RampMovesTheLevelFromItsStartToItsEnd) {
    // 101 frames give 100 intervals, so with one frame per block the level at frame i is 0.2 + 0.7
    // * i / 100: 0.2 at frame 0, 0.55 at frame 50 and 0.9 at frame 100.
    const std::vector<float> in(101, 0.5f);
    writeFile("in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, in);
    HostRun r = host("process " + kPlugin + " " + q("in.wav") + " " + q("out.wav") +
                     " --block 1 --path scalar --ramp Level=0.2:0.9");
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("Level ramped from 0.2 to 0.9, one value per block (the last: 0.90)"))
        << r.out;
    SF_INFO info;
    std::vector<float> out = readFile("out.wav", &info);
    ASSERT_EQ(in.size(), out.size());
    EXPECT_EQ(curve(0.5f, 0.2f), out.front());
    EXPECT_EQ(curve(0.5f, 0.9f), out.back());
    for (size_t i = 1; i < out.size(); ++i) {
        // The input is constant and, at 0.5, the curve rises with the level, so the output has to
        // rise strictly; two equal neighbours would mean that a block missed its new level.
        EXPECT_GT(out[i], out[i - 1]) << i;
        const float level = 0.2f + 0.7f * static_cast<float>(i) / 100.0f;
        EXPECT_NEAR(curve(0.5f, level), out[i], 1e-5f) << i;
    }

    // In longer blocks the level follows the ramp in steps of 16 frames (or
    // what is left of a block), each at the ramp's value on its last frame
    // (the first block's glide starts at the first frame's value, so its steps
    // are up to a frame ahead).
    r = host("process " + kPlugin + " " + q("in.wav") + " " + q("blocks.wav") +
             " --block 64 --path scalar --ramp Level=0.2:0.9");
    ASSERT_EQ(0, r.status) << r.err;
    out = readFile("blocks.wav", &info);
    ASSERT_EQ(in.size(), out.size());
    for (size_t i = 0; i < out.size(); ++i) {
        // The end of the block that holds frame i, cut at the end of the file: frame 70 lies in
        // the block from 64 to 128, which ends at 101.
        const size_t blockEnd = std::min<size_t>(i / 64 * 64 + 64, out.size());
        // The end of the 16-frame step, cut at the block's end: frame 20 gives 32, while frame 97
        // gives 101 instead of 112.
        const size_t stepEnd = std::min(i / 16 * 16 + 16, blockEnd);
        const float low = 0.2f + 0.7f * static_cast<float>(stepEnd - 1) / 100.0f;
        // Only the first block has slack, since its glide starts at frame 0's own value. For frame
        // 20 the level may lie between 0.2 + 0.7 * 31 / 100 = 0.417 and 0.2 + 0.7 * 32 / 100 =
        // 0.424; from frame 64 on, both bounds are the same level.
        const float high = 0.2f + 0.7f * static_cast<float>(i < 64 ? stepEnd : stepEnd - 1) / 100.0f;
        EXPECT_LE(curve(0.5f, low) - 1e-5f, out[i]) << i;
        EXPECT_GE(curve(0.5f, high) + 1e-5f, out[i]) << i;
        // Inside a step the level stands still, and so does the output for a constant input.
        // Blocks of 64 are a multiple of 16, so steps begin at multiples of 16 throughout the
        // file.
        if (i % 16 != 0) {
            EXPECT_EQ(out[i - 1], out[i]) << i;
        }
    }
    EXPECT_EQ(curve(0.5f, 0.9f), out.back());
}

TEST_F(HostCli, OutputDoesNotDependOnTheBlockSize) {
    // 3001 frames is a prime count, so a block size above 1 never divides it: blocks of 7 leave 5
    // frames over, 3000 leaves one, and 65536 takes the whole file as a single short block.
    const std::vector<float> in = mixed(2 * 3001);
    writeFile("in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, in);
    for (const char* pathChoice : {"scalar", "sse"}) {
        std::vector<float> first;
        for (const char* block : {"512", "1", "7", "8", "3000", "65536"}) {
            // The pool is enlarged for the biggest block: 65536 frames of two float channels come
            // to 512 KiB of samples for a single buffer.
            HostRun r = host("process " + kPlugin + " " + q("in.wav") + " " + q("out.wav") +
                             " --param Level=0.8 --path " + pathChoice + " --block " + block + " --pool-size 2M");
            ASSERT_EQ(0, r.status) << r.err;
            SF_INFO info;
            const std::vector<float> out = readFile("out.wav", &info);
            ASSERT_EQ(in.size(), out.size());
            // The run with --block 512 comes first and becomes the reference for the other sizes
            // on this path. The two paths are not compared with each other, as SSE works with an
            // estimate.
            if (first.empty()) {
                first = out;
                continue;
            }
            EXPECT_EQ(0, memcmp(first.data(), out.data(), out.size() * sizeof(float)))
                << pathChoice << " path: --block " << block << " differs from --block 512";
        }
    }
}

TEST_F(HostCli, BatchReportsEachFailureAndFinishesTheOtherFiles) {
    const std::vector<float> in = mixed(4000);
    writeFile("a.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, in);
    writeFile("b.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 1, pcm16Exact(3000));
    writeFile("c.aiff", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 1, in);
    spit(path("broken.wav"), "RIFF, but not really");
    ASSERT_EQ(0, mkdir(path("out").c_str(), 0755));
    // broken.wav stands second, between good files, so the files after it show that the batch goes
    // on. One failure still makes the whole run end with 1.
    HostRun r = host("process " + kPlugin + " --jobs 2 --outdir " + q("out") + " --path scalar " + q("a.wav") + " " +
                     q("broken.wav") + " " + q("b.flac") + " " + q("c.aiff") + " --stats");
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(1u, lines(r.err)) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("cannot read " + path("broken.wav"))) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("3 of 4 files processed, 1 failed")) << r.out;
    // Checked in a run with a failure, so it also shows that the failed job kept nothing in the
    // pool.
    EXPECT_NE(std::string::npos, r.out.find("in use 0 bytes (0 blocks)")) << r.out;
    expectCurve(in, "out/a.wav", 0.5f);
    expectCurve(in, "out/c.aiff", 0.5f);
    SF_INFO info;
    EXPECT_EQ(3000u, readFile("out/b.flac", &info).size());
    EXPECT_EQ(SF_FORMAT_FLAC | SF_FORMAT_PCM_24, info.format);
    EXPECT_FALSE(exists(path("out/broken.wav")));
    // -A lists hidden names too, so a temporary left under a dot name would show up here.
    HostRun ls = script("ls -A out");
    EXPECT_EQ("a.wav\nb.flac\nc.aiff\n", ls.out);

    // --type renames the outputs; with the processors' count of threads.
    r = host("process " + kPlugin + " --outdir=" + q("out") + " --type wav " + q("b.flac") + " " + q("c.aiff"));
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("2 of 2 files processed, 0 failed")) << r.out;
    EXPECT_TRUE(exists(path("out/b.wav")) && exists(path("out/c.wav")));
}

// Each file of a batch runs as it would alone: files of different lengths
// and channel counts, ramped over their own lengths, two at a time in small
// blocks, give exactly what a single-file run gives each of them. (Jobs that
// shared a unit would set each other's level between set and read.)
TEST_F(HostCli, BatchFilesComeOutAsSingleRunsMakeThem) {
    const struct File {
        const char* name;
        int channels;
        // The lengths differ widely, so jobs end at different moments, and a ramp timed by another
        // file's length would give wrong levels.
        size_t frames;
    } files[] = {{"long.wav", 2, 200000}, {"mono.wav", 1, 150011}, {"short.wav", 2, 100000}, {"odd.wav", 3, 125001}};
    std::string names;
    for (const File& f : files) {
        writeFile(f.name, SF_FORMAT_WAV | SF_FORMAT_FLOAT, f.channels,
                  mixed(f.frames * static_cast<size_t>(f.channels)));
        names += " " + q(f.name);
    }
    // With blocks of 4 frames the level is set very often, 50000 blocks for long.wav alone, which
    // gives two jobs sharing state many chances to disturb each other.
    const std::string options = " --ramp Level=0:1 --block 4";
    ASSERT_EQ(0, mkdir(path("batch").c_str(), 0755));
    HostRun r = host("process " + kPlugin + " --jobs 2 --outdir " + q("batch") + options + names);
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("4 of 4 files processed, 0 failed")) << r.out;
    for (const File& f : files) {
        SCOPED_TRACE(f.name);
        // The same options as in the batch, without --jobs and --outdir, so the only difference
        // left is how the file was run.
        r = host("process " + kPlugin + " " + q(f.name) + " " + q(std::string("single-") + f.name) + options);
        ASSERT_EQ(0, r.status) << r.err;
        SF_INFO batchInfo, singleInfo;
        const std::vector<float> batch = readFile(std::string("batch/") + f.name, &batchInfo);
        const std::vector<float> single = readFile(std::string("single-") + f.name, &singleInfo);
        EXPECT_EQ(f.channels, batchInfo.channels);
        ASSERT_EQ(f.frames * static_cast<size_t>(f.channels), single.size());
        ASSERT_EQ(single.size(), batch.size());
        size_t differing = 0;
        // Compares bit patterns rather than values, so 0 and -0 count as different and equal NaNs
        // as the same. Counting them shows the extent of a failure instead of only its first
        // sample.
        for (size_t i = 0; i < single.size(); ++i) differing += memcmp(&single[i], &batch[i], sizeof(float)) != 0;
        EXPECT_EQ(0u, differing) << "samples of the batch's output that differ from the single run's";
    }
}

// The same rule without a race: the fixture's unit writes its own count of
// frames read, so a file through a unit of its own holds 0, 1, 2, ... in
// every channel, and one through a unit that read anything before (another
// file's, one after another or at once) does not. One job at a time and
// three at once.
TEST_F(HostCli, BatchRunsEachFileThroughAUnitOfItsOwn) {
    const std::string counting = quote(ZEKT_COUNTING_PLUGIN_PATH);
    const struct File {
        const char* name;
        int channels;
        size_t frames;
    } files[] = {{"a.wav", 2, 5000}, {"b.wav", 1, 7001}, {"c.wav", 3, 3000}, {"d.wav", 1, 4500}, {"e.wav", 2, 6000}};
    std::string names;
    for (const File& f : files) {
        writeFile(f.name, SF_FORMAT_WAV | SF_FORMAT_FLOAT, f.channels,
                  mixed(f.frames * static_cast<size_t>(f.channels)));
        names += " " + q(f.name);
    }
    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        const std::string out = std::string("out") + jobs;
        ASSERT_EQ(0, mkdir(path(out).c_str(), 0755));
        // With --block 64 a file needs many calls, 110 for the 7001 frames of b.wav. The unit's
        // count must therefore carry over from block to block within a file, yet start from 0 for
        // the next file.
        HostRun r = host("process " + counting + " --jobs " + jobs + " --block 64 --outdir " + q(out) + names);
        ASSERT_EQ(0, r.status) << r.err;
        EXPECT_NE(std::string::npos, r.out.find("5 of 5 files processed, 0 failed")) << r.out;
        for (const File& f : files) {
            SF_INFO info;
            const std::vector<float> got = readFile(out + "/" + f.name, &info);
            ASSERT_EQ(f.frames * static_cast<size_t>(f.channels), got.size()) << f.name;
            // Samples are interleaved, so i divided by the channel count is the frame: in the
            // three-channel c.wav, samples 0 to 2 hold 0 and samples 3 to 5 hold 1. Floats hold
            // whole numbers of this size exactly, so equality is a fair test.
            for (size_t i = 0; i < got.size(); ++i)
                ASSERT_EQ(static_cast<float>(i / static_cast<size_t>(f.channels)), got[i])
                    << f.name << " frame " << i / static_cast<size_t>(f.channels)
                    << ": its unit had read other frames before";
        }
    }
}

TEST_F(HostCli, ProgressBarOnlyOnATerminal) {
    // The input trickles in for over a second, so the work takes more than a moment.
    writeFile("in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, mixed(48000), 48000);
    // tail counts bytes from 1, so +4097 continues right after the 4096 bytes that head sent, and
    // the pipe delivers the whole file with a pause in the middle. The report goes to a file,
    // which leaves only the progress bar for the terminal.
    const std::string slow = "{ head -c 4096 in.wav; sleep 1; tail -c +4097 in.wav; } | " + kHost + " process " +
                             kPlugin + " - out.wav >report.txt";
    HostRun r = script(slow);
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err) << "no progress bar when standard error is not a terminal";
    // Skipping ends the test here, after the check without a terminal has already been made.
    if (!onPath("script")) GTEST_SKIP() << "script(1) is not installed: no pseudo-terminal to test with";
    // The script's first argument is added to the host's command line; shell arguments may follow
    // a redirection. $1 is unquoted, so when none is given it adds nothing, not even an empty
    // argument.
    spit(path("slow.sh"), "cd " + quote(dir) + "\n" + slow + " $1\n");
    // script(1) runs the command on a pseudo-terminal and passes on its output, so the bar arrives
    // in r.out. -e hands back the command's exit status, without which the check below would not
    // see a failure.
    r = script("script -qec 'bash slow.sh' /dev/null");
    ASSERT_EQ(0, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("frames")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("x real time")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("%")) << r.out;
    r = script("script -qec 'bash slow.sh --quiet' /dev/null");
    ASSERT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ(std::string::npos, r.out.find("real time")) << "--quiet shows no bar:\n" << r.out;
}

TEST_F(HostCli, BadInputGetsOneClearLineAndANonZeroExit) {
    writeFile("in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, std::vector<float>(600, 0.25f));
    writeFile("pcm.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, std::vector<float>(1000, 0.25f));
    writeFile("empty.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, {});
    spit(path("notes.txt"), "not audio\n");
    spit(path("zero.wav"), "");
    const std::string pcm = slurp(path("pcm.wav"));
    // 20 bytes end inside the WAV header, so the file cannot even be opened as audio.
    spit(path("header_cut.wav"), pcm.substr(0, 20));
    // Here the header survives and still announces 1000 samples, but a third of the file is gone.
    // This has to be reported as truncation, not processed as a shorter file.
    spit(path("data_cut.wav"), pcm.substr(0, pcm.size() * 2 / 3));
    // A WAV header that announces no channels.
    std::string noChannels = pcm.substr(0, 44);
    // Bytes 22 and 23 of a canonical WAV header hold the channel count.
    noChannels[22] = noChannels[23] = 0;
    spit(path("no_channels.wav"), noChannels + std::string(64, '\0'));
    ASSERT_EQ(0, mkdir(path("sub").c_str(), 0755));
    // Has the same base name as in.wav, so in a batch with --outdir sub both inputs map to
    // sub/in.wav; on its own it would be written over itself.
    writeFile("sub/in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, std::vector<float>(64, 0.25f));
    // Existing content in OUT, so the loop can see whether a failing command touched it.
    spit(path("out.wav"), "precious");

    const std::string process = "process " + kPlugin + " ";
    const std::string in = q("in.wav"), out = q("out.wav");
    const std::string run = process + in + " " + out;
    const std::string poolless = quote(ZEKT_POOLLESS_PLUGIN_PATH);
    // Status 2 stands for a command line that is refused and 1 for work that failed on the way. A
    // message ending in \\n also fixes the end of the line, so nothing may follow it. The case
    // with --outdir new has to be refused before the folder is made, as the listing at the end of
    // the test has no such name.
    const struct {
        std::string args;
        int status;
        std::string message;
    } cases[] = {
        {"", 2, "no command given"},
        {"frobnicate", 2, "unknown command 'frobnicate' (try 'zekt-host help')"},
        {"proces", 2, "unknown command 'proces' (did you mean 'process'?)"},
        {"info", 2, "usage"},
        {"info " + q("missing.so"), 1, "cannot load plug-in"},
        {"info " + q("notes.txt"), 1, "cannot load plug-in " + path("notes.txt") + ": it is not a shared library"},
        {"process " + in + " " + kPlugin + " " + out, 1, "in.wav: it is not a shared library (no ELF header)"},
        {"info " + kSystemLibm, 1, "has no export ZEKTGetDSPDescriptionEx"},
        {"process " + kSystemLibm + " " + in + " " + out, 1, "has no export ZEKTGetDSPDescriptionEx"},
        {"process " + poolless + " " + in + " " + out, 1, "lacks the memory pool export _ZN4ZEKT7MemPoolC1Ev"},
        {"curve " + poolless, 1, "lacks the memory pool export"},
        {process + q("missing.wav") + " " + out, 1, "missing.wav: No such file or directory\n"},
        {process + q("sub") + " " + out, 1, "cannot read " + path("sub") + ": it is a folder\n"},
        {process + q("zero.wav") + " " + out, 1, "zero.wav: it is empty\n"},
        {process + q("notes.txt") + " " + out, 1, "cannot read"},
        {process + q("header_cut.wav") + " " + out, 1, "cannot read"},
        {process + q("data_cut.wav") + " " + out, 1, "is truncated"},
        {process + q("no_channels.wav") + " " + out, 1, "cannot read"},
        {process + q("empty.wav") + " " + out, 1, "holds no audio frames"},
        {process + in + " " + q("out.xyz"), 2, "cannot tell the output format"},
        {process + in + " -", 2, "needs --type"},
        {process + in + " " + q("sub"), 2, "cannot write " + path("sub") + ": it is a folder (--outdir"},
        {process + in + " " + q("sub") + "/", 2, "sub/: it is a folder"},
        {run + " --type mp3", 2, "--type wants"},
        {run + " --encoding pcm8", 2, "--encoding wants"},
        {process + in + " " + q("out.flac") + " --encoding float", 2, "cannot hold float"},
        {run + " --param Drive=0.5", 2, "unknown parameter 'Drive'"},
        {run + " --param Level=1.5", 2, "out of range"},
        {run + " --param Level=abc", 2, "NAME=VALUE"},
        {run + " --ramp Level=0:2", 2, "out of range"},
        {run + " --ramp Level=0.5", 2, "NAME=A:B"},
        {run + " --param Level=0.2 --ramp Level=0:1", 2, "set more than once"},
        {run + " --mix 100.0001", 2, "mix 100.0001 % is out of range: 0 to 100 %"},
        {run + " --drive=-24.000001", 2, "drive -24.000001 dB is out of range: -24 to 24 dB"},
        {run + " --bias 0.6", 2, "bias 0.6 is out of range: -0.5 to 0.5"},
        {run + " --bias half", 2, "--bias wants a number, not 'half'"},
        {run + " --low-cut 10", 2, "low-cut 10 Hz is out of range: 20 to 2000 Hz, or off"},
        {run + " --high-cut 20k", 2, "--high-cut wants a frequency in Hz or off, not '20k'"},
        {run + " --dc-block=maybe", 2, "--dc-block wants nothing, on, off or auto, not 'maybe'"},
        {run + " --dither rpdf", 2, "--dither wants tpdf or none, not 'rpdf'"},
        {run + " --preset warmer", 2, "unknown preset 'warmer' (the presets: gentle, warm, crunch, fuzz)"},
        {run + " --block 0", 2, "--block"},
        {run + " --block", 2, "--block needs a value"},
        {run + " --path fast", 2, "--path wants"},
        {run + " --pool-size 0", 2, "--pool-size wants"},
        {run + " --pool-size lots", 2, "--pool-size wants"},
        {run + " --pool-size 256", 1, "too small"},
        {run + " --pool-size 4096", 1, "no room"},
        {run + " --jobs 2", 2, "--jobs needs --outdir"},
        {run + " --frobnicate", 2, "unknown option '--frobnicate' (try 'zekt-host process --help')"},
        {run + " --oversampling 2", 2, "unknown option '--oversampling' (did you mean '--oversample'?)"},
        {process + in + " " + q("no/such/dir/out.wav"), 1, "cannot write"},
        {process + "--outdir " + q("notes.txt/sub") + " " + in, 1, "cannot create the output folder"},
        {process + "--outdir " + q("notes.txt") + " " + in, 1, "is not a folder"},
        {process + "--outdir " + q("sub") + " " + q("sub/in.wav"), 2, "would replace the input"},
        {process + "--outdir " + q("sub") + " " + in + " " + q("sub/in.wav"), 2, "would both be written"},
        {process + "--outdir " + q("sub") + " -", 2, "not standard input"},
        {process + "--outdir " + q("new") + " " + in + " " + q("sub"), 2, "sub is a folder: a batch takes files ("},
        {"curve " + kPlugin + " --levels 0,2", 2, "out of range"},
        {"curve " + kPlugin + " --levels 0,,1", 2, "--levels wants"},
        {"curve " + kPlugin + " --path fast", 2, "--path wants"},
        {"curve " + q("missing.so"), 1, "cannot load plug-in"},
        {"curve " + kPlugin + " --plot -", 2, "--plot wants a file: standard output carries the CSV"},
        {"analyze " + kPlugin + " --levels 0.5 --plot -", 2, "--plot wants a folder, not standard output"},
    };
    for (const auto& c : cases) {
        HostRun r = host(c.args);
        EXPECT_EQ(c.status, r.status) << c.args << "\n" << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.message)) << c.args << "\ngot: " << r.err;
        // One line exactly: a usage text or a second message after the first would fail here.
        EXPECT_EQ(1u, lines(r.err)) << c.args << "\ngot: " << r.err;
        // Checked after each case, so the message names the command that did the damage and not
        // just the table as a whole.
        EXPECT_EQ("precious", slurp(path("out.wav"))) << "OUT was replaced by " << c.args;
        EXPECT_FALSE(exists(path("out.flac")));
    }
    // No temporary files are left behind.
    EXPECT_EQ(
        "data_cut.wav\nempty.wav\nheader_cut.wav\nin.wav\nno_channels.wav\nnotes.txt\nout.wav\npcm.wav\n"
        "sub\nzero.wav\n",
        listing());
}

TEST_F(HostCli, AStreamThatEndsEarlyLeavesAnExistingOutputAlone) {
    // The input's header announces more than the pipe delivers; the host
    // finds out only after it has written most of OUT's temporary file.
    writeFile("in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, mixed(20000));
    spit(path("out.wav"), "precious");
    // 20000 mono float frames are 80000 bytes plus the header, so 50000 bytes bring a little over
    // 60 % of them. The host is the last stage of the pipe, so the status is its own.
    HostRun r = script("head -c 50000 in.wav | " + kHost + " process " + kPlugin + " - out.wav");
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find("standard input is truncated: it announces 20000 frames")) << r.err;
    EXPECT_EQ(1u, lines(r.err)) << r.err;
    EXPECT_EQ("precious", slurp(path("out.wav")));
    // Nothing but the two files of the test may remain, which shows that the partly written
    // temporary was removed.
    EXPECT_EQ("in.wav\nout.wav\n", listing());
}

// More jobs than the pool holds at once: the others wait for room, and only
// a pool too small for a single job fails, naming each file.
TEST_F(HostCli, BatchJobsWaitForRoomInASharedPool) {
    const std::vector<float> in = mixed(3000);
    std::string files;
    for (int i = 0; i < 12; ++i) {
        const std::string name = "f" + std::to_string(i) + ".wav";
        writeFile(name, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, in);
        files += " " + q(name);
    }
    ASSERT_EQ(0, mkdir(path("out").c_str(), 0755));
    // 24 KiB: the units and block buffers of two jobs.
    HostRun r = host("process " + kPlugin + " --jobs 12 --pool-size 24K --path scalar --outdir " + q("out") + files);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("12 of 12 files processed, 0 failed")) << r.out;
    // Jobs that waited for room must produce the same samples as those that started at once, so
    // all twelve outputs are compared with the curve.
    for (int i = 0; i < 12; ++i) expectCurve(in, "out/f" + std::to_string(i) + ".wav", 0.5f);

    // In 4 KiB not even one job fits, so there is no release worth waiting for: the run has to end
    // with an error for both files rather than hang.
    r = host("process " + kPlugin + " --jobs 3 --pool-size 4K --outdir " + q("out") + " " + q("f0.wav") + " " +
             q("f1.wav"));
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(2u, lines(r.err)) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(path("f0.wav") + ": the memory pool")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(path("f1.wav") + ": the memory pool")) << r.err;
}

// The figures of --stats: the pool's size, and what was in use at the end
// and at the peak, with the allocations made.
struct PoolFigures {
    // -1 means that a figure was not found. It cannot pass as a real value: the checks for 0 in
    // use, for a positive peak and for the block size all fail on it.
    long long bytes = -1, blocks = -1, blockSize = -1;
    long long inUse = -1, inUseBlocks = -1, peak = -1, peakBlocks = -1, allocations = -1;
};

PoolFigures poolFigures(const std::string& out) {
    PoolFigures f;
    // Finds the first pool line, which has to be the one with the sizes. If the line with the use
    // came first, the pattern below would not match and the figures would stay at -1.
    const size_t size = out.find("pool:    ");
    const size_t use = out.find("pool:    in use ");
    if (size == std::string::npos || use == std::string::npos) return f;
    // A space in a sscanf pattern matches any run of white space, so one is enough for the column
    // padding. Parsing stops at the first mismatch and leaves the remaining fields as they were.
    sscanf(out.c_str() + size, "pool: %lld bytes in %lld blocks of %lld bytes", &f.bytes, &f.blocks, &f.blockSize);
    sscanf(out.c_str() + use, "pool: in use %lld bytes (%lld blocks), peak %lld bytes (%lld blocks), %lld allocations",
           &f.inUse, &f.inUseBlocks, &f.peak, &f.peakBlocks, &f.allocations);
    return f;
}

// The pool lies over the host's memory: its blocks fit in --pool-size, the
// peak fits in the blocks, and everything taken is given back by the end.
// A batch takes at least one allocation, its unit, per file it processed.
TEST_F(HostCli, StatsShowThePoolOverTheHostsMemory) {
    writeFile("in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, mixed(2000));
    writeFile("other.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, mixed(3001));
    ASSERT_EQ(0, mkdir(path("out").c_str(), 0755));
    const struct Case {
        std::string args;
        // blockSize is the pool's own unit of allocation and has nothing to do with --block: the
        // second case asks for --block 64 and still expects 256. poolSize is 1 << 20 where no
        // --pool-size is given, and 64 << 10 = 65536 for 64K.
        long long poolSize, blockSize, files;
    } cases[] = {
        {q("in.wav") + " " + q("out.wav"), 1 << 20, 256, 1},
        {q("in.wav") + " " + q("out.wav") + " --pool-size 64K --block 64", 64 << 10, 256, 1},
        {"--jobs 2 --outdir " + q("out") + " " + q("in.wav") + " " + q("other.wav"), 1 << 20, 256, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const HostRun r = host("process " + kPlugin + " " + c.args + " --stats");
        ASSERT_EQ(0, r.status) << r.err;
        const PoolFigures f = poolFigures(r.out);
        EXPECT_EQ(c.blockSize, f.blockSize) << r.out;
        EXPECT_EQ(f.blocks * f.blockSize, f.bytes) << r.out;
        EXPECT_GT(f.blocks, 0) << r.out;
        // An upper bound, not equality: the pool may offer fewer bytes in whole blocks than the
        // memory it was given.
        EXPECT_LE(f.bytes, c.poolSize) << r.out;
        EXPECT_EQ(0, f.inUse) << r.out;
        EXPECT_EQ(0, f.inUseBlocks) << r.out;
        EXPECT_GT(f.peak, 0) << r.out;
        // Bytes in use cannot exceed the blocks that hold them, but may be fewer, since a block
        // can be partly filled.
        EXPECT_LE(f.peak, f.peakBlocks * f.blockSize) << r.out;
        EXPECT_LE(f.peakBlocks, f.blocks) << r.out;
        // A lower bound only, because buffers are taken from the pool besides the one unit per
        // file.
        EXPECT_GE(f.allocations, c.files) << r.out;
    }
}

}  // namespace
