#include "validate/check_runner.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace zekthost {

namespace {

// How the child tells its end, besides its report.
enum ChildStatus { CHILD_PASS = 0, CHILD_FAIL = 1, CHILD_SKIP = 3 };

// What the report said about failures: how many there were, and how many of
// them it showed.
struct FailureCounts {
    unsigned int total = 0;
    unsigned int shown = 0;
};

double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// `why`, followed by the summary (after `joiner`) when there is one.
std::string withSummary(const std::string& why, const char* joiner, const std::string& summary) {
    return summary.empty() ? why : why + joiner + summary;
}

// In the child: runs the check with its report going to `fd`, under an alarm,
// and exits with its ChildStatus.
[[noreturn]] void runChild(const CheckDefinition& check, const PluginLibrary& plugin, unsigned int seed, bool quick,
                           int fd, unsigned int timeLimit) {
    FILE* report = fdopen(fd, "w");
    if (!report) _exit(CHILD_FAIL);
    alarm(timeLimit);
    CheckContext context(plugin, seed, quick, report);
    check.run(context);
    context.finish();
    fflush(report);
    _exit(context.skipped() ? CHILD_SKIP : context.failures() ? CHILD_FAIL : CHILD_PASS);
}

// Reads the child's report from `fd` until it closes (see CheckContext for
// the lines) into the outcome's summary and lines; closes `fd`.
FailureCounts readReport(int fd, Outcome* outcome) {
    FailureCounts counts;
    FILE* from = fdopen(fd, "r");
    if (!from) {
        close(fd);
        return counts;
    }
    char* line = nullptr;
    size_t capacity = 0;
    ssize_t got;
    while ((got = getline(&line, &capacity, from)) > 0) {
        std::string text(line, static_cast<size_t>(got));
        while (!text.empty() && text.back() == '\n') text.pop_back();
        if (text.size() < 2) continue;
        if (text[0] == 'S') {
            outcome->summary = text.substr(2);
        } else if (text[0] == 'F') {
            counts.total = static_cast<unsigned int>(strtoul(text.c_str() + 2, nullptr, 10));
        } else {
            outcome->lines.push_back(text.substr(2));
            counts.shown += text[0] == 'D';
        }
    }
    free(line);
    fclose(from);
    return counts;
}

int waitForChild(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return status;
}

// A child killed by a signal: the alarm is a timeout, anything else a crash.
void judgeSignal(int sig, unsigned int timeLimit, Outcome* outcome) {
    char why[96];
    if (sig == SIGALRM)
        snprintf(why, sizeof why, "timed out after %u s", timeLimit);
    else
        snprintf(why, sizeof why, "crashed: signal %d (%s)", sig, strsignal(sig));
    outcome->summary = withSummary(why, "; last result: ", outcome->summary);
    outcome->status = Outcome::FAILED;
}

// A child that exited: its status says pass, skip or fail; a failure that
// showed none of its failures ended some other way (a sanitizer's report,
// an exit in the plug-in), which standard error shows.
void judgeExit(int code, const FailureCounts& failures, Outcome* outcome) {
    if (code == CHILD_PASS) {
        outcome->status = Outcome::PASSED;
        return;
    }
    if (code == CHILD_SKIP) {
        outcome->status = Outcome::SKIPPED;
        return;
    }
    outcome->status = Outcome::FAILED;
    if (failures.total)
        outcome->summary =
            withSummary(std::to_string(failures.total) + (failures.total == 1 ? " failure" : " failures"),
                        " in: ", outcome->summary);
    if (failures.shown == 0)
        outcome->summary = withSummary("exited with status " + std::to_string(code) + " (see standard error)",
                                       "; last result: ", outcome->summary);
}

Outcome cannotStart() {
    Outcome outcome;
    outcome.summary = std::string("cannot start the check: ") + strerror(errno);
    return outcome;
}

}  // namespace

Outcome runCheck(const CheckDefinition& check, const PluginLibrary& plugin, unsigned int seed, bool quick) {
    const unsigned int timeLimit = quick ? 300 : 1800;
    int fds[2];
    if (pipe(fds) != 0) return cannotStart();
    fflush(stdout);
    fflush(stderr);
    const double start = now();
    const pid_t pid = fork();
    if (pid < 0) {
        const Outcome outcome = cannotStart();
        close(fds[0]);
        close(fds[1]);
        return outcome;
    }
    if (pid == 0) {
        close(fds[0]);
        runChild(check, plugin, seed, quick, fds[1], timeLimit);
    }
    close(fds[1]);
    Outcome outcome;
    const FailureCounts failures = readReport(fds[0], &outcome);
    const int status = waitForChild(pid);
    outcome.seconds = now() - start;
    if (WIFSIGNALED(status))
        judgeSignal(WTERMSIG(status), timeLimit, &outcome);
    else
        judgeExit(WIFEXITED(status) ? WEXITSTATUS(status) : CHILD_FAIL, failures, &outcome);
    return outcome;
}

}  // namespace zekthost
