/*
 * Keeps one status line on stderr, redrawn in place from the counters that running jobs update;
 * mLock guards the line and mShown.
 */
#include "process/progress.h"

namespace zekthost {

namespace {
// How long the work runs before the progress bar appears.
const double kProgressDelaySeconds = 0.5;
}  // namespace

void Progress::draw(double elapsed) {
    if (!mEnabled || elapsed < kProgressDelaySeconds) return;
    long long done = 0, total = 0;
    bool known = true;
    double seconds = 0;
    for (const Job& j : *mJobs) {
        const long long d = j.done, t = j.total;
        const int rate = j.rate;
        done += d;
        // A total of -1 (not opened yet, or length unknown) drops the percentage, so the sum it
        // spoils is not shown.
        if (t < 0) known = false;
        total += t;
        // Summed per job as rates may differ: 480000 frames at 48000 are 10 s, shown as 2.0x after
        // 5 s.
        if (rate > 0) seconds += static_cast<double>(d) / rate;
    }
    const size_t finished = mFinished;
    std::lock_guard<std::mutex> lock(mLock);
    fputc('\r', stderr);
    if (mJobs->size() > 1) fprintf(stderr, "%zu/%zu files  ", finished, mJobs->size());
    if (known && total > 0)
        fprintf(stderr, "%lld/%lld frames  %5.1f%%", done, total,
                100.0 * static_cast<double>(done) / static_cast<double>(total));
    else
        fprintf(stderr, "%lld frames", done);
    fprintf(stderr, "  %.1fx real time\033[K", elapsed > 0 ? seconds / elapsed : 0.0);
    fflush(stderr);
    mShown = true;
}

void Progress::finish() {
    std::lock_guard<std::mutex> lock(mLock);
    clearLocked();
}

// The caller holds mLock. Writes nothing unless a bar is showing.
void Progress::clearLocked() {
    if (!mShown) return;
    fputs("\r\033[K", stderr);
    fflush(stderr);
    mShown = false;
}

}  // namespace zekthost
