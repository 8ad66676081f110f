// 'zekt-host validate' as a user runs it: it passes the real plug-in, and it
// reports each fault of a plug-in that has one (faulty_plugin.cpp) in the
// check meant to catch it, going on after a crash.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/shell.h"

namespace {

// Drives the host's validate command through the shell and judges each run by its exit status and
// printed text. The kFaults table pairs a fault name with a check and a piece of the failure's
// text. One test runs its rows, and another reads the check names from the help text and demands a
// row or a kReportOnly entry for each, so a new check needs one of the two. The remaining tests
// cover repeatability by seed, survival of a crash and usage errors. The tests share constant
// tables but no changing state, so their order does not matter.
struct ValidateRun {
    // Neither 0 nor 1, the statuses the tests expect, so a run that was never filled in cannot
    // pass.
    int status = -1;
    std::string output;
};

// The fault travels as an environment variable set for this one command, so none carries over to
// the next run. The arguments are pasted into shell text: plugin and fault must hold no single
// quote, and only, which is not quoted, no spaces.
ValidateRun validate(const std::string& plugin, const std::string& fault, const std::string& only) {
    std::string command = "ZEKT_FAULT='" + fault + "' '" ZEKT_HOST_PATH "' validate '" + plugin + "' --quick --seed 1";
    // An empty list must drop the option altogether, since --only '' is a usage error.
    if (!only.empty()) command += " --only " + only;
    command += " 2>&1";
    const shelltest::HostRun r = shelltest::commandOutput(command);
    ValidateRun run;
    run.status = r.status;
    run.output = r.out;
    return run;
}

TEST(Validate, PassesThePlugInAndTheFaultFreeWrapper) {
    // The wrapper has to pass with an empty fault; otherwise a failure in the fault rows could
    // come from the wrapper itself.
    for (const char* plugin : {ZEKT_PLUGIN_PATH, ZEKT_FAULTY_PLUGIN_PATH}) {
        const ValidateRun run = validate(plugin, "", "");
        EXPECT_EQ(0, run.status) << run.output;
        // The comma and space before the 0 keep a count such as "10 failed" from matching.
        EXPECT_NE(std::string::npos, run.output.find(" passed, 0 failed\n")) << run.output;
        EXPECT_EQ(std::string::npos, run.output.find("FAIL")) << run.output;
    }
}

// One fault per check at least, each reported by the check meant to catch it:
// a check that passed without looking would fail its rows.
const struct FaultCase {
    const char* fault;
    const char* check;     // as --only takes it
    const char* evidence;  // in the failure's text
} kFaults[] = {
    {"alloc-in-read", "realtime-calls", "path, read: "},
    {"syscall-in-read", "realtime-calls", "getpid"},
    {"stat-in-read", "realtime-calls", "fstat"},
    {"pread-in-read", "realtime-calls", "pread64"},
    {"lock-in-set", "realtime-calls", "pthread_mutex_lock"},
    {"alloc-in-get", "realtime-calls", "get-parameter at level"},
    {"unwritten", "block-lengths", "the marker: never written"},
    {"overrun", "block-lengths", "1 output and 0 input guard floats overwritten"},
    {"underrun", "block-lengths", "1 output and 0 input guard floats overwritten"},
    {"in-place-differs", "in-place", "in place 0x"},
    {"misaligned-differs", "misaligned", ", aligned 0x"},
    {"split-history", "split-reads", "read as 1 + 1: sample 1"},
    {"vector-off-bound", "scalar-vs-sse", "relative (bound"},
    {"clamp", "set-parameter", "never clamped"},
    {"torn-set", "setter-thread", "the curve of none of the levels set"},
    {"level-mid-read", "setter-thread", "the block began with level"},
    {"level-frozen", "setter-thread", "does not take the level as last set"},
    {"stale-descriptor", "descriptor-overwritten", "after the next call byte"},
    {"leak-in-create", "create-release", "the heap grew"},
    {"base-in-create", "create-release", "create wrote into the host's base part"},
    {"create-sets-level", "create-defaults", "a host that passes no value on keeps"},
    {"create-descriptor-count", "create-defaults",
     "a count of 0, memory of 0x00 bytes: create called applyParameter 1 times, expected 0"},
    {"null-create-ok", "null-state", "create with a null state returned 0, expected 36"},
    {"null-read-crash", "null-state", "calling read with a null state"},
    {"null-set-ok", "null-state", "set-parameter with a null state returned 0, expected 36"},
    {"null-get-writes", "null-state", "get-parameter with a null state wrote the value"},
    {"null-release-refuses", "null-state", "release with a null state returned 36, expected 0"},
};

// Checks that report and judge nothing, so no fault can fail them.
const char* const kReportOnly[] = {"denormal-timing"};

TEST(Validate, ReportsEachFaultInItsCheck) {
    const bool sse = __builtin_cpu_supports("sse");
    for (const FaultCase& c : kFaults) {
        SCOPED_TRACE(c.fault);
        // Skips this row alone; GTEST_SKIP here would end the test and lose the rows after it.
        if (!sse && std::string(c.check) == "scalar-vs-sse") {
            printf("%s: not run, the processor has no sse path\n", c.fault);
            continue;
        }
        const ValidateRun run = validate(ZEKT_FAULTY_PLUGIN_PATH, c.fault, c.check);
        // A misspelt check name exits with 2, so it cannot pass for a caught fault.
        EXPECT_EQ(1, run.status) << run.output;
        // Matches a prefix of the reported name, so a failure of "block-lengths/scalar" satisfies
        // a row that says "block-lengths".
        EXPECT_NE(std::string::npos, run.output.find("FAIL  " + std::string(c.check))) << run.output;
        EXPECT_NE(std::string::npos, run.output.find(c.evidence)) << run.output;
    }
}

// The checks as validate --help lists them, by the part of the name before '/'.
std::vector<std::string> checkFamilies() {
    const std::string text = shelltest::commandOutput("'" ZEKT_HOST_PATH "' validate --help").out;
    std::vector<std::string> families;
    const size_t list = text.find("\nchecks:");
    // The empty list then fails the caller's size assertion.
    if (list == std::string::npos) return families;
    // Starts past the newline that was matched; if no blank line follows, npos is cut down to the
    // end of the text.
    const size_t end = std::min(text.find("\n\n", list + 1), text.size());
    std::string name;
    // The marker is 8 characters with its newline, so the scan starts after the colon. It runs one
    // step past the end, where ch is a space, to store a name that ends the list.
    for (size_t i = list + 8; i <= end; ++i) {
        const char ch = i < end ? text[i] : ' ';
        if (isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '/') {
            name += ch;
            continue;
        }
        if (name.empty()) continue;
        // "block-lengths/scalar" becomes "block-lengths"; without a slash, find gives npos and the
        // whole name stays.
        name = name.substr(0, name.find('/'));
        if (std::find(families.begin(), families.end(), name) == families.end()) families.push_back(name);
        name.clear();
    }
    return families;
}

TEST(Validate, EveryCheckHasAFaultThatFailsIt) {
    const std::vector<std::string> families = checkFamilies();
    // With an empty list the loop below would check nothing and pass.
    ASSERT_GE(families.size(), 10u) << "validate --help lists its checks";
    for (const std::string& family : families) {
        bool covered = std::find(std::begin(kReportOnly), std::end(kReportOnly), family) != std::end(kReportOnly);
        for (const FaultCase& c : kFaults) covered |= family == c.check;
        EXPECT_TRUE(covered) << "no fault in faulty_plugin.cpp proves that check '" << family << "' fails";
    }
}

// The run's lines with what may differ between equal runs taken out: the
// seed's number and the time each check took ("  0.3 s").
std::string withoutSeedAndTimes(const std::string& output) {
    std::string s;
    // No increment here: each branch must move i forward itself.
    for (size_t i = 0; i < output.size();) {
        if (output.compare(i, 5, "seed ") == 0 && i + 5 < output.size() &&
            isdigit(static_cast<unsigned char>(output[i + 5]))) {
            s += "seed N";
            for (i += 5; i < output.size() && isdigit(static_cast<unsigned char>(output[i])); ++i) {}
            continue;
        }
        size_t j = i;
        while (j < output.size() && isdigit(static_cast<unsigned char>(output[j]))) ++j;
        // Takes exactly one decimal and a space after the s. In "0.3 s " with i = 0, j is 1, the 3
        // is at 2 and " s " fills 3 to 5, so i moves on to 6. Other figures stay in the text and
        // are compared.
        if (j > i && output.compare(j, 1, ".") == 0 && j + 1 < output.size() &&
            isdigit(static_cast<unsigned char>(output[j + 1])) && output.compare(j + 2, 3, " s ") == 0) {
            i = j + 5;
            continue;
        }
        s += output[i++];
    }
    return s;
}

TEST(Validate, ASeedRepeatsItsRunAndAnotherSeedDoesNot) {
    const std::string checks = "block-lengths/scalar,split-reads/scalar,in-place/scalar";
    // `joined` gives the options as --name=VALUE, else as --name VALUE.
    auto run = [&](const char* seed, bool joined = false) {
        const char* gap = joined ? "=" : " ";
        const std::string command = std::string("'" ZEKT_HOST_PATH "' validate '" ZEKT_PLUGIN_PATH "' --quick --only") +
                                    gap + checks + " --seed" + gap + seed + " 2>&1";
        const shelltest::HostRun r = shelltest::commandOutput(command);
        const std::string& text = r.out;
        EXPECT_EQ(0, r.status) << text;
        EXPECT_NE(std::string::npos, text.find(std::string("seed ") + seed + ", quick")) << text;
        return withoutSeedAndTimes(text);
    };
    const std::string first = run("7"), again = run("7"), joined = run("7", true), other = run("8");
    EXPECT_EQ(first, again) << "the same seed, another run";
    EXPECT_EQ(first, joined) << "--seed=7 --only=... as --seed 7 --only ...";
    // Means something only because the seed's number was taken out; left in, it would make the two
    // texts differ by itself.
    EXPECT_NE(first, other) << "seeds 7 and 8 gave the same cases and figures:\n" << first;
}

TEST(Validate, ACrashFailsOneCheckAndTheRunGoesOn) {
    const ValidateRun run = validate(ZEKT_FAULTY_PLUGIN_PATH, "crash-in-read", "block-lengths,create-release");
    EXPECT_EQ(1, run.status) << run.output;
    // A sanitizer build reports the crash itself and exits with its own status.
    const bool reported = run.output.find("crashed: signal 11") != std::string::npos ||
                          run.output.find("exited with status") != std::string::npos;
    EXPECT_TRUE(reported) << run.output;
    // Two names give three results, so a name can select more than one check. The summary comes
    // after the crash, which shows that the run outlived it.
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
        {"validate x.so --only ''", 2, "--only wants check names separated by commas, not ''"},
        {"validate x.so --only=,", 2, "--only wants check names separated by commas, not ','"},
        {"validate /nonexistent.so", 1, "cannot load plug-in /nonexistent.so"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // The order of the redirections matters: standard error goes to the pipe first, then
        // standard output is discarded. Swapped, both would be discarded.
        const std::string command = std::string("'" ZEKT_HOST_PATH "' ") + c.args + " 2>&1 >/dev/null";
        FILE* p = popen(command.c_str(), "r");
        ASSERT_NE(nullptr, p);
        char buf[512] = {};
        // At most 511 bytes are read; a longer message would lose its newline and fail the
        // one-line check.
        const size_t n = fread(buf, 1, sizeof buf - 1, p);
        const int status = pclose(p);
        const std::string err(buf, n);
        EXPECT_EQ(c.status, WEXITSTATUS(status));
        EXPECT_EQ(0u, err.find("zekt-host: ")) << err;
        EXPECT_NE(std::string::npos, err.find(c.message)) << err;
        // The first newline must be the last character: "abc\n" has size 4 and its newline at 3.
        // For empty text both sides are npos, and the prefix check above is what fails.
        EXPECT_EQ(err.size() - 1, err.find('\n')) << "one line: " << err;
    }
}

}  // namespace
