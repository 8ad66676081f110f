// zekt-host run as a user runs it, in a folder of the test's own, on files
// the test writes: the fixture of the HostCli suites.
#ifndef ZEKT_TESTS_SUPPORT_HOST_CLI_H
#define ZEKT_TESTS_SUPPORT_HOST_CLI_H

#include <stdlib.h>

#include <sndfile.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/curve.h"
#include "support/scratch.h"
#include "support/shell.h"
#include "support/sound.h"

namespace hostclitest {

using shelltest::HostRun;
using shelltest::quote;

inline const std::string kHost = quote(ZEKT_HOST_PATH);
inline const std::string kPlugin = quote(ZEKT_PLUGIN_PATH);

/// Whether the shell finds `program`.
inline bool onPath(const char* program) {
    return system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

// The unit's curve as the scalar path computes it.
inline float curve(float x, float level) { return curveref::scalarReference(x, level); }

class HostCli : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(scratch.ok()); }

    // Runs a bash script (with pipefail) in the test's folder.
    HostRun script(const std::string& text) { return shelltest::runScript(dir, text); }
    HostRun host(const std::string& args) { return script(kHost + " " + args); }

    std::string path(const std::string& name) const { return dir + "/" + name; }
    std::string q(const std::string& name) const { return quote(path(name)); }

    void writeFile(const std::string& name, int format, int channels, const std::vector<float>& samples,
                   int rate = 44100) {
        ASSERT_EQ("", soundtest::writeSamples(path(name), format, channels, rate, samples, true));
    }

    // All of a file's samples; a file written down a pipe may not know its length.
    std::vector<float> readFile(const std::string& name, SF_INFO* info) {
        std::string error;
        const std::vector<float> s = soundtest::readSamples(path(name), info, &error);
        EXPECT_EQ("", error);
        return s;
    }

    // Every sample of `name` against the curve at `level`, bit for bit.
    void expectCurve(const std::vector<float>& in, const std::string& name, float level) {
        SF_INFO info;
        const std::vector<float> out = readFile(name, &info);
        ASSERT_EQ(in.size(), out.size()) << name;
        for (size_t i = 0; i < in.size(); ++i)
            ASSERT_EQ(curve(in[i], level), out[i]) << name << " sample " << i << " of input " << in[i];
    }

    // The folder's files, hidden ones included, but for those of script().
    std::string listing() { return script("ls -A | grep -vxE '\\.(script|stdout|stderr)'").out; }

    const scratch::ScratchDir scratch;
    const std::string dir = scratch.path();
};

}  // namespace hostclitest

#endif
