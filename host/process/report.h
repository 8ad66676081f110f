// What `zekt-host process` prints about a run: the report of a single file,
// a line per file of a batch, the pool's statistics and the line a stopped
// run ends with.
#ifndef ZEKT_HOST_PROCESS_REPORT_H
#define ZEKT_HOST_PROCESS_REPORT_H

#include <stdio.h>

#include <string>

#include "cli/json.h"
#include "process/job.h"
#include "process/settings.h"

namespace zekthost {

/// The report of a single run, for a person to read.
void printReport(FILE* to, const JobReport& r, const ZEKT::ZEKT_DSP_DESCRIPTION_EX& desc, const ProcessSettings& s);
/// One line for a finished file of a batch.
void printBatchLine(FILE* to, const JobReport& r);
/// The memory pool's size, use and peak.
void printStats(FILE* to, const PoolStats& s);

/// The report of one file as JSON (--json), with the text report's
/// figures: the input, each parameter, the chain and its latency, the path,
/// both sides' levels and NaN and infinite counts, clipped samples, the
/// output and the time taken.
Json reportJson(const JobReport& r, const ZEKT::ZEKT_DSP_DESCRIPTION_EX& desc, const ProcessSettings& s);
/// The memory pool's figures as JSON.
Json poolJson(const PoolStats& s);
/// The line a stopped run ends with: what stopped it (stop_signals.h), which
/// files were finished (and, for a single run, whether its OUT was cut short
/// or not written).
std::string stoppedLine(size_t finished, size_t failed, size_t total, const std::string& out);

}  // namespace zekthost

#endif
