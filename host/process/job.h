// One file's work in `zekt-host process`: open the input, take a unit and
// buffers from the shared pool, run every block through the unit, write the
// output and keep the figures for the report.
#ifndef ZEKT_HOST_PROCESS_JOB_H
#define ZEKT_HOST_PROCESS_JOB_H

#include <sndfile.h>

#include <atomic>
#include <string>
#include <vector>

#include "audio/levels.h"
#include "plugin_host.h"
#include "process/pool_turns.h"
#include "process/settings.h"

namespace zekthost {

/// What a finished job saw, for the report.
struct JobReport {
    std::string inName, outName;
    SF_INFO inInfo = {};
    int outFormat = 0;
    long long frames = 0;
    Levels in, out;
    bool clips = false;  ///< the output encoding is an integer one
    size_t clipped = 0;
    int ditherBits = 0;          ///< the bits TPDF dither was added at; 0: none
    bool keepsNonFinite = true;  ///< NaN and infinities written as they are (else as 0)
    bool sse = false;
    unsigned latency = 0;                 ///< frames of the chain's delay, removed from the output
    float matchedGain = 0;                ///< with --makeup match: the make-up gain the first pass found (linear)
    std::vector<std::string> paramTexts;  ///< each parameter's text after the run
    std::vector<float> paramValues;       ///< and its value
    double seconds = 0;                   ///< reading, processing and writing, by the clock
};

/// One file's work. `done`, `total` and `rate` are read by the progress bar
/// while the job runs.
struct Job {
    WorkItem work;
    std::atomic<long long> done{0};
    std::atomic<long long> total{-1};
    std::atomic<int> rate{0};
    bool ok = false;
    bool interrupted = false;  ///< stopped (or never started) on a stop signal
    std::string error;
    JobReport report;
};

/// What every job of a run shares.
struct JobContext {
    const PluginLibrary* plugin;
    HostPool* pool;
    const ProcessSettings* settings;
    PoolTurns* turns;
};

/// A job thread: runs `job` to its end. False with the reason in job.error
/// (or job.interrupted set) when it failed; OUT is then left as it was.
bool runJob(const JobContext& context, Job& job);

}  // namespace zekthost

#endif
