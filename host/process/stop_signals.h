// Ctrl-C, SIGTERM and SIGHUP during `zekt-host process`: the handler only
// notes the signal; the jobs look between blocks and stop. A standard output
// that can no longer be written stops the run the same way.
#ifndef ZEKT_HOST_PROCESS_STOP_SIGNALS_H
#define ZEKT_HOST_PROCESS_STOP_SIGNALS_H

namespace zekthost {

/// Main thread: catches SIGINT, SIGTERM and SIGHUP, leaving one ignored when
/// the run began with it ignored (as nohup starts its command). Ignores
/// SIGPIPE: a write to a pipe or FIFO whose reader left fails (EPIPE) for
/// the job or the report that made it, instead of ending the whole run.
void catchStopSignals();
/// Any thread: stops the run as a stop signal does, because writing standard
/// output failed with the errno value `error`. The first reason given stays.
void stopForOutputFailure(int error);
/// Any thread: true once a stop signal arrived or standard output failed.
bool stopRequested();
/// Any thread: the first stop signal that arrived, or 0.
int stopSignal();
/// Any thread: the errno value that stopForOutputFailure was given, or 0.
int outputFailure();
/// The exit status of a run that stopped: 128 + the stop signal's number, or
/// 1 when standard output failed first.
int stoppedStatus();
/// "SIGINT", "SIGTERM" or "SIGHUP".
const char* stopSignalName(int sig);

}  // namespace zekthost

#endif
