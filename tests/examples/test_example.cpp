// examples/minimal_host as an engine developer would run it: every output
// sample it prints follows the unit's curve (exactly on the scalar path,
// within the estimate's bound on the vector path).
#include <stdio.h>
#include <sys/wait.h>

#include <string>

#include <gtest/gtest.h>

#include "support/curve.h"
#include "support/shell.h"

namespace {

TEST(MinimalHost, RunsOneBufferThroughTheCurve) {
    for (float level : {0.0f, 0.7f, 1.0f}) {
        SCOPED_TRACE(level);
        const std::string command = shelltest::quote(ZEKT_EXAMPLE_PATH) + " " + shelltest::quote(ZEKT_PLUGIN_PATH) +
                                    " " + std::to_string(level) + " 2>&1";
        FILE* p = popen(command.c_str(), "r");
        ASSERT_NE(nullptr, p);
        char line[256];
        std::string header;
        int samples = 0;
        while (fgets(line, sizeof line, p)) {
            if (line[0] == '#') {
                header = line;
                continue;
            }
            float x = 0, y = 0;
            ASSERT_EQ(2, sscanf(line, "%g %g", &x, &y)) << line;
            const bool exact = y == curveref::scalarReference(x, level);
            EXPECT_TRUE(exact || curveref::withinVectorBound(y, x, level)) << "x " << x << " gave " << y;
            ++samples;
        }
        const int status = pclose(p);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(32, samples);
        char text[32];
        snprintf(text, sizeof text, "Level %.02f", static_cast<double>(level));
        EXPECT_NE(std::string::npos, header.find(std::string("# ZEKT Distortion, ") + text)) << header;
    }
}

}  // namespace
