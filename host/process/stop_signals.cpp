#include "process/stop_signals.h"

#include <signal.h>

#include <atomic>
#include <initializer_list>

namespace zekthost {

namespace {

// The signal that asked the run to stop, or 0. Set by the handler only.
std::atomic<int> gStopSignal{0};
static_assert(ATOMIC_INT_LOCK_FREE == 2, "the stop flag is set from a signal handler");

extern "C" void onStopSignal(int sig) {
    int none = 0;
    gStopSignal.compare_exchange_strong(none, sig);
}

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
}

bool stopRequested() { return gStopSignal.load(std::memory_order_relaxed) != 0; }

int stopSignal() { return gStopSignal.load(std::memory_order_relaxed); }

const char* stopSignalName(int sig) { return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP"; }

}  // namespace zekthost
