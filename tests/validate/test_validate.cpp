// 'zekt-host validate' as a user runs it: it passes the real plug-in, and it
// reports each fault of a plug-in that has one (faulty_plugin.cpp) in the
// check meant to catch it, going on after a crash.
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <string>

#include <gtest/gtest.h>

namespace {

// Status stays -1 when popen fails or the shell is ended by a signal, so such a run matches
// neither the 0 nor the 1 the tests expect.
struct ValidateRun {
    int status = -1;
    std::string output;
};

// The fault reaches the process through the environment, and the variable is set even when fault
// is empty. The shell parses the whole string, so plugin and fault must not contain a single
// quote, and only, which is unquoted, must be a single word such as
// "block-lengths,create-release".
ValidateRun validate(const std::string& plugin, const std::string& fault, const std::string& only) {
    std::string command = "ZEKT_FAULT='" + fault + "' '" ZEKT_HOST_PATH "' validate '" + plugin +
                          "' --quick --seed 1";
    if (!only.empty()) command += " --only " + only;
    // popen captures only standard output, so standard error is merged in to let the tests search
    // both.
    command += " 2>&1";
    ValidateRun run;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return run;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) run.output.append(buf, n);
    // The loop has read to end of file by now. Closing the pipe earlier could end the child with
    // SIGPIPE while it still writes, and change its status.
    const int status = pclose(p);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(Validate, PassesThePlugInAndTheFaultFreeWrapper) {
    for (const char* plugin : {ZEKT_PLUGIN_PATH, ZEKT_FAULTY_PLUGIN_PATH}) {
        const ValidateRun run = validate(plugin, "", "");
        EXPECT_EQ(0, run.status) << run.output;
        // The comma and space before the 0 matter: ", 10 failed" does not match.
        EXPECT_NE(std::string::npos, run.output.find(" passed, 0 failed\n")) << run.output;
        EXPECT_EQ(std::string::npos, run.output.find("FAIL")) << run.output;
    }
}

TEST(Validate, ReportsEachFaultInItsCheck) {
    struct Case {
        const char* fault;
        const char* check;
        const char* evidence;  // in the failure's text
    } cases[] = {
        {"alloc-in-read", "realtime-calls", "path, read: "},
        {"syscall-in-read", "realtime-calls", "getpid"},
        {"stat-in-read", "realtime-calls", "fstat"},
        {"pread-in-read", "realtime-calls", "pread64"},
        {"lock-in-set", "realtime-calls", "pthread_mutex_lock"},
        {"alloc-in-get", "realtime-calls", "get-parameter at level"},
        {"unwritten", "block-lengths", "the marker: never written"},
        {"overrun", "block-lengths", "guard floats overwritten"},
        {"clamp", "set-parameter", "never clamped"},
        {"stale-descriptor", "descriptor-overwritten", "after the next call byte"},
        {"leak-in-create", "create-release", "the heap grew"},
        {"base-in-create", "create-release", "create wrote into the host's base part"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // Only the check named in the row runs, so a failure reported by some other check cannot
        // satisfy the row.
        const ValidateRun run = validate(ZEKT_FAULTY_PLUGIN_PATH, c.fault, c.check);
        EXPECT_EQ(1, run.status) << run.output;
        EXPECT_NE(std::string::npos, run.output.find("FAIL  " + std::string(c.check))) << run.output;
        EXPECT_NE(std::string::npos, run.output.find(c.evidence)) << run.output;
    }
}

TEST(Validate, ACrashFailsOneCheckAndTheRunGoesOn) {
    const ValidateRun run = validate(ZEKT_FAULTY_PLUGIN_PATH, "crash-in-read", "block-lengths,create-release");
    EXPECT_EQ(1, run.status) << run.output;
    // A sanitizer build reports the crash itself and exits with its own status.
    const bool reported = run.output.find("crashed: signal 11") != std::string::npos ||
                          run.output.find("exited with status") != std::string::npos;
    EXPECT_TRUE(reported) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("1 passed, 2 failed\n")) << run.output;
}

TEST(Validate, UsageErrorsAreOneLineOnStandardError) {
    const struct {
        const char* args;
        int status;
        const char* message;
    } cases[] = {
        {"validate", 2, "usage: zekt-host validate"},
        {"validate x.so --seed -1", 2, "--seed wants a number"},
        {"validate x.so --only nothing", 2, "no check named 'nothing'"},
        {"validate /nonexistent.so", 1, "cannot load plug-in /nonexistent.so"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // The order of the redirections matters. Standard error is first pointed at the pipe, then
        // standard output alone is discarded; the other way round, both would be lost.
        const std::string command = std::string("'" ZEKT_HOST_PATH "' ") + c.args + " 2>&1 >/dev/null";
        FILE* p = popen(command.c_str(), "r");
        // ASSERT leaves the test here, because fread and pclose need a valid stream.
        ASSERT_NE(nullptr, p);
        // At most 511 bytes are kept. A longer message loses its final newline and fails the
        // one-line check below.
        char buf[512] = {};
        const size_t n = fread(buf, 1, sizeof buf - 1, p);
        const int status = pclose(p);
        const std::string err(buf, n);
        EXPECT_EQ(c.status, WEXITSTATUS(status));
        EXPECT_EQ(0u, err.find("zekt-host: ")) << err;
        EXPECT_NE(std::string::npos, err.find(c.message)) << err;
        // The first newline must be the last character: "ab\n" has size 3 and its newline at 2.
        // For empty output both sides are npos and compare equal, so it is the prefix check above
        // that rejects it.
        EXPECT_EQ(err.size() - 1, err.find('\n')) << "one line: " << err;
    }
}

}  // namespace
