#include "process/batch.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "process/report.h"
#include "process/stop_signals.h"
#include "audio/temp_file.h"

namespace zekthost {

namespace {

// How long jobs get to stop after a stop signal (or standard output's
// failure) before the run removes their temporaries itself and exits: a job
// blocked on a stalled pipe or a FIFO without a reader never reaches its
// next block.
const std::chrono::seconds kStopGrace(2);

// A job that does not stop in time: its temporaries go, and so does the run.
[[noreturn]] void abandonStuckRun(size_t finished, size_t failed, const std::vector<Job>& jobs) {
    removeAllTemporaries();
    const std::string line = std::string(isatty(STDERR_FILENO) ? "\r\033[K" : "") +
                             "zekt-host: " + stoppedLine(finished, failed, jobs.size(), jobs[0].work.out) + "\n";
    const ssize_t written = write(STDERR_FILENO, line.data(), line.size());
    (void)written;
    _exit(stoppedStatus());
}

// The shared state of one run's threads.
struct Run {
    Run(const JobContext& c, std::vector<Job>& j, Progress& p, const JobDone& d)
        : context(c), jobs(j), progress(p), done(d) {}

    const JobContext& context;
    std::vector<Job>& jobs;
    Progress& progress;
    const JobDone& done;
    std::atomic<size_t> next{0}, finished{0}, failed{0}, interrupted{0};
    std::mutex lock;
    std::condition_variable ended;
    size_t running = 0;
};

// A job thread: takes the next job until none is left.
void work(Run& run) {
    for (size_t i; (i = run.next++) < run.jobs.size();) {
        Job& job = run.jobs[i];
        job.interrupted = stopRequested();
        job.ok = !job.interrupted && runJob(run.context, job);
        if (job.ok)
            ++run.finished;
        else if (job.interrupted)
            ++run.interrupted;
        else
            ++run.failed;
        run.progress.fileFinished();
        if (!job.interrupted) run.progress.print([&] { run.done(job); });
    }
    std::lock_guard<std::mutex> lock(run.lock);
    --run.running;
    run.ended.notify_all();
}

// The calling thread: draws the bar until every job thread has ended.
void watch(Run& run) {
    const auto start = std::chrono::steady_clock::now();
    auto stopSeen = start;
    std::unique_lock<std::mutex> lock(run.lock);
    while (run.running > 0) {
        run.ended.wait_for(lock, std::chrono::milliseconds(100));
        if (run.running == 0) break;
        const auto now = std::chrono::steady_clock::now();
        if (!stopRequested())
            stopSeen = now;
        else if (now - stopSeen > kStopGrace)
            abandonStuckRun(run.finished, run.failed, run.jobs);
        lock.unlock();
        run.progress.draw(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        lock.lock();
    }
}

}  // namespace

BatchCounts runAll(const JobContext& context, std::vector<Job>& jobs, size_t threads, Progress& progress,
                   const JobDone& done) {
    Run run(context, jobs, progress, done);
    run.running = threads;
    std::vector<std::thread> pool;
    for (size_t t = 0; t < threads; ++t) pool.emplace_back(work, std::ref(run));
    watch(run);
    for (std::thread& t : pool) t.join();
    progress.finish();
    BatchCounts counts;
    counts.finished = run.finished;
    counts.failed = run.failed;
    counts.interrupted = run.interrupted;
    return counts;
}

}  // namespace zekthost
