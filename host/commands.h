// Subcommands of zekt-host. Each takes the arguments after its own name and
// returns the process exit status.
#ifndef ZEKT_HOST_COMMANDS_H
#define ZEKT_HOST_COMMANDS_H

namespace zekthost {

enum ExitStatus {
    EXIT_OK = 0,           ///< success
    EXIT_FAILURE_RUN = 1,  ///< the work failed (plug-in, file or processing)
    EXIT_USAGE = 2,        ///< bad command line
};

int cmdInfo(int argc, char** argv);
int cmdProcess(int argc, char** argv);
int cmdLive(int argc, char** argv);
int cmdCurve(int argc, char** argv);
int cmdValidate(int argc, char** argv);
int cmdAnalyze(int argc, char** argv);

/// Prints "zekt-host: <message>" on standard error.
void printError(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zekthost

#endif
