// Ctrl-C, SIGTERM and SIGHUP during `zekt-host process`: the handler only
// notes the signal; the jobs look between blocks and stop.
#ifndef ZEKT_HOST_PROCESS_STOP_SIGNALS_H
#define ZEKT_HOST_PROCESS_STOP_SIGNALS_H

namespace zekthost {

/// Main thread: catches SIGINT, SIGTERM and SIGHUP, leaving one ignored when
/// the run began with it ignored (as nohup starts its command).
void catchStopSignals();
/// Any thread: true once a stop signal arrived.
bool stopRequested();
/// Any thread: the first stop signal that arrived, or 0.
int stopSignal();
/// "SIGINT", "SIGTERM" or "SIGHUP".
const char* stopSignalName(int sig);

}  // namespace zekthost

#endif
