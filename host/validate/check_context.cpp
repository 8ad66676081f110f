// The report a check writes for the command to read: one tagged line per
// finding, flushed at once so that a crash loses none of them.
#include "validate/check_context.h"

namespace zekthost {

namespace {
// Failures shown with their text; the rest are counted.
const unsigned int kMaxShown = 8;
}  // namespace

CheckContext::CheckContext(const PluginLibrary& library, unsigned int runSeed, bool quickRun, FILE* report)
    : plugin(library), descriptor(library.descriptor()), seed(runSeed), quick(quickRun), mReport(report) {}

void CheckContext::line(char tag, const char* format, va_list args) {
    fprintf(mReport, "%c ", tag);
    vfprintf(mReport, format, args);
    fputc('\n', mReport);
    fflush(mReport);
}

void CheckContext::summary(const char* format, ...) {
    va_list args;
    va_start(args, format);
    line('S', format, args);
    va_end(args);
}

void CheckContext::info(const char* format, ...) {
    va_list args;
    va_start(args, format);
    line('I', format, args);
    va_end(args);
}

bool CheckContext::failure(const char* format, ...) {
    if (++mFailures <= kMaxShown) {
        va_list args;
        va_start(args, format);
        line('D', format, args);
        va_end(args);
    }
    return false;
}

void CheckContext::skip(const char* reason) {
    mSkipped = true;
    summary("%s", reason);
}

void CheckContext::finish() {
    if (mFailures > kMaxShown) fprintf(mReport, "D ... and %u more\n", mFailures - kMaxShown);
    if (mFailures) fprintf(mReport, "F %u\n", mFailures);
    fflush(mReport);
}

}  // namespace zekthost
