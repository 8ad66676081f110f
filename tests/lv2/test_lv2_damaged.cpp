// The LV2 bundle with its unit's library cut short, loaded as an LV2 host
// loads its binary.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <lv2/core/lv2.h>

#include <string>

#include <gtest/gtest.h>

#include "support/plugin_copies.h"
#include "support/scratch.h"
#include "support/shell.h"

namespace {

using shelltest::lines;
using shelltest::quote;
using shelltest::slurp;
using shelltest::spit;

using plugintest::copyPlugin;
using plugintest::kTruncated;
using plugintest::loadedBytes;

// Cuts the library beside a copied LV2 bundle to two lengths and, for each, forks a child that
// loads the bundle's binary and calls instantiate. The child answers through its exit code and a
// file that takes its standard error; the parent reads both after waitpid. SetUp stops the test if
// the scratch folder could not be made.
class HostInputs : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(scratch.ok()); }

    std::string path(const std::string& name) const { return dir + "/" + name; }

    const scratch::ScratchDir scratch;
    // Initialised from scratch, so it has to stay declared after it.
    const std::string dir = scratch.path();
};

// The LV2 bundle with its library cut short: instantiate, in a child as a
// host loads the binary, fails with the reason on standard error.
TEST_F(HostInputs, AnLv2BundleWithATruncatedLibraryFailsToInstantiate) {
    const std::string bundle = path("zekt-distortion.lv2");
    ASSERT_EQ(0, mkdir(bundle.c_str(), 0755));
    for (const char* name : {"manifest.ttl", "zekt-distortion.ttl", "zekt_distortion_lv2.so"})
        spit(bundle + "/" + name, slurp(std::string(ZEKT_LV2_BUNDLE) + "/" + name));
    const size_t size = loadedBytes(slurp(ZEKT_PLUGIN_PATH));
    for (const size_t keep : {size / 2, static_cast<size_t>(4096)}) {
        SCOPED_TRACE(keep);
        copyPlugin(bundle + "/zekt_distortion.so", keep);
        const std::string err = path("lv2.err");
        // Text still buffered at the fork would be copied into the child, which could then write
        // it a second time.
        fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // O_TRUNC empties the file for the second length, so the line count below covers one
            // child only.
            const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 2);
            void* binary = dlopen((bundle + "/zekt_distortion_lv2.so").c_str(), RTLD_NOW | RTLD_LOCAL);
            typedef const LV2_Descriptor* (*Get)(uint32_t);
            Get get = binary ? reinterpret_cast<Get>(dlsym(binary, "lv2_descriptor")) : nullptr;
            const LV2_Descriptor* d = get ? get(0) : nullptr;
            if (!d) _exit(3);
            // _exit skips the exit handlers and static destructors inherited from the test
            // program. 0 means that instantiate returned null, the outcome wanted here.
            _exit(d->instantiate(d, 48000.0, (bundle + "/").c_str(), nullptr) ? 4 : 0);
        }
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        // A crash on the missing part of the library would end the child by a signal, not by an
        // exit code.
        ASSERT_TRUE(WIFEXITED(status)) << "instantiate died with signal " << WTERMSIG(status);
        EXPECT_EQ(0, WEXITSTATUS(status)) << "3: no descriptor, 4: instantiated";
        const std::string text = slurp(err);
        EXPECT_EQ(0u,
                  text.find("zekt-distortion.lv2: cannot load plug-in " + bundle + "/zekt_distortion.so" + kTruncated))
            << text;
        EXPECT_EQ(1u, lines(text)) << text;
    }
}

}  // namespace
