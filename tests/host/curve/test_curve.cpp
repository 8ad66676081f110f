// zekt-host curve: the CSV against the curve's formula, and the plot.
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/host_cli.h"
#include "support/shell.h"

namespace {

using shelltest::HostRun;
using shelltest::lines;
using shelltest::quote;
using shelltest::slurp;

using hostclitest::curve;
using hostclitest::HostCli;
using hostclitest::kHost;
using hostclitest::kPlugin;
using hostclitest::onPath;

// Runs the host's curve command and checks both of its products. The CSV is parsed back into
// floats and compared with the reference curve, exactly on the scalar path and within a tolerance
// on the SSE path. The plot is tried first without gnuplot and then, where it is installed, with
// it, reading the size from the PNG's own header.
TEST_F(HostCli, CurveCsvFollowsTheFormula) {
    HostRun r = host("curve " + kPlugin + " --path scalar");
    ASSERT_EQ(0, r.status) << r.err;
    std::vector<std::string> rows;
    for (size_t pos = 0, end; (end = r.out.find('\n', pos)) != std::string::npos; pos = end + 1)
        rows.push_back(r.out.substr(pos, end - pos));
    // A header and 301 inputs from -1.5 to 1.5 in steps of 0.01: row 1 is -1.5, row 301 is -1.5 +
    // 0.01 * 300 = 1.5. Only rows ended by a newline are counted.
    ASSERT_EQ(302u, rows.size());
    EXPECT_EQ("input,Level=0,Level=0.25,Level=0.5,Level=0.75,Level=1", rows[0]);
    const float levels[] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
    for (size_t i = 1; i < rows.size(); ++i) {
        float v[6];
        ASSERT_EQ(6, sscanf(rows[i].c_str(), "%f,%f,%f,%f,%f,%f", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5])) << rows[i];
        EXPECT_NEAR(-1.5 + 0.01 * static_cast<double>(i - 1), v[0], 1e-6);
        // Exact equality holds only if the printed digits read back to the same float; the
        // reference takes the parsed input, not the ideal step.
        for (int l = 0; l < 5; ++l)
            EXPECT_EQ(curve(v[0], levels[l]), v[l + 1]) << "level " << levels[l] << " at " << v[0];
    }
    EXPECT_EQ("-1.5,-1.5,-1.25,-1.125,-1.04999995,-1.00001669", rows[1]);

    r = host("curve " + kPlugin + " --path sse --levels 0.1,0.9");
    ASSERT_EQ(0, r.status) << r.err;
    const size_t header = r.out.find('\n');
    EXPECT_EQ("input,Level=0.1,Level=0.9", r.out.substr(0, header));
    size_t count = 0;
    for (size_t pos = header + 1, end; (end = r.out.find('\n', pos)) != std::string::npos; pos = end + 1, ++count) {
        float x, a, b;
        ASSERT_EQ(3, sscanf(r.out.c_str() + pos, "%f,%f,%f", &x, &a, &b));
        // The relative part scales with the output; 1e-7 keeps the bound above zero where the
        // output is 0.
        EXPECT_NEAR(curve(x, 0.1f), a, fabsf(a) * 4e-4f + 1e-7f) << x;
        EXPECT_NEAR(curve(x, 0.9f), b, fabsf(b) * 4e-4f + 1e-7f) << x;
    }
    EXPECT_EQ(301u, count);
}

TEST_F(HostCli, CurvePlotIsAPngAndNeedsGnuplot) {
    ASSERT_EQ(0, mkdir(path("empty").c_str(), 0755));
    HostRun r = script("env PATH=" + q("empty") + " " + kHost + " curve " + kPlugin + " --plot " + q("c.png"));
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find("gnuplot is not installed")) << r.err;
    EXPECT_EQ(1u, lines(r.err)) << r.err;
    // The failed run must leave no c.png behind.
    EXPECT_EQ("empty\n", listing());

    if (!onPath("gnuplot")) GTEST_SKIP() << "gnuplot is not installed";
    r = host("curve " + kPlugin + " --plot " + q("c.png"));
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(302u, lines(r.out));
    const std::string png = slurp(path("c.png"));
    ASSERT_GT(png.size(), 1000u);
    EXPECT_EQ(std::string("\x89PNG\r\n\x1a\n", 8), png.substr(0, 8));
    EXPECT_EQ("IHDR", png.substr(12, 4));
    // Bytes go through unsigned char first: 900 is 00 00 03 84, and a signed 0x84 would
    // sign-extend over the higher bytes.
    auto be32 = [&](size_t at) {
        return (static_cast<uint32_t>(static_cast<unsigned char>(png[at])) << 24) |
               (static_cast<uint32_t>(static_cast<unsigned char>(png[at + 1])) << 16) |
               (static_cast<uint32_t>(static_cast<unsigned char>(png[at + 2])) << 8) |
               static_cast<uint32_t>(static_cast<unsigned char>(png[at + 3]));
    };
    // The signature, chunk length and type take 16 bytes, so width is at 16 and height at 20.
    EXPECT_EQ(900u, be32(16));
    EXPECT_EQ(600u, be32(20));
    EXPECT_EQ("c.png\nempty\n", listing());
}

}  // namespace
