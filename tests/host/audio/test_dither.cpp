// zekt-host's dither of integer outputs as a user meets it, against the
// plain figures of TPDF dither and against libsndfile's own writer.
#include <math.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch.h"
#include "support/shell.h"
#include "support/sound.h"

namespace {

using shelltest::HostRun;
using shelltest::quote;

class Dither : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(scratch.ok()); }

    std::string path(const std::string& name) const { return dir + "/" + name; }
    HostRun host(const std::string& args) { return shelltest::runScript(dir, quote(ZEKT_HOST_PATH) + " " + args); }
    void writeFloat(const std::string& name, int channels, const std::vector<float>& samples) {
        ASSERT_EQ(
            "", soundtest::writeSamples(path(name), SF_FORMAT_WAV | SF_FORMAT_FLOAT, channels, 48000, samples, false));
    }
    std::vector<float> read(const std::string& name) {
        SF_INFO info;
        std::string error;
        std::vector<float> s = soundtest::readSamples(path(name), &info, &error);
        EXPECT_EQ("", error);
        return s;
    }

    scratch::ScratchDir scratch;
    const std::string& dir = scratch.path();
};

const double kPi = 3.14159265358979323846;

double db(double v) { return 20.0 * log10(v); }

// A sine's amplitude at `frequency` (a whole number of periods in x).
double toneAmplitude(const std::vector<double>& x, double frequency) {
    double re = 0, im = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        re += x[i] * cos(2 * kPi * frequency * static_cast<double>(i) / 48000.0);
        im += x[i] * sin(2 * kPi * frequency * static_cast<double>(i) / 48000.0);
    }
    return 2.0 * sqrt(re * re + im * im) / static_cast<double>(x.size());
}

// Level 0 passes every sample unchanged, so what an integer output holds is
// the input, rounded with or without dither. TPDF dither of one step either
// way gives an error of mean 0 and a quarter step squared of power whatever
// the signal (16 bits: -96.3 dBFS RMS), white; a sine of a third of a step
// (-100 dBFS at 16 bits) comes through as a tone in it. Without dither the
// output holds what libsndfile's writer makes of the input (today's bits:
// WAV's truncates towards minus infinity), and with it the same noise comes
// back in every run.
TEST_F(Dither, DitherIsWhiteTpdfOfOneStepAndNoneRoundsAsBefore) {
    const size_t frames = 48000;
    std::vector<float> in(frames);
    const double amplitude = pow(10.0, -100.0 / 20.0), frequency = 1001.0;
    for (size_t i = 0; i < frames; ++i)
        in[i] = static_cast<float>(amplitude * sin(2 * kPi * frequency * static_cast<double>(i) / 48000.0));
    writeFloat("in.wav", 1, in);
    const std::string run = "process " + quote(ZEKT_PLUGIN_PATH) + " in.wav ";
    const struct {
        const char* encoding;
        int bits;
    } cases[] = {{"pcm16", 16}, {"pcm24", 24}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding);
        const std::string args = std::string(" --param Level=0 --path scalar --encoding ") + c.encoding;
        HostRun r = host(run + "d.wav" + args);
        ASSERT_EQ(0, r.status) << r.err;
        EXPECT_NE(std::string::npos, r.out.find("dither:  tpdf at " + std::to_string(c.bits) + " bits")) << r.out;
        const std::vector<float> out = read("d.wav");
        ASSERT_EQ(frames, out.size());
        const double step = ldexp(1.0, 1 - c.bits);
        std::vector<double> error(frames);
        double mean = 0, power = 0;
        for (size_t i = 0; i < frames; ++i) {
            error[i] = static_cast<double>(out[i]) - static_cast<double>(in[i]);
            ASSERT_LE(fabs(error[i]), 1.5 * step) << i;
            mean += error[i];
            power += error[i] * error[i];
        }
        mean /= frames;
        power /= frames;
        EXPECT_NEAR(0.0, mean / step, 0.01);
        EXPECT_NEAR(db(step / 2), 10 * log10(power), 0.2) << "a quarter step squared";
        for (size_t lag = 1; lag <= 8; ++lag) {
            double sum = 0;
            for (size_t i = lag; i < frames; ++i) sum += error[i] * error[i - lag];
            EXPECT_NEAR(0.0, sum / frames / power, 0.03) << "lag " << lag << ": not white";
        }
        std::vector<double> held(out.begin(), out.end());
        EXPECT_NEAR(1.0, toneAmplitude(held, frequency) / amplitude, 0.05) << "the tone survives";

        // The same bits in every run.
        ASSERT_EQ(0, host(run + "again.wav" + args + " --quiet").status);
        EXPECT_EQ(shelltest::slurp(path("d.wav")), shelltest::slurp(path("again.wav")));

        // None: what libsndfile's clipping writer makes of the input.
        r = host(run + "n.wav" + args + " --dither none");
        ASSERT_EQ(0, r.status) << r.err;
        EXPECT_NE(std::string::npos, r.out.find("dither:  none (--dither none)")) << r.out;
        const int format = SF_FORMAT_WAV | (c.bits == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24);
        ASSERT_EQ("", soundtest::writeSamples(path("plain.wav"), format, 1, 48000, in, true));
        EXPECT_EQ(read("plain.wav"), read("n.wav"));
    }
    // A float output is not rounded and says nothing of dither.
    HostRun r = host(run + "f.wav --param Level=0 --path scalar");
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(std::string::npos, r.out.find("dither")) << r.out;
    EXPECT_EQ(in, read("f.wav"));
}

// What the encoding holds exactly loses nothing to rounding and gets no
// noise: digital silence stays silent, and a 16-bit file passed through
// unchanged keeps its bits; a sample between two steps beside it is dithered.
TEST_F(Dither, SamplesTheEncodingHoldsAreWrittenAsTheyAre) {
    std::vector<float> in(4800, 0.0f);
    for (size_t i = 2400; i < in.size(); ++i) in[i] = static_cast<float>(static_cast<int>(i % 200) - 100) / 32768.0f;
    in[4000] += 0.5f / 32768.0f;
    writeFloat("in.wav", 1, in);
    const HostRun r = host("process " + quote(ZEKT_PLUGIN_PATH) +
                           " in.wav out.wav --param Level=0 --path scalar --encoding pcm16 --quiet");
    ASSERT_EQ(0, r.status) << r.err;
    const std::vector<float> out = read("out.wav");
    ASSERT_EQ(in.size(), out.size());
    for (size_t i = 0; i < in.size(); ++i) {
        if (i == 4000) continue;
        ASSERT_EQ(in[i], out[i]) << i;
    }
    EXPECT_NEAR(in[4000], out[4000], 1.5f / 32768.0f);
}

}  // namespace
