// The millisecond time stamp and sleeping.
#include <sys/time.h>
#include <time.h>

#include <atomic>

#include "zekt/zekt_os.h"

namespace {

// The time base: the whole second of the process's first time query. It is
// set without a lock; two threads making the first query at once may both
// set it, each with its own reading. The base is written before the flag
// (release) and read after it (acquire), so a thread that sees the flag set
// also sees a base. On x86 these are plain loads and stores.
std::atomic<int32_t> sTimeStarted{0};
std::atomic<int32_t> sTimeBaseSeconds{0};

static_assert(std::atomic<int32_t>::is_always_lock_free, "the time base takes no lock");

uint32_t baseSeconds(int32_t nowSeconds) {
    if (sTimeStarted.load(std::memory_order_acquire) == 0) {
        sTimeBaseSeconds.store(nowSeconds, std::memory_order_relaxed);
        sTimeStarted.store(1, std::memory_order_release);
    }
    return static_cast<uint32_t>(sTimeBaseSeconds.load(std::memory_order_relaxed));
}

}  // namespace

ResultCode ZEKT_OS_Time_GetNs(unsigned int* timeStamp) {
    timeval now;
    gettimeofday(&now, nullptr);
    const uint32_t seconds = static_cast<uint32_t>(now.tv_sec);
    const uint32_t elapsed = seconds - baseSeconds(static_cast<int32_t>(now.tv_sec));
    // Whole milliseconds times 1000, wrapping modulo 2^32.
    const uint32_t milliseconds = elapsed * 1000u + static_cast<uint32_t>(now.tv_usec) / 1000u;
    *timeStamp = milliseconds * 1000u;
    return RESULT_OK;
}

ResultCode ZEKT_OS_Time_Sleep(unsigned int milliseconds) {
    // Seconds and nanoseconds: every 32-bit millisecond count fits, nothing wraps.
    timespec duration;
    duration.tv_sec = static_cast<time_t>(milliseconds / 1000u);
    duration.tv_nsec = static_cast<long>(milliseconds % 1000u) * 1000000L;
    nanosleep(&duration, nullptr);  // a signal may cut the sleep short
    return RESULT_OK;
}
