// The x86-64 LV2 bundle in lv2file and ecasound, found through LV2_PATH, each
// against zekt-host process on the same audio and settings. Both pass floats
// through untouched, so the outputs are the same bit for bit. ecasound gives
// the control ports that its -elv2 option leaves unnamed 0, not their
// defaults: with the level alone, mix is 0 % and the output is the dry input.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/hosts.h"

namespace {

using hosttest::quote;

shelltest::HostRun lv2Host(const hosttest::ScratchDir& dir, const char* program, const std::string& args) {
    return shelltest::runScript(dir.path(), "env HOME=" + quote(dir.path()) + " LV2_PATH=" + quote(ZEKT_LV2_DIR) + " " +
                                                quote(program) + " " + args);
}

struct HostCase {
    const char* name;
    int channels;
    const char* args;      // the host's, between IN and OUT's options and the plug-in
    const char* hostArgs;  // the same settings for zekt-host process
    bool dry;              // the output is the input
};

void runCases(const char* program, const HostCase* cases, size_t count,
              std::string (*command)(const std::string& in, const std::string& out, const HostCase& c)) {
    hosttest::ScratchDir dir;
    for (size_t i = 0; i < count; ++i) {
        const HostCase& c = cases[i];
        SCOPED_TRACE(c.name);
        // A file of its own per case: ecasound writes into an existing
        // output in that file's format.
        const std::string in = dir / "in.wav", out = dir / (std::to_string(i) + ".wav");
        // Within full scale: ecasound clips its files' samples there.
        const std::vector<float> audio =
            hosttest::testAudio(hosttest::kRate, c.channels, 0.99f, 0xEC0u + static_cast<uint32_t>(c.channels));
        ASSERT_NO_FATAL_FAILURE(hosttest::writeFloatWav(in, c.channels, audio));
        const shelltest::HostRun r = lv2Host(dir, program, command(in, out, c));
        ASSERT_EQ(0, r.status) << program << ":\n" << hosttest::tail(r);
        const std::vector<float> got = hosttest::readSound(out, c.channels);
        if (c.dry) {
            EXPECT_EQ("", hosttest::bitDifference(got, audio, c.channels));
            continue;
        }
        const std::vector<float> want = hosttest::hostProcess(dir, in, c.channels, c.hostArgs);
        EXPECT_EQ(audio.size(), got.size());
        EXPECT_EQ("", hosttest::bitDifference(got, want, c.channels));
        EXPECT_TRUE(hosttest::processed(got, audio));
    }
}

TEST(Lv2file, GivesTheHostsOutputBitForBit) {
    if (ZEKT_HOSTS_SKIP[0]) GTEST_SKIP() << ZEKT_HOSTS_SKIP;
    const HostCase cases[] = {
        {"stereo", 2, "-p level:0.7 urn:zekt:distortion:stereo", "--param Level=0.7", false},
        {"mono with the chain", 1, "-p level:0.4 -p drive:6 -p makeup:1 -p mix:75 urn:zekt:distortion:mono",
         "--param Level=0.4 --drive 6 --makeup --mix 75", false},
    };
    runCases(LV2FILE, cases, sizeof cases / sizeof cases[0],
             [](const std::string& in, const std::string& out, const HostCase& c) {
                 return "-i " + quote(in) + " -o " + quote(out) + " " + c.args;
             });
}

TEST(Ecasound, GivesTheHostsOutputBitForBitWithEveryParameterGiven) {
    if (ZEKT_HOSTS_SKIP[0]) GTEST_SKIP() << ZEKT_HOSTS_SKIP;
    const HostCase cases[] = {
        // level, drive, output, makeup, mix, oversampling: every control input, in order.
        {"stereo", 2, "-elv2:urn:zekt:distortion:stereo,0.7,0,0,0,100,1", "--param Level=0.7", false},
        {"mono with the chain", 1, "-elv2:urn:zekt:distortion:mono,0.4,6,-3,0,75,1",
         "--param Level=0.4 --drive 6 --output -3 --mix 75", false},
        // The parameters left out are 0: mix 0 %, the dry signal.
        {"the level alone", 2, "-elv2:urn:zekt:distortion:stereo,0.7", "", true},
    };
    runCases(ECASOUND, cases, sizeof cases / sizeof cases[0],
             [](const std::string& in, const std::string& out, const HostCase& c) {
                 const std::string format =
                     "-f:f32_le," + std::to_string(c.channels) + "," + std::to_string(hosttest::kRate);
                 return "-q -i " + quote(in) + " " + format + " -o " + quote(out) + " " + c.args;
             });
}

}  // namespace
