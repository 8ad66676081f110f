// zekt-host: the reference host of ZEKT plug-ins.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "commands.h"

#ifndef ZEKT_VERSION
// Fallback for a build that does not define ZEKT_VERSION itself; --version then prints "zekt-host
// unknown".
#define ZEKT_VERSION "unknown"
#endif

namespace zekthost {

// Adds the program's prefix and the newline itself, so callers pass neither. The format goes to
// vfprintf, so text that may hold a percent sign, such as a path or a ready-made message, has to
// be passed through "%s".
void printError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    fputs("zekt-host: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
}

}  // namespace zekthost

namespace {

// Every subcommand: its name, what it does in a line, its usage line and its
// entry, which takes the arguments after the name and returns the exit status.
struct Command {
    const char* name;
    const char* summary;
    const char* usage;
    int (*entry)(int argc, char** argv);
};

// Both usage and main walk this table, so a new row appears in the help and becomes callable at
// once.
const Command kCommands[] = {
    {"info", "print the unit's descriptor", "PLUGIN.so", zekthost::cmdInfo},
    {"process", "run audio through one unit", "PLUGIN.so [IN] OUT", zekthost::cmdProcess},
    {"live", "run one unit in a JACK client", "PLUGIN.so [OPTIONS]", zekthost::cmdLive},
    {"curve", "print (or plot) the transfer curve", "PLUGIN.so", zekthost::cmdCurve},
    {"validate", "check the unit under everything a host may do", "PLUGIN.so [--quick]", zekthost::cmdValidate},
    {"analyze", "measure gain, THD, harmonics and aliasing", "PLUGIN.so [OPTIONS]", zekthost::cmdAnalyze},
};

void usage(FILE* to) {
    fprintf(to, "usage: zekt-host COMMAND [ARGS]\n\ncommands:\n");
    for (const Command& c : kCommands) fprintf(to, "  %-8s %-22s %s\n", c.name, c.usage, c.summary);
    fprintf(to,
            "\n'zekt-host COMMAND --help' describes a command.\n"
            "exit status: 0 success, 1 processing failure, 2 usage error\n");
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come before the comparisons below: without a command argv[1] is null or absent, and
    // strcmp would read through it.
    if (argc < 2) {
        zekthost::printError("no command given (try 'zekt-host --help')");
        return zekthost::EXIT_USAGE;
    }
    if (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0) {
        usage(stdout);
        return zekthost::EXIT_OK;
    }
    if (strcmp(argv[1], "--version") == 0) {
        printf("zekt-host %s\n", ZEKT_VERSION);
        return zekthost::EXIT_OK;
    }
    for (const Command& c : kCommands) {
        // The entry sees neither the program's nor the command's name. For "zekt-host process a.so
        // out.wav" argc is 4, so it gets 2 arguments and its argv[0] is "a.so".
        if (strcmp(argv[1], c.name) == 0) return c.entry(argc - 2, argv + 2);
    }
    zekthost::printError("unknown command '%s' (try --help)", argv[1]);
    return zekthost::EXIT_USAGE;
}
