// What a check of 'zekt-host validate' works with, and where its findings go.
#ifndef ZEKT_HOST_VALIDATE_CHECK_CONTEXT_H
#define ZEKT_HOST_VALIDATE_CHECK_CONTEXT_H

#include <stdarg.h>
#include <stdio.h>

#include "plugin_host.h"

namespace zekthost {

/// What a check works with, and where its findings go. Lines written to the
/// report: "S text" (the check's one-line result), "I text" (a line shown
/// under it), "D text" (a failure shown under it) and, last, "F count" (how
/// many failures there were).
class CheckContext {
public:
    CheckContext(const PluginLibrary& plugin, unsigned int seed, bool quick, FILE* report);

    const PluginLibrary& plugin;
    const ZEKT::ZEKT_DSP_DESCRIPTION_EX& descriptor;
    const unsigned int seed;
    const bool quick;

    /// The check's one-line result (the last one given is shown).
    void summary(const char* format, ...) __attribute__((format(printf, 2, 3)));
    /// A line of information shown under the result, pass or fail.
    void info(const char* format, ...) __attribute__((format(printf, 2, 3)));
    /// Counts a failure; the first few are shown with their text. Returns false.
    bool failure(const char* format, ...) __attribute__((format(printf, 2, 3)));
    /// Marks the check as not applicable here, with the reason as its result.
    void skip(const char* reason);

    unsigned int failures() const { return mFailures; }
    bool skipped() const { return mSkipped; }
    /// Reports how many failures were not shown; call once at the end.
    void finish();

private:
    void line(char tag, const char* format, va_list args);

    FILE* mReport;
    unsigned int mFailures = 0;
    bool mSkipped = false;
};

}  // namespace zekthost

#endif
