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

#include "cli/command.h"
#include "cli/json.h"
#include "cli/plugin_file.h"
#include "commands.h"
#include "plugin_host.h"
#include "validate/check_list.h"
#include "validate/check_runner.h"

namespace zekthost {

namespace {

// What the command line asks for.
struct ValidateSettings {
    std::string pluginPath;
    unsigned int seed = 0;
    bool haveSeed = false;
    bool quick = false;
    bool json = false;
    std::vector<std::string> only;  // names or families; empty: every check
};

// How the checks run ended; for --json, each check's outcome.
struct Tally {
    unsigned int passed = 0, failed = 0, skipped = 0;
    Json checks = Json::array();
};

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

// The checks' names, for messages: "a, b, c".
std::string checkNames() {
    unsigned int count = 0;
    const CheckDefinition* checks = validateChecks(&count);
    std::string names;
    for (unsigned int i = 0; i < count; ++i) names += std::string(i ? ", " : "") + checks[i].name;
    return names;
}

// Every name given to --only picks at least one check; else false with the
// line that says which does not, with the list of checks.
bool namesKnown(const ValidateSettings& s, std::string* error) {
    unsigned int count = 0;
    const CheckDefinition* checks = validateChecks(&count);
    for (const std::string& o : s.only) {
        bool known = false;
        for (unsigned int i = 0; i < count; ++i) known |= selected(checks[i].name, {o});
        if (known) continue;
        *error = "no check named '" + o + "' (the checks: " + checkNames() + ")";
        return false;
    }
    return true;
}

// Validate's table: every option with its value, help and what it sets.
const CommandLine<ValidateSettings>& commandLine() {
    using S = ValidateSettings;
    static const CommandLine<S> line = {
        "validate",
        "check the unit under everything a host may do",
        {"PLUGIN.so [OPTIONS]"},
        "Loads the plug-in and checks its unit as a host would drive it: block lengths, channel counts, unwritten "
        "samples, writes outside the buffers, in-place and misaligned buffers, split reads, both processing paths "
        "against the curve, odd parameter values, a parameter set from another thread, allocation, locks and "
        "system calls on the audio path, create/release cycles, create's calls of the host's applyParameter "
        "(create-defaults), every callback with a null state (null-state) and an overwritten descriptor; it also "
        "reports the cost of denormal inputs. Each check runs in a child process: a crash or a hang fails that "
        "check only.",
        {{"options",
          {
              {"--seed", "N", "seed of every random choice (default: a new one, printed)",
               [](S& s, const std::string& v, Want* want) {
                   want->kind = "a number from 0 to 4294967295";
                   return s.haveSeed = parseSeed(v, &s.seed);
               }},
              {"--quick", nullptr, "fewer random cases (for CI); the checks stay the same", flag(&S::quick)},
              {"--json", nullptr,
               "print the report as one JSON object at the end, instead of a line per check as it ends: the "
               "plug-in, the seed, each check's outcome, time and lines, and the totals",
               flag(&S::json)},
              {"--only", "LIST", "run only these checks (a name, or its part before '/')",
               [](S& s, const std::string& v, Want* want) {
                   want->kind = "check names separated by commas";
                   const size_t before = s.only.size();
                   addNames(v, &s.only);
                   return s.only.size() > before;
               }},
          }}},
        "checks: " + checkNames(),
        "0 all passed, 1 a check failed or the plug-in did not load, 2 usage error",
        {1, 1},
        namesKnown,
    };
    return line;
}

// A seed for a run that was given none: new each time, and printed.
unsigned int freshSeed() {
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<unsigned int>(t.tv_sec) * 2654435761u ^ static_cast<unsigned int>(t.tv_nsec) ^
           static_cast<unsigned int>(getpid());
}

const char* statusName(const Outcome& o) {
    return o.status == Outcome::PASSED ? "passed" : o.status == Outcome::SKIPPED ? "skipped" : "failed";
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
        if (settings.json)
            tally.checks.push_back({{"name", checks[i].name},
                                    {"status", statusName(o)},
                                    {"seconds", o.seconds},
                                    {"summary", o.summary},
                                    {"lines", o.lines}});
        else
            printOutcome(checks[i].name, settings.seed, o);
        tally.passed += o.status == Outcome::PASSED;
        tally.failed += o.status == Outcome::FAILED;
        tally.skipped += o.status == Outcome::SKIPPED;
    }
    return tally;
}

// The command that repeats the run.
std::string rerunLine(const ValidateSettings& settings) {
    return "zekt-host validate " + settings.pluginPath + " --seed " + std::to_string(settings.seed) +
           (settings.quick ? " --quick" : "");
}

// The totals, and after a failure the command that repeats the run; with
// --json, the whole report.
int reportTotals(const ValidateSettings& settings, const PluginLibrary& plugin, const Tally& tally) {
    if (settings.json) {
        printJson(stdout, {{"plugin", settings.pluginPath},
                           {"unit", plugin.descriptor().mName},
                           {"seed", settings.seed},
                           {"quick", settings.quick},
                           {"checks", tally.checks},
                           {"passed", tally.passed},
                           {"failed", tally.failed},
                           {"skipped", tally.skipped},
                           {"rerun", tally.failed ? Json(rerunLine(settings)) : Json()}});
    } else {
        printf("%u passed, %u failed", tally.passed, tally.failed);
        if (tally.skipped) printf(", %u skipped", tally.skipped);
        printf("\n");
        if (tally.failed) printf("rerun with: %s\n", rerunLine(settings).c_str());
    }
    return tally.failed ? EXIT_FAILURE_RUN : EXIT_OK;
}

}  // namespace

CommandHelp validateHelp() { return commandLine().help(); }

int cmdValidate(int argc, char** argv) {
    ValidateSettings settings;
    std::vector<std::string> words;
    const int parsed = parseCommandLine(commandLine(), argc, argv, &settings, &words);
    if (parsed != kRun) return parsed;
    settings.pluginPath = words[0];
    if (!settings.haveSeed) settings.seed = freshSeed();
    PluginLibrary plugin;
    std::string error;
    if (!openPlugin(&plugin, settings.pluginPath, &error)) return fail(EXIT_FAILURE_RUN, error);
    if (!settings.json)
        printf("validating %s (%s), seed %u%s\n", settings.pluginPath.c_str(), plugin.descriptor().mName, settings.seed,
               settings.quick ? ", quick" : "");
    return reportTotals(settings, plugin, runChecks(settings, plugin));
}

}  // namespace zekthost
