// The progress bar of `zekt-host process` on standard error: frames, the
// share done and the speed as a multiple of real time, drawn by the waiting
// thread while the jobs run. Report lines and error messages take the same
// lock and clear the bar first.
#ifndef ZEKT_HOST_PROCESS_PROGRESS_H
#define ZEKT_HOST_PROCESS_PROGRESS_H

#include <stdio.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "process/job.h"

namespace zekthost {

class Progress {
public:
    /// Draws nothing unless `enabled` (standard error is a terminal and the
    /// user did not ask for quiet).
    Progress(bool enabled, const std::vector<Job>* jobs) : mEnabled(enabled), mJobs(jobs) {}

    /// The waiting thread: redraws the bar once the run is `elapsed` seconds old.
    void draw(double elapsed);
    /// Any thread: runs `print` (which writes a line) with the bar out of the way.
    template <typename F>
    void print(F&& print) {
        std::lock_guard<std::mutex> lock(mLock);
        clearLocked();
        print();
    }
    /// The waiting thread, at the end: clears the bar.
    void finish();
    /// Any job thread: one more file is done.
    void fileFinished() { ++mFinished; }

private:
    void clearLocked();

    bool mEnabled;
    const std::vector<Job>* mJobs;
    std::atomic<size_t> mFinished{0};
    std::mutex mLock;
    bool mShown = false;
};

}  // namespace zekthost

#endif
