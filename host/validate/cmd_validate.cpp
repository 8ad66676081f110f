// zekt-host validate PLUGIN.so: parses its options, runs the chosen checks
// one by one, each in a child process of its own (check_runner.cpp), and
// reports one line per check and the totals.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "args.h"
#include "check_list.h"
#include "check_runner.h"
#include "commands.h"
#include "plugin_host.h"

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

const char kUsageLine[] = "usage: zekt-host validate PLUGIN.so [--seed N] [--quick] [--only NAME[,NAME...]]";

const OptionInfo kOptions[] = {
    {"--seed", true, nullptr},
    {"--quick", false, nullptr},
    {"--only", true, nullptr},
};

// What the command line asks for.
struct ValidateSettings {
    std::string pluginPath;
    unsigned int seed = 0;
    bool haveSeed = false;
    bool quick = false;
    std::vector<std::string> only;  // names or families; empty: every check
};

// How the checks run ended.
struct Tally {
    unsigned int passed = 0, failed = 0, skipped = 0;
};

void printHelp() {
    fputs(kUsage, stdout);
    unsigned int count = 0;
    const CheckDefinition* checks = validateChecks(&count);
    printf("\nchecks:");
    for (unsigned int c = 0; c < count; ++c) printf("%s%s", c % 4 ? ", " : "\n  ", checks[c].name);
    printf("\n");
}

// A seed from 0 to 2^32 - 1, the whole text, without a sign.
bool parseSeed(const std::string& text, unsigned int* out) {
    const char* v = text.c_str();
    char* end = nullptr;
    errno = 0;
    const unsigned long long s = strtoull(v, &end, 10);
    if (end == v || *end != 0 || errno != 0 || s > 0xFFFFFFFFull || v[0] == '-') return false;
    *out = static_cast<unsigned int>(s);
    return true;
}

// Adds the names of a comma-separated list, skipping empty ones.
void addNames(const std::string& list, std::vector<std::string>* only) {
    size_t start = 0;
    while (start <= list.size()) {
        const size_t comma = list.find(',', start);
        const std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!item.empty()) only->push_back(item);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
}

// True when `only` is empty or names the check or its part before '/'.
bool selected(const char* name, const std::vector<std::string>& only) {
    if (only.empty()) return true;
    for (const std::string& o : only) {
        if (o == name) return true;
        const size_t slash = std::string(name).find('/');
        if (slash != std::string::npos && o == std::string(name, slash)) return true;
    }
    return false;
}

// Every name given to --only picks at least one check; else says which does
// not, with the list of checks.
bool namesKnown(const std::vector<std::string>& only) {
    unsigned int count = 0;
    const CheckDefinition* checks = validateChecks(&count);
    for (const std::string& o : only) {
        bool known = false;
        for (unsigned int i = 0; i < count; ++i) known |= selected(checks[i].name, {o});
        if (known) continue;
        std::string names;
        for (unsigned int i = 0; i < count; ++i) names += std::string(i ? ", " : "") + checks[i].name;
        printError("no check named '%s' (the checks: %s)", o.c_str(), names.c_str());
        return false;
    }
    return true;
}

// Takes the given options into the settings, in order; false after a
// one-line message.
bool takeOptions(const Arguments& args, ValidateSettings* settings) {
    for (const GivenOption& o : args.options) {
        if (o.name == "--quick") {
            settings->quick = true;
        } else if (o.name == "--only") {
            addNames(o.value, &settings->only);
        } else if (o.name == "--seed") {
            if (!parseSeed(o.value, &settings->seed)) {
                printError("--seed wants a number from 0 to 4294967295, not '%s'", o.value.c_str());
                return false;
            }
            settings->haveSeed = true;
        }
    }
    return true;
}

// Parses the command line into the settings. Returns -1 to go on, or the
// exit status (after --help, or a usage error).
int parseSettings(int argc, char** argv, ValidateSettings* settings) {
    Arguments args;
    std::string error;
    if (!splitArguments(argc, argv, kOptions, sizeof kOptions / sizeof kOptions[0], "validate", &args, &error)) {
        printError("%s", error.c_str());
        return EXIT_USAGE;
    }
    if (args.help) {
        printHelp();
        return EXIT_OK;
    }
    if (args.positional.size() != 1 || args.positional[0].empty()) {
        printError("%s", kUsageLine);
        return EXIT_USAGE;
    }
    settings->pluginPath = args.positional[0];
    if (!takeOptions(args, settings) || !namesKnown(settings->only)) return EXIT_USAGE;
    return -1;
}

// A seed for a run that was given none: new each time, and printed.
unsigned int freshSeed() {
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<unsigned int>(t.tv_sec) * 2654435761u ^ static_cast<unsigned int>(t.tv_nsec) ^
           static_cast<unsigned int>(getpid());
}

void printOutcome(const char* name, unsigned int seed, const Outcome& o) {
    const char* tag = o.status == Outcome::PASSED ? "ok" : o.status == Outcome::SKIPPED ? "skip" : "FAIL";
    printf("%-4s  %-22s  seed %u  %5.1f s  %s\n", tag, name, seed, o.seconds, o.summary.c_str());
    for (const std::string& l : o.lines) printf("        %s\n", l.c_str());
    fflush(stdout);
}

// Runs each chosen check in its turn and prints how it ended.
Tally runChecks(const ValidateSettings& settings, const PluginLibrary& plugin) {
    unsigned int count = 0;
    const CheckDefinition* checks = validateChecks(&count);
    Tally tally;
    for (unsigned int i = 0; i < count; ++i) {
        if (!selected(checks[i].name, settings.only)) continue;
        const Outcome o = runCheck(checks[i], plugin, settings.seed, settings.quick);
        printOutcome(checks[i].name, settings.seed, o);
        tally.passed += o.status == Outcome::PASSED;
        tally.failed += o.status == Outcome::FAILED;
        tally.skipped += o.status == Outcome::SKIPPED;
    }
    return tally;
}

// The totals, and after a failure the command that repeats the run.
int reportTotals(const ValidateSettings& settings, const Tally& tally) {
    printf("%u passed, %u failed", tally.passed, tally.failed);
    if (tally.skipped) printf(", %u skipped", tally.skipped);
    printf("\n");
    if (tally.failed)
        printf("rerun with: zekt-host validate %s --seed %u%s\n", settings.pluginPath.c_str(), settings.seed,
               settings.quick ? " --quick" : "");
    return tally.failed ? EXIT_FAILURE_RUN : EXIT_OK;
}

}  // namespace

int cmdValidate(int argc, char** argv) {
    ValidateSettings settings;
    const int parsed = parseSettings(argc, argv, &settings);
    if (parsed >= 0) return parsed;
    if (!settings.haveSeed) settings.seed = freshSeed();
    PluginLibrary plugin;
    std::string error;
    if (!plugin.open(settings.pluginPath, &error)) {
        printError("%s", error.c_str());
        return EXIT_FAILURE_RUN;
    }
    printf("validating %s (%s), seed %u%s\n", settings.pluginPath.c_str(), plugin.descriptor().mName, settings.seed,
           settings.quick ? ", quick" : "");
    return reportTotals(settings, runChecks(settings, plugin));
}

}  // namespace zekthost
