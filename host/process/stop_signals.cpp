#include "process/stop_signals.h"

#include <errno.h>
#include <signal.h>

#include <atomic>
#include <initializer_list>

namespace zekthost {

namespace {

// What asked the run to stop: a signal's number (positive), or the negated
// errno value of standard output's failure; 0 while nothing did. Set by the
// handler and by stopForOutputFailure, the first one only.
std::atomic<int> gStop{0};
static_assert(ATOMIC_INT_LOCK_FREE == 2, "the stop flag is set from a signal handler");

void stopFor(int reason) {
    int none = 0;
    gStop.compare_exchange_strong(none, reason);
}

extern "C" void onStopSignal(int sig) { stopFor(sig); }

}  // namespace

void catchStopSignals() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction sa = {}, old = {};
        sa.sa_handler = onStopSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(sig, &sa, &old);
        if (old.sa_handler == SIG_IGN) sigaction(sig, &old, nullptr);
    }
    signal(SIGPIPE, SIG_IGN);
}

void stopForOutputFailure(int error) { stopFor(-(error > 0 ? error : EIO)); }

bool stopRequested() { return gStop.load(std::memory_order_relaxed) != 0; }

int stopSignal() {
    const int reason = gStop.load(std::memory_order_relaxed);
    return reason > 0 ? reason : 0;
}

int outputFailure() {
    const int reason = gStop.load(std::memory_order_relaxed);
    return reason < 0 ? -reason : 0;
}

int stoppedStatus() { return stopSignal() ? 128 + stopSignal() : 1; }

const char* stopSignalName(int sig) { return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP"; }

}  // namespace zekthost
