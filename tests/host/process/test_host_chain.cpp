// zekt-host process with the chain around the unit, as a user runs it:
// drive, output gain and mix against a plain computation of the curve,
// oversampling that keeps output frame i on input frame i, and a ramp that
// the level follows without steps.
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <glob.h>
#include <sys/wait.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/curve.h"
#include "support/shell.h"
#include "support/scratch.h"
#include "support/sound.h"
#include "support/step.h"

namespace {

using shelltest::quote;

class HostChain : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(scratch.ok()); }

    std::string path(const std::string& name) const { return dir + "/" + name; }

    // Runs process on in.wav (mono, at `rate`) into out.wav with `args`; the
    // output's samples.
    std::vector<float> process(const std::vector<float>& in, const std::string& args, int rate = 48000) {
        EXPECT_EQ("", soundtest::writeSamples(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, rate, in, false));
        const std::string command = quote(ZEKT_HOST_PATH) + " process " + quote(ZEKT_PLUGIN_PATH) + " " +
                                    quote(path("in.wav")) + " " + quote(path("out.wav")) + " --path scalar " + args +
                                    " > /dev/null";
        const int status = system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << args;
        SF_INFO info;
        std::string error;
        return soundtest::readSamples(path("out.wav"), &info, &error);
    }

    const scratch::ScratchDir scratch;
    const std::string dir = scratch.path();
};

std::vector<float> testSignal(size_t n) {
    std::vector<float> s(n);
    for (size_t i = 0; i < n; ++i) s[i] = 0.9f * static_cast<float>(sin(static_cast<double>(i) * 0.031));
    return s;
}

TEST_F(HostChain, DriveOutputAndMixFollowThePlainComputation) {
    const std::vector<float> in = testSignal(3000);
    const struct {
        const char* args;
        double drive, output, wet;
    } cases[] = {
        {"--drive 6", 6, 0, 1},   {"--output -9.5", 0, -9.5, 1},
        {"--mix 25", 0, 0, 0.25}, {"--drive -3 --output 4 --mix 70", -3, 4, 0.7},
        {"--mix 0", 0, 0, 0},
    };
    for (const auto& c : cases) {
        const std::vector<float> out = process(in, std::string("--param Level=0.6 ") + c.args);
        ASSERT_EQ(in.size(), out.size()) << c.args;
        const double drive = pow(10.0, c.drive / 20), output = pow(10.0, c.output / 20);
        for (size_t i = 0; i < in.size(); ++i) {
            const double x = in[i], wet = c.wet;
            const float driven = static_cast<float>(x * drive);
            const double unitOut = curveref::scalarReference(driven, 0.6f);
            const double want = wet * output * unitOut + (1 - wet) * x;
            ASSERT_NEAR(want, out[i], 1e-5 * (fabs(want) + 1e-3)) << c.args << " at " << i;
        }
    }
}

TEST_F(HostChain, OversamplingKeepsEveryFrameInPlace) {
    // Level 0 is the identity, so what comes out is the input through the
    // filters: a click stays at its frame, and nothing is added or lost.
    std::vector<float> in(4000, 0.0f);
    in[1234] = 0.5f;
    for (const char* filter : {"linear", "minimum"})
        for (const char* factor : {"2", "4", "8"}) {
            const std::string args = std::string("--param Level=0 --oversample ") + factor + " --filter " + filter;
            const std::vector<float> out = process(in, args);
            ASSERT_EQ(in.size(), out.size()) << args;
            size_t peak = 0;
            for (size_t i = 1; i < out.size(); ++i)
                if (fabsf(out[i]) > fabsf(out[peak])) peak = i;
            EXPECT_EQ(1234u, peak) << args;
            EXPECT_NEAR(0.5f, out[peak], 0.25f) << args;
        }
    // A band-limited signal comes back as it went in, frame for frame.
    const std::vector<float> tone = testSignal(4000);
    const std::vector<float> out = process(tone, "--param Level=0 --oversample 4");
    ASSERT_EQ(tone.size(), out.size());
    for (size_t i = 200; i < tone.size() - 200; ++i) ASSERT_NEAR(tone[i], out[i], 1e-4) << i;
}

// A ramp of the level over a quiet, slow sine, fed in blocks of 512 frames: the
// level follows it every 16 frames, so the output makes no step larger than
// the same ramp followed frame by frame makes (blocks held at one level
// would step the gain by several dB near the top of the ramp).
TEST_F(HostChain, ARampOverASineMakesNoStepOfItsOwn) {
    const size_t n = 48000;
    const std::vector<float> in = steptest::slowSine(n, 1, 5.0, 0.05);
    for (const char* ramp : {"0:0.99", "0.99:0.2"}) {
        SCOPED_TRACE(ramp);
        const std::vector<float> out = process(in, std::string("--block 512 --ramp Level=") + ramp);
        ASSERT_EQ(n, out.size());
        const float from = static_cast<float>(atof(ramp)), to = static_cast<float>(atof(strchr(ramp, ':') + 1));
        std::vector<float> ideal(n);
        for (size_t i = 0; i < n; ++i)
            ideal[i] = curveref::scalarReference(in[i], from + (to - from) * static_cast<float>(i) / (n - 1));
        const double got = steptest::largestStep(out, 0, n), want = steptest::largestStep(ideal, 0, n);
        printf("[ figures  ] ramp %s: largest step %.5f, followed frame by frame %.5f\n", ramp, got, want);
        EXPECT_LE(got, 1.05 * want);
    }
}

// Real recordings (the speech, noise and bells of Debian's alsa-utils and
// sound-theme-freedesktop): --makeup match gives each output the RMS of its
// input within 0.5 dB, with the chain around the unit in several settings;
// the make-up gain set on the reference sine misses by several dB on some.
std::vector<std::string> recordings() {
    std::vector<std::string> files;
    for (const char* pattern : {"/usr/share/sounds/alsa/*.wav", "/usr/share/sounds/freedesktop/stereo/*.oga"}) {
        glob_t g;
        if (glob(pattern, 0, nullptr, &g) == 0)
            for (size_t i = 0; i < g.gl_pathc; ++i) files.push_back(g.gl_pathv[i]);
        globfree(&g);
    }
    return files;
}

double rmsDb(const std::vector<float>& x) {
    double sum = 0;
    for (float v : x) sum += static_cast<double>(v) * static_cast<double>(v);
    return 10.0 * log10(sum / static_cast<double>(x.size()));
}

TEST_F(HostChain, MakeupMatchKeepsTheLoudnessOfRealRecordings) {
    const std::vector<std::string> files = recordings();
    if (files.size() < 10)
        GTEST_SKIP() << "alsa-utils' and sound-theme-freedesktop's sounds are missing (scripts/setup.sh)";
    const char* settings[] = {"--param Level=0.9 --makeup match", "--param Level=0.5 --drive 6 --makeup match --mix 70",
                              "--param Level=0.99 --makeup match --oversample 2 --filter minimum"};
    double worstMatch = 0, worstSine = 0;
    for (const std::string& file : files) {
        SF_INFO info;
        std::string error;
        const std::vector<float> in = soundtest::readSamples(file, &info, &error);
        ASSERT_EQ("", error) << file;
        for (const char* args : settings) {
            SCOPED_TRACE(file + " " + args);
            const std::string command = quote(ZEKT_HOST_PATH) + " process " + quote(ZEKT_PLUGIN_PATH) + " " +
                                        quote(file) + " " + quote(path("out.wav")) + " --force " + args +
                                        " > /dev/null";
            const int status = system(command.c_str());
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
            SF_INFO outInfo;
            const std::vector<float> out = soundtest::readSamples(path("out.wav"), &outInfo, &error);
            ASSERT_EQ(in.size(), out.size());
            const double miss = rmsDb(out) - rmsDb(in);
            EXPECT_LT(fabs(miss), 0.5);
            worstMatch = std::max(worstMatch, fabs(miss));
        }
        std::string sine = quote(ZEKT_HOST_PATH) + " process " + quote(ZEKT_PLUGIN_PATH) + " " + quote(file) + " " +
                           quote(path("sine.wav")) + " --force --param Level=0.9 --makeup > /dev/null";
        ASSERT_EQ(0, system(sine.c_str()));
        SF_INFO outInfo;
        worstSine =
            std::max(worstSine, fabs(rmsDb(soundtest::readSamples(path("sine.wav"), &outInfo, &error)) - rmsDb(in)));
    }
    printf(
        "[ figures  ] %zu recordings: --makeup match within %.3f dB of the input's RMS, --makeup (the sine's) "
        "within %.1f dB\n",
        files.size(), worstMatch, worstSine);
    EXPECT_GT(worstSine, 2.0) << "the sine's make-up misses on real material";
}

// Standard input cannot be read twice.
TEST_F(HostChain, MakeupMatchNeedsAFile) {
    const std::string command = "echo | " + quote(ZEKT_HOST_PATH) + " process " + quote(ZEKT_PLUGIN_PATH) + " - " +
                                quote(path("out.wav")) + " --makeup match 2> " + quote(path("err.txt"));
    const int status = system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
    FILE* f = fopen(path("err.txt").c_str(), "r");
    ASSERT_NE(nullptr, f);
    char line[512] = {};
    EXPECT_NE(nullptr, fgets(line, sizeof line, f));
    fclose(f);
    EXPECT_NE(nullptr, strstr(line, "--makeup match reads IN twice")) << line;
}

// The bias and the tone options as process takes them: the bias is the
// curve about it, sample by sample (without the DC blocker); the low-cut is
// designed at the file's rate, -3 dB at its corner for a 44.1 kHz file; and
// the report names them.
TEST_F(HostChain, TheBiasAndTheToneFiltersReachTheChainAtTheFilesRate) {
    const std::vector<float> in = testSignal(3000);
    const std::vector<float> biased = process(in, "--param Level=0.6 --bias -0.25 --dc-block off");
    ASSERT_EQ(in.size(), biased.size());
    const float offset = curveref::scalarReference(-0.25f, 0.6f);
    for (size_t i = 0; i < in.size(); ++i) {
        volatile float x = in[i] - 0.25f;
        volatile float want = curveref::scalarReference(x, 0.6f) - offset;
        ASSERT_EQ(want, biased[i]) << i;
    }
    const int rate = 44100;
    std::vector<float> tone(2 * rate);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<float>(0.25 * sin(2 * M_PI * 1000.0 * static_cast<double>(i) / rate));
    const std::vector<float> cut = process(tone, "--param Level=0 --low-cut 1000", rate);
    ASSERT_EQ(tone.size(), cut.size());
    double re = 0, im = 0;
    for (size_t i = rate; i < tone.size(); ++i) {
        re += static_cast<double>(cut[i]) * cos(2 * M_PI * 1000.0 * static_cast<double>(i) / rate);
        im += static_cast<double>(cut[i]) * sin(2 * M_PI * 1000.0 * static_cast<double>(i) / rate);
    }
    EXPECT_NEAR(-3.01, 20 * log10(2 * sqrt(re * re + im * im) / rate / 0.25), 0.02);
    const shelltest::HostRun r =
        shelltest::runScript(dir, quote(ZEKT_HOST_PATH) + " process " + quote(ZEKT_PLUGIN_PATH) +
                                      " in.wav out.wav --force --bias 0.2 --low-cut 120 --high-cut 8000");
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.out.find(", bias +0.2, DC blocker, low-cut 120 Hz, high-cut 8000 Hz\n")) << r.out;
}

}  // namespace
