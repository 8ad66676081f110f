// Semaphores: storage from the global pool, counting across real threads,
// null handles, an exhausted pool and a wait cut short by a signal.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "zekt/zekt_dsp.h"
#include "zekt/zekt_memory.h"
#include "zekt/zekt_os.h"

namespace {

// A non-null marker for a handle variable that has not been written. It is compared, never used as
// a semaphore.
ZEKT_OS_SEMAPHORE* const kUnwritten = reinterpret_cast<ZEKT_OS_SEMAPHORE*>(0x5a5a5a5a);

// An allocation callback that refuses each request, which makes the pool look exhausted whatever
// its bitmap holds.
void* noMemory(unsigned int, unsigned int) { return nullptr; }

/// A global pool over a small memory block, served from its bitmap so that
/// every allocation is visible in its statistics.
class PlatformSemaphore : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(RESULT_OK, mPool.init(mMemory, sizeof mMemory, 64));
        // Cleared after init, so that nothing init stores in the callbacks stays in force.
        mPool.mAllocCallback = nullptr;
        mPool.mReallocCallback = nullptr;
        mPool.mFreeCallback = nullptr;
        mRecord.mMemPool = &mPool;
        // Saved before the replacement, because TearDown must put the same record back for tests
        // that run later in this process.
        mPreviousGlobal = ZEKT::gGlobal;
        ZEKT::gGlobal = &mRecord;
    }
    void TearDown() override {
        // Read before close, while the statistics still describe what the test left behind. A
        // semaphore that was not freed shows up here in whichever test leaked it.
        EXPECT_EQ(0, mPool.mBytesInUse) << "every semaphore gave its storage back";
        mPool.close();
        ZEKT::gGlobal = mPreviousGlobal;
    }

    bool inPool(const void* p) const {
        const unsigned char* data = static_cast<const unsigned char*>(mPool.mData);
        const unsigned char* q = static_cast<const unsigned char*>(p);
        // The range is half open: the first byte of the blocks belongs to the pool, the byte just
        // past mSizeBytes does not.
        return q >= data && q < data + mPool.mSizeBytes;
    }

    alignas(256) unsigned char mMemory[16384];
    ZEKT::MemPool mPool;
    GlobalRecord mRecord = {};
    GlobalRecord* mPreviousGlobal = nullptr;
};

TEST_F(PlatformSemaphore, StorageComesFromTheGlobalPoolAndGoesBack) {
    ZEKT_OS_SEMAPHORE* sem = kUnwritten;
    ASSERT_EQ(RESULT_OK, ZEKT_OS_Semaphore_Create(&sem));
    EXPECT_TRUE(inPool(sem)) << sem;
    // mBytesInUse counts the bytes asked for, not whole blocks, so it equals sizeof(sem_t)
    // although the pool hands out blocks of 64 bytes.
    EXPECT_EQ(static_cast<int>(sizeof(sem_t)), mPool.mBytesInUse);
    EXPECT_EQ(RESULT_OK, ZEKT_OS_Semaphore_Free(sem));
    EXPECT_EQ(0, mPool.mBytesInUse);
}

TEST_F(PlatformSemaphore, CountsSignalsAndBlocksWhenAtZero) {
    ZEKT_OS_SEMAPHORE* sem = nullptr;
    ASSERT_EQ(RESULT_OK, ZEKT_OS_Semaphore_Create(&sem));
    // The flag differs between the two signals, yet each must add exactly one to the count, which
    // the two waits below then take without blocking.
    EXPECT_EQ(RESULT_OK, ZEKT_OS_Semaphore_Signal(sem, false));
    EXPECT_EQ(RESULT_OK, ZEKT_OS_Semaphore_Signal(sem, true));
    EXPECT_EQ(RESULT_OK, ZEKT_OS_Semaphore_Wait(sem));
    EXPECT_EQ(RESULT_OK, ZEKT_OS_Semaphore_Wait(sem));

    std::atomic<bool> passed{false};
    std::thread waiter([&] {
        EXPECT_EQ(RESULT_OK, ZEKT_OS_Semaphore_Wait(sem));
        passed = true;
    });
    // A waiter that starts late leaves passed false as well, so a slow machine cannot make this
    // check fail by mistake.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(passed) << "a third wait after two signals went through";
    EXPECT_EQ(RESULT_OK, ZEKT_OS_Semaphore_Signal(sem, false));
    waiter.join();
    EXPECT_TRUE(passed);
    EXPECT_EQ(RESULT_OK, ZEKT_OS_Semaphore_Free(sem));
}

// Two threads hand a turn back and forth; each sees the other's every step.
TEST_F(PlatformSemaphore, HandsTurnsBetweenThreads) {
    // Both start at zero, so each thread blocks until the other has signalled. In round 0 this
    // thread turns 0 into 1 and signals ping; the partner turns 1 into 2 and signals pong. After
    // 200 rounds shared is 400.
    ZEKT_OS_SEMAPHORE *ping = nullptr, *pong = nullptr;
    ASSERT_EQ(RESULT_OK, ZEKT_OS_Semaphore_Create(&ping));
    ASSERT_EQ(RESULT_OK, ZEKT_OS_Semaphore_Create(&pong));
    EXPECT_NE(ping, pong);
    const int kTurns = 200;
    int shared = 0;  // written in turns only: the semaphores order the accesses
    std::thread partner([&] {
        for (int i = 0; i < kTurns; ++i) {
            // Inside the lambda a failed ASSERT returns from the partner thread only, not from the
            // test.
            ASSERT_EQ(RESULT_OK, ZEKT_OS_Semaphore_Wait(ping));
            EXPECT_EQ(2 * i + 1, shared);
            ++shared;
            ASSERT_EQ(RESULT_OK, ZEKT_OS_Semaphore_Signal(pong, false));
        }
    });
    for (int i = 0; i < kTurns; ++i) {
        EXPECT_EQ(2 * i, shared);
        ++shared;
        ASSERT_EQ(RESULT_OK, ZEKT_OS_Semaphore_Signal(ping, false));
        ASSERT_EQ(RESULT_OK, ZEKT_OS_Semaphore_Wait(pong));
    }
    partner.join();
    EXPECT_EQ(2 * kTurns, shared);
    EXPECT_EQ(RESULT_OK, ZEKT_OS_Semaphore_Free(ping));
    EXPECT_EQ(RESULT_OK, ZEKT_OS_Semaphore_Free(pong));
}

TEST_F(PlatformSemaphore, NullHandlesAreRefusedAndTouchNoPool) {
    EXPECT_EQ(RESULT_INVALID_ARGUMENT, ZEKT_OS_Semaphore_Create(nullptr));
    EXPECT_EQ(RESULT_INVALID_ARGUMENT, ZEKT_OS_Semaphore_Wait(nullptr));
    EXPECT_EQ(RESULT_INVALID_ARGUMENT, ZEKT_OS_Semaphore_Signal(nullptr, false));
    EXPECT_EQ(RESULT_INVALID_ARGUMENT, ZEKT_OS_Semaphore_Free(nullptr));
    EXPECT_EQ(0, mPool.mBlocksInUse);
    // The peak would keep the trace of a block that was taken and given back within a call, which
    // the current count cannot show.
    EXPECT_EQ(0, mPool.mBlocksInUseMax) << "no block was ever taken";
}

TEST_F(PlatformSemaphore, ExhaustedPoolLeavesTheHandlePlaceUntouched) {
    // Set after SetUp has cleared the callbacks. The pool now asks this function instead of its
    // bitmap, so creation fails for want of storage.
    mPool.mAllocCallback = noMemory;
    ZEKT_OS_SEMAPHORE* sem = kUnwritten;
    EXPECT_EQ(RESULT_OUT_OF_RESOURCES, ZEKT_OS_Semaphore_Create(&sem));
    EXPECT_EQ(kUnwritten, sem);
}

// The handler has to exist although it does nothing: the default action of SIGUSR1 ends the
// process, and an ignored signal would not interrupt a wait.
void ignoreSignal(int) {}

// A wait cut short by a signal is not retried: it reports the failure, and
// the count stays as it was.
TEST_F(PlatformSemaphore, WaitCutShortByASignalFailsAndTakesNothing) {
    struct sigaction action = {}, previous = {};
    // With SA_RESTART the blocked wait would be resumed after the handler, and the loop below
    // would never see it return.
    action.sa_handler = ignoreSignal;  // no SA_RESTART
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(0, sigaction(SIGUSR1, &action, &previous));
    ZEKT_OS_SEMAPHORE* sem = nullptr;
    ASSERT_EQ(RESULT_OK, ZEKT_OS_Semaphore_Create(&sem));

    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        EXPECT_EQ(RESULT_OUT_OF_RESOURCES, ZEKT_OS_Semaphore_Wait(sem));
        returned = true;
    });
    while (!returned) {  // repeated: a signal may come before the wait begins
        // The waiter is joined only after the loop, so its handle stays valid even if it finishes
        // between the test of returned and this call.
        pthread_kill(waiter.native_handle(), SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    waiter.join();
    // Put back after the join, because a signal still pending for the waiter would end the process
    // under the default action.
    sigaction(SIGUSR1, &previous, nullptr);

    // The count was zero during the interrupted wait. Had that wait taken one from it, the single
    // signal here would be used up and the next wait would block.
    EXPECT_EQ(RESULT_OK, ZEKT_OS_Semaphore_Signal(sem, false));
    EXPECT_EQ(RESULT_OK, ZEKT_OS_Semaphore_Wait(sem)) << "the one signal is still counted";
    EXPECT_EQ(RESULT_OK, ZEKT_OS_Semaphore_Free(sem));
}

}  // namespace
