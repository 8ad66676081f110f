// The batch engine of `zekt-host process`: jobs run on a few threads, each
// through a unit of its own from the shared pool, while the calling thread
// draws the progress bar and watches for a stop signal.
#ifndef ZEKT_HOST_PROCESS_BATCH_H
#define ZEKT_HOST_PROCESS_BATCH_H

#include <stddef.h>

#include <functional>
#include <vector>

#include "process/job.h"
#include "process/progress.h"

namespace zekthost {

/// How the jobs of a run ended.
struct BatchCounts {
    size_t finished = 0;     ///< written completely
    size_t failed = 0;       ///< stopped by an error of their own
    size_t interrupted = 0;  ///< stopped, or never started, on a stop signal
};

/// Called on a job thread, with the progress bar out of the way, for each
/// job that finished or failed (not for interrupted ones).
typedef std::function<void(const Job& job)> JobDone;

/// Calling thread: runs every job, `threads` at a time, and returns once all
/// have ended. A job that does not stop within a short grace after a stop
/// signal (blocked on a stalled pipe or a FIFO without a reader) ends the
/// process: every temporary is removed and the exit status is 128 + the signal.
BatchCounts runAll(const JobContext& context, std::vector<Job>& jobs, size_t threads, Progress& progress,
                   const JobDone& done);

}  // namespace zekthost

#endif
