// The validator's fork runner: each check runs in a child process of its own,
// so that a crash or a hang is one failed check and not the end of the run.
#ifndef ZEKT_HOST_VALIDATE_CHECK_RUNNER_H
#define ZEKT_HOST_VALIDATE_CHECK_RUNNER_H

#include <string>
#include <vector>

#include "validate/check_list.h"
#include "plugin_host.h"

namespace zekthost {

/// How one check ended, as the command reports it.
struct Outcome {
    enum Status { PASSED, FAILED, SKIPPED } status = FAILED;
    std::string summary;             ///< the check's one-line result, or why it failed
    std::vector<std::string> lines;  ///< shown under the result
    double seconds = 0;              ///< wall time from fork to exit
};

/// Runs the check in a child process with a time limit (300 s with `quick`,
/// else 1800 s) and reads its report. A crash, a timeout or an exit without
/// a shown failure is a failed outcome that says so.
Outcome runCheck(const CheckDefinition& check, const PluginLibrary& plugin, unsigned int seed, bool quick);

}  // namespace zekthost

#endif
