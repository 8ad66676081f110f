// zekt-host: the reference host of ZEKT plug-ins. main holds the table of
// commands; `help` lays out their own tables as the list of commands, a
// command's help or the manual page.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/suggest.h"
#include "commands.h"

#ifndef ZEKT_VERSION
// Used when the build passes no version of its own. A definition from the build must be a string
// too, since printf takes it through %s.
#define ZEKT_VERSION "unknown"
#endif

namespace zekthost {

namespace {

// Declared ahead of the table because the two depend on each other: kCommands needs these
// addresses, and the body of cmdHelp walks kCommands.
int cmdHelp(int argc, char** argv);
CommandHelp helpHelp();

// Every command: its name, its entry (the arguments after the name in, the
// exit status out) and its table's help.
struct Command {
    const char* name;
    // The array starts at the first argument after the command's name, so there is no program name
    // in argv[0]. For 'zekt-host help live' the entry gets argc 1 and argv[0] "live".
    int (*entry)(int argc, char** argv);
    // A function rather than a stored CommandHelp, so the table holds plain addresses and a
    // command's help is built only when asked for.
    CommandHelp (*help)();
};

// The row order is the order in which the overview, the manual page and the error messages see the
// commands. Dispatch and help both take the first row whose name matches, so names must be unique.
// A new row is enough to make a command run and appear in the help.
const Command kCommands[] = {
    {"info", cmdInfo, infoHelp},    {"process", cmdProcess, processHelp},    {"live", cmdLive, liveHelp},
    {"curve", cmdCurve, curveHelp}, {"validate", cmdValidate, validateHelp}, {"analyze", cmdAnalyze, analyzeHelp},
    {"help", cmdHelp, helpHelp},
};

// The manual page's description, before the commands.
const char kIntro[] =
    "zekt-host loads a ZEKT plug-in library (PLUGIN.so) with dlopen and drives its unit as an audio engine "
    "does: it runs sound files through it, runs it live in a JACK client, prints and plots its transfer curve, "
    "measures what it does to a sine, and checks it under everything a host may do. The i386 package installs "
    "it as zekt-host32, beside the amd64 package's zekt-host.\n\n"
    "PLUGIN.so is a path, or a bare file name (zekt_distortion.so), which is looked for in the current folder, "
    "in LD_LIBRARY_PATH's folders, beside the host (in the build tree it was built in, or under the prefix it "
    "is installed in, where the packages put the plug-in), and where the loader finds libraries. The file is "
    "checked before it is loaded: a truncated or foreign file, or a plug-in of the other word size, is refused "
    "with one line.\n\n"
    "Every command parses its command line the same way: an option with a value takes it as --name VALUE or "
    "--name=VALUE, -- ends the options, and an unknown option, a missing value or a value given to a switch is "
    "one line and exit status 2. Parameters are named as the unit names them, whatever the case (Level=0.7, "
    "level=0.7); an unknown name gets the list of the unit's, and a value out of range is quoted back as it was "
    "typed.\n\n"
    "A file that a command writes (process OUT, each --outdir output, live --record OUT, curve --plot FILE, the "
    "images of analyze --plot DIR) is written under a hidden temporary name beside it and renamed over it when "
    "complete, so a failed or interrupted run leaves an existing file as it was; a temporary that a crash or "
    "SIGKILL leaves behind is removed by the next run that writes into its folder. A link is written through, a "
    "FIFO or character device in place; a folder, a socket, a block device, a loop of links and a read-only file "
    "(without --force) are refused.";

std::vector<CommandHelp> allHelp() {
    std::vector<CommandHelp> all;
    for (const Command& c : kCommands) all.push_back(c.help());
    return all;
}

// What help is asked to do.
struct HelpSettings {
    // Set through the member pointer given to flag() in helpLine.
    bool man = false;
};

const CommandLine<HelpSettings>& helpLine() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for each caller.
    static const CommandLine<HelpSettings> line = {
        "help",
        "list the commands, or describe one",
        {"[COMMAND]", "--man"},
        "Without COMMAND, lists the commands; with one, prints its help, as 'zekt-host COMMAND --help' does.",
        {{"options",
          {
              {"--man", nullptr, "print the manual page zekt-host(1) in roff (man -l - reads it)",
               flag(&HelpSettings::man)},
          }}},
        "",
        "0 success, 2 usage error (an unknown command)",
        {0, 1},
        nullptr,
    };
    return line;
}

CommandHelp helpHelp() { return helpLine().help(); }

int cmdHelp(int argc, char** argv) {
    HelpSettings s;
    std::vector<std::string> words;
    const int parsed = parseCommandLine(helpLine(), argc, argv, &s, &words);
    // Any result but kRun means there is nothing left to do here, and the value is itself the exit
    // status.
    if (parsed != kRun) return parsed;
    if (s.man) {
        if (!words.empty()) return fail(EXIT_USAGE, "--man prints the whole manual: give it no command");
        fputs(manualPage(allHelp(), kIntro, ZEKT_VERSION).c_str(), stdout);
        return EXIT_OK;
    }
    if (words.empty()) {
        fputs(overviewText(allHelp()).c_str(), stdout);
        return EXIT_OK;
    }
    // Collected while searching, and used only when no row matches; by then the loop has passed
    // the whole table, so the message lists every command.
    std::string names;
    for (const Command& c : kCommands) {
        if (words[0] == c.name) {
            fputs(helpText(c.help()).c_str(), stdout);
            return EXIT_OK;
        }
        // The separator goes before each name but the first: "info", then "info, process".
        names += std::string(names.empty() ? "" : ", ") + c.name;
    }
    return fail(EXIT_USAGE, "no command named '" + words[0] + "' (the commands: " + names + ")");
}

}  // namespace

}  // namespace zekthost

int main(int argc, char** argv) {
    using namespace zekthost;
    // Must come first: the tests below read argv[1].
    if (argc < 2) return fail(EXIT_USAGE, "no command given (try 'zekt-host help')");
    // Only the first argument is tested here; in 'zekt-host live --help' the option goes on to the
    // entry of live.
    if (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0) {
        fputs(overviewText(allHelp()).c_str(), stdout);
        return EXIT_OK;
    }
    if (strcmp(argv[1], "--version") == 0) {
        printf("zekt-host %s\n", ZEKT_VERSION);
        return EXIT_OK;
    }
    std::vector<std::string> names;
    for (const Command& c : kCommands) {
        // Drops the program's and the command's names: with argc 3, one argument is left.
        if (strcmp(argv[1], c.name) == 0) return c.entry(argc - 2, argv + 2);
        names.push_back(c.name);
    }
    // An empty hint means no suggestion, and the message then points to the help command instead.
    const std::string hint = didYouMean(argv[1], names);
    return fail(EXIT_USAGE,
                std::string("unknown command '") + argv[1] + "'" + (hint.empty() ? " (try 'zekt-host help')" : hint));
}
