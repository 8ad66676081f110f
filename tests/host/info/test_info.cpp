// zekt-host info: the descriptor of the built plug-in and of one whose
// library has no memory pool.
#include <string>

#include <gtest/gtest.h>

#include "support/host_cli.h"
#include "support/layout.h"
#include "support/shell.h"

namespace {

using shelltest::HostRun;
using shelltest::quote;

using hostclitest::HostCli;
using hostclitest::kPlugin;

// Runs the host's info command on two plug-ins and looks for descriptor fields as substrings of
// its output, so the layout around them is free to change.
TEST_F(HostCli, InfoPrintsTheDescriptor) {
    HostRun r = host("info " + kPlugin);
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("ZEKT Distortion"));
    EXPECT_NE(std::string::npos, r.out.find("0x00010100"));
    // The expected size comes from the layout constant, so it follows a change there.
    EXPECT_NE(std::string::npos, r.out.find(std::to_string(layout::kInstanceSize) + " bytes"));
    EXPECT_NE(std::string::npos, r.out.find("Level: 0 to 1, default 0.5"));
    EXPECT_NE(std::string::npos, r.out.find("Distortion value.  0.0 to 1.0.  Default = 0.5."));
}

// Exit status 0 matters as much as the name: a missing pool must not make info fail.
TEST_F(HostCli, PluginWithoutThePoolStillShowsItsDescriptor) {
    HostRun r = host("info " + quote(ZEKT_POOLLESS_PLUGIN_PATH));
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("Pool-less Test Unit"));
}

}  // namespace
