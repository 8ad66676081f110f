/*
 * Messages go to standard error as one prefixed line; fail also hands its status back, so a caller
 * can report and return in one statement.
 */
#include "cli/command.h"

#include <stdarg.h>

namespace zekthost {

void printError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    fputs("zekt-host: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
}

int fail(int status, const std::string& error) {
    // Passing the message through "%s" keeps a percent sign in it from being read as a conversion.
    printError("%s", error.c_str());
    return status;
}

}  // namespace zekthost
