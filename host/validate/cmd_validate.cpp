// zekt-host validate PLUGIN.so: runs every check of validate_checks.cpp in a
// child process of its own, so that a crash or a hang is one failed check
// and not the end of the run, and prints one line per check.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "commands.h"
#include "plugin_host.h"
#include "check_list.h"

namespace zekthost {

namespace {

const char kUsage[] =
    "usage: zekt-host validate PLUGIN.so [--seed N] [--quick] [--only NAME[,NAME...]]\n"
    "\n"
    "Loads the plug-in and checks its unit as a host would drive it: block lengths,\n"
    "channel counts, unwritten samples, writes outside the buffers, in-place and\n"
    "misaligned buffers, split reads, both processing paths against the curve,\n"
    "odd parameter values, a parameter set from another thread, allocation, locks\n"
    "and system calls on the audio path, create/release cycles, create's calls of\n"
    "the host's applyParameter (create-defaults), every callback with a null state\n"
    "(null-state) and an overwritten descriptor; it also reports the cost of\n"
    "denormal inputs. Each check runs in a child process: a crash or a hang fails\n"
    "that check only.\n"
    "\n"
    "  --seed N     seed of every random choice (default: a new one, printed)\n"
    "  --quick      fewer random cases (for CI); the checks stay the same\n"
    "  --only LIST  run only these checks (a name, or its part before '/')\n"
    "\n"
    "exit status: 0 all passed, 1 a check failed or the plug-in did not load, 2 usage error\n";

enum ChildStatus { CHILD_PASS = 0, CHILD_FAIL = 1, CHILD_SKIP = 3 };

struct Outcome {
    enum { PASSED, FAILED, SKIPPED } status = FAILED;
    std::string summary;
    std::vector<std::string> lines;  // shown under the result
    double seconds = 0;
};

double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

[[noreturn]] void runChild(const CheckDefinition& check, const PluginLibrary& plugin, unsigned int seed,
                           bool quick, int fd, unsigned int timeLimit) {
    FILE* report = fdopen(fd, "w");
    if (!report) _exit(CHILD_FAIL);
    alarm(timeLimit);
    CheckContext context(plugin, seed, quick, report);
    check.run(context);
    context.finish();
    fflush(report);
    _exit(context.skipped() ? CHILD_SKIP : context.failures() ? CHILD_FAIL : CHILD_PASS);
}

Outcome runCheck(const CheckDefinition& check, const PluginLibrary& plugin, unsigned int seed, bool quick) {
    Outcome outcome;
    const unsigned int timeLimit = quick ? 300 : 1800;
    int fds[2];
    if (pipe(fds) != 0) {
        outcome.summary = std::string("cannot start the check: ") + strerror(errno);
        return outcome;
    }
    fflush(stdout);
    fflush(stderr);
    const double start = now();
    const pid_t pid = fork();
    if (pid < 0) {
        outcome.summary = std::string("cannot start the check: ") + strerror(errno);
        close(fds[0]);
        close(fds[1]);
        return outcome;
    }
    if (pid == 0) {
        close(fds[0]);
        runChild(check, plugin, seed, quick, fds[1], timeLimit);
    }
    close(fds[1]);
    FILE* from = fdopen(fds[0], "r");
    char* line = nullptr;
    size_t capacity = 0;
    ssize_t got;
    unsigned int shownFailures = 0, failures = 0;
    while (from && (got = getline(&line, &capacity, from)) > 0) {
        std::string text(line, static_cast<size_t>(got));
        while (!text.empty() && text.back() == '\n') text.pop_back();
        if (text.size() < 2) continue;
        if (text[0] == 'S') {
            outcome.summary = text.substr(2);
        } else if (text[0] == 'F') {
            failures = static_cast<unsigned int>(strtoul(text.c_str() + 2, nullptr, 10));
        } else {
            outcome.lines.push_back(text.substr(2));
            shownFailures += text[0] == 'D';
        }
    }
    free(line);
    if (from) fclose(from);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    outcome.seconds = now() - start;
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        char why[96];
        if (sig == SIGALRM)
            snprintf(why, sizeof why, "timed out after %u s", timeLimit);
        else
            snprintf(why, sizeof why, "crashed: signal %d (%s)", sig, strsignal(sig));
        outcome.summary = why + (outcome.summary.empty() ? std::string() : "; last result: " + outcome.summary);
        outcome.status = Outcome::FAILED;
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == CHILD_PASS) {
        outcome.status = Outcome::PASSED;
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == CHILD_SKIP) {
        outcome.status = Outcome::SKIPPED;
    } else {
        outcome.status = Outcome::FAILED;
        if (failures)
            outcome.summary = std::to_string(failures) + (failures == 1 ? " failure" : " failures") +
                              (outcome.summary.empty() ? std::string() : " in: " + outcome.summary);
        if (shownFailures == 0) {
            outcome.summary = "exited with status " + std::to_string(WEXITSTATUS(status)) +
                              " (see standard error)" +
                              (outcome.summary.empty() ? std::string() : "; last result: " + outcome.summary);
        }
    }
    return outcome;
}

bool selected(const char* name, const std::vector<std::string>& only) {
    if (only.empty()) return true;
    for (const std::string& o : only) {
        if (o == name) return true;
        const size_t slash = std::string(name).find('/');
        if (slash != std::string::npos && o == std::string(name, slash)) return true;
    }
    return false;
}

}  // namespace

int cmdValidate(int argc, char** argv) {
    std::string pluginPath;
    bool quick = false, haveSeed = false;
    unsigned int seed = 0;
    std::vector<std::string> only;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            fputs(kUsage, stdout);
            unsigned int count = 0;
            const CheckDefinition* checks = validateChecks(&count);
            printf("\nchecks:");
            for (unsigned int c = 0; c < count; ++c) printf("%s%s", c % 4 ? ", " : "\n  ", checks[c].name);
            printf("\n");
            return EXIT_OK;
        } else if (a == "--quick") {
            quick = true;
        } else if (a == "--seed" || a == "--only") {
            if (i + 1 >= argc) {
                printError("%s needs a value", a.c_str());
                return EXIT_USAGE;
            }
            const char* v = argv[++i];
            if (a == "--seed") {
                char* end = nullptr;
                errno = 0;
                const unsigned long long s = strtoull(v, &end, 10);
                if (end == v || *end != 0 || errno != 0 || s > 0xFFFFFFFFull || v[0] == '-') {
                    printError("--seed wants a number from 0 to 4294967295, not '%s'", v);
                    return EXIT_USAGE;
                }
                seed = static_cast<unsigned int>(s);
                haveSeed = true;
            } else {
                std::string list = v;
                size_t start = 0;
                while (start <= list.size()) {
                    const size_t comma = list.find(',', start);
                    const std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                    if (!item.empty()) only.push_back(item);
                    if (comma == std::string::npos) break;
                    start = comma + 1;
                }
            }
        } else if (a.size() > 1 && a[0] == '-') {
            printError("unknown option '%s' (try 'zekt-host validate --help')", a.c_str());
            return EXIT_USAGE;
        } else if (pluginPath.empty()) {
            pluginPath = a;
        } else {
            printError("usage: zekt-host validate PLUGIN.so [--seed N] [--quick] [--only NAME[,NAME...]]");
            return EXIT_USAGE;
        }
    }
    if (pluginPath.empty()) {
        printError("usage: zekt-host validate PLUGIN.so [--seed N] [--quick] [--only NAME[,NAME...]]");
        return EXIT_USAGE;
    }
    unsigned int count = 0;
    const CheckDefinition* checks = validateChecks(&count);
    for (const std::string& o : only) {
        bool known = false;
        for (unsigned int i = 0; i < count; ++i) known |= selected(checks[i].name, {o});
        if (!known) {
            std::string names;
            for (unsigned int i = 0; i < count; ++i) names += std::string(i ? ", " : "") + checks[i].name;
            printError("no check named '%s' (the checks: %s)", o.c_str(), names.c_str());
            return EXIT_USAGE;
        }
    }
    if (!haveSeed) {
        timespec t;
        clock_gettime(CLOCK_REALTIME, &t);
        seed = static_cast<unsigned int>(t.tv_sec) * 2654435761u ^ static_cast<unsigned int>(t.tv_nsec) ^
               static_cast<unsigned int>(getpid());
    }

    PluginLibrary plugin;
    std::string error;
    if (!plugin.open(pluginPath, &error)) {
        printError("%s", error.c_str());
        return EXIT_FAILURE_RUN;
    }
    printf("validating %s (%s), seed %u%s\n", pluginPath.c_str(), plugin.descriptor().mName, seed,
           quick ? ", quick" : "");
    unsigned int passed = 0, failed = 0, skipped = 0;
    for (unsigned int i = 0; i < count; ++i) {
        if (!selected(checks[i].name, only)) continue;
        const Outcome o = runCheck(checks[i], plugin, seed, quick);
        const char* tag = o.status == Outcome::PASSED ? "ok" : o.status == Outcome::SKIPPED ? "skip" : "FAIL";
        printf("%-4s  %-22s  seed %u  %5.1f s  %s\n", tag, checks[i].name, seed, o.seconds, o.summary.c_str());
        for (const std::string& l : o.lines) printf("        %s\n", l.c_str());
        fflush(stdout);
        passed += o.status == Outcome::PASSED;
        failed += o.status == Outcome::FAILED;
        skipped += o.status == Outcome::SKIPPED;
    }
    printf("%u passed, %u failed", passed, failed);
    if (skipped) printf(", %u skipped", skipped);
    printf("\n");
    if (failed) printf("rerun with: zekt-host validate %s --seed %u%s\n", pluginPath.c_str(), seed, quick ? " --quick" : "");
    return failed ? EXIT_FAILURE_RUN : EXIT_OK;
}

}  // namespace zekthost
