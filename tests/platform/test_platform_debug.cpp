// Debug output: the text reaches standard error exactly.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "zekt/zekt_os.h"

namespace {

/// Runs `text` through Debug_OutputStr with file descriptor 2 redirected to a
/// temporary file and returns what arrived there.
std::string captureDebugOutput(const char* text, ResultCode* result) {
    char path[] = "/tmp/zekt-stderr-XXXXXX";
    const int file = mkstemp(path);
    EXPECT_GE(file, 0);
    unlink(path);
    fflush(stderr);
    const int saved = dup(2);
    dup2(file, 2);
    *result = ZEKT_OS_Debug_OutputStr(text);
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string got;
    char buffer[256];
    lseek(file, 0, SEEK_SET);
    for (ssize_t n; (n = read(file, buffer, sizeof buffer)) > 0;) {
        got.append(buffer, static_cast<size_t>(n));
    }
    close(file);
    return got;
}

TEST(PlatformDebug, WritesTheTextExactlyToStandardError) {
    const char* texts[] = {"abc", "", "two\nlines\n", "%s %d %n", "\x01\xff"};
    for (const char* text : texts) {
        ResultCode result = RESULT_IO_ERROR;
        EXPECT_EQ(text, captureDebugOutput(text, &result)) << "text \"" << text << "\"";
        EXPECT_EQ(RESULT_OK, result);
    }
}

}  // namespace
