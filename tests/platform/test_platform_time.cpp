// The millisecond time stamp and sleeping. No test asserts an upper bound on
// a duration: machines may be slow and loaded.
#include <pthread.h>
#include <signal.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "zekt/zekt_os.h"

namespace {

uint64_t wallMilliseconds(const timeval& t) {
    return static_cast<uint64_t>(t.tv_sec) * 1000u + static_cast<uint64_t>(t.tv_usec) / 1000u;
}

TEST(PlatformTime, StampIsTheClocksWholeMillisecondsInMicroseconds) {
    for (int i = 0; i < 20; ++i) {
        timeval before, after;
        unsigned int stamp = 1;
        gettimeofday(&before, nullptr);
        const ResultCode result = ZEKT_OS_Time_GetNs(&stamp);
        gettimeofday(&after, nullptr);
        EXPECT_EQ(RESULT_OK, result);
        EXPECT_EQ(0u, stamp % 1000u) << "stamp " << stamp;
        // The millisecond within the second is the clock's at the moment of the call.
        const unsigned int millisecond = stamp / 1000u % 1000u;
        bool matched = false;
        for (uint64_t t = wallMilliseconds(before); t <= wallMilliseconds(after) && !matched; ++t) {
            matched = t % 1000u == millisecond;
        }
        EXPECT_TRUE(matched) << "stamp " << stamp << " between clock readings " << wallMilliseconds(before) << " and "
                             << wallMilliseconds(after);
        ZEKT_OS_Time_Sleep(1);
    }
}

TEST(PlatformTime, SleepLetsTheStampAdvanceByAtLeastTheRequestedTime) {
    unsigned int first = 0, second = 0;
    ASSERT_EQ(RESULT_OK, ZEKT_OS_Time_GetNs(&first));
    EXPECT_EQ(RESULT_OK, ZEKT_OS_Time_Sleep(5));
    ASSERT_EQ(RESULT_OK, ZEKT_OS_Time_GetNs(&second));
    EXPECT_GE(second - first, 5000u) << "first " << first << ", second " << second;
    EXPECT_EQ(RESULT_OK, ZEKT_OS_Time_Sleep(0));
}

void ignoreSignal(int) {}

// 4294968 ms times 1000 wraps to 704 us in 32 bits; the sleep must last its
// whole 71.6 minutes. A signal cuts it short so that the test ends.
TEST(PlatformTime, LongSleepDoesNotWrapAndASignalCutsItShort) {
    struct sigaction action = {}, previous = {};
    action.sa_handler = ignoreSignal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(0, sigaction(SIGUSR1, &action, &previous));

    std::atomic<bool> started{false}, woke{false};
    std::thread sleeper([&] {
        started = true;
        EXPECT_EQ(RESULT_OK, ZEKT_OS_Time_Sleep(4294968u));
        woke = true;
    });
    while (!started) {
        std::this_thread::yield();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(woke) << "a sleep of 4294968 ms returned within 100 ms";
    while (!woke) {  // repeated: the first signal may come before the sleep begins
        pthread_kill(sleeper.native_handle(), SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    sleeper.join();
    sigaction(SIGUSR1, &previous, nullptr);
}

}  // namespace
