// Memory counters (registration, removal, pausing and the pool's updates),
// the self-registering counter, the single-allocation holder and the
// plain-named memory entry points.
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/pool.h"

using namespace pooltest;
using ZEKT::MemPool;

namespace {

// Checks how the pool keeps registered counters in step with the bytes in use, and how the holder
// and the plain-named entry points behave on top of the same pool. The tests share a fixture that
// gives each one a fresh global pool, with helpers to allocate and release. Counter tests register
// addresses, cause traffic and then read both the counter and the pool's slot table. A counter
// lives in the test's own stack, so it is removed before it goes out of scope.
const char kFile[] = "counters";

class Counters : public ::testing::Test {
protected:
    MemPool& pool() { return mGlobal.pool(); }
    void* alloc(int size) { return pool().alloc(size, kFile, 0, 0); }
    void release(void* p) { pool().free(p, kFile, 0, 0); }
    GlobalPool mGlobal;
};

TEST_F(Counters, FollowAllocReallocAndFree) {
    unsigned int c = 0;
    pool().addCounter(&c, kFile, 0);
    void* p = alloc(100);
    EXPECT_EQ(100u, c);
    p = pool().realloc(p, 300, kFile, 0, 0);
    // The counter moves by the difference: 100 plus 200.
    EXPECT_EQ(300u, c);
    release(p);
    EXPECT_EQ(0u, c);
    pool().removeCounter(&c, kFile, 0);
}

TEST_F(Counters, TakeTheLowestFreeSlotAndReuseIt) {
    unsigned int a = 0, b = 0, c = 0, d = 0;
    pool().addCounter(&a, kFile, 0);
    pool().addCounter(&b, kFile, 0);
    pool().addCounter(&c, kFile, 0);
    EXPECT_EQ(&a, pool().mCounter[0]);
    EXPECT_EQ(&b, pool().mCounter[1]);
    EXPECT_EQ(&c, pool().mCounter[2]);
    // A slot records the process id as its owner; 0 means free.
    EXPECT_EQ(static_cast<unsigned int>(getpid()), pool().mCounterThread[1]);
    pool().removeCounter(&b, kFile, 0);
    EXPECT_EQ(0u, pool().mCounterThread[1]);
    EXPECT_EQ(nullptr, pool().mCounter[1]);
    pool().addCounter(&d, kFile, 0);
    // Slot 1 was freed in the middle, and it is chosen before slot 3.
    EXPECT_EQ(&d, pool().mCounter[1]);
    for (unsigned int* x : {&a, &c, &d}) pool().removeCounter(x, kFile, 0);
    for (int i = 0; i < ZEKT::MEMPOOL_COUNTER_SLOTS; ++i) EXPECT_EQ(0u, pool().mCounterThread[i]) << i;
}

TEST_F(Counters, OneCounterInTwoSlotsCountsTwice) {
    unsigned int c = 0;
    pool().addCounter(&c, kFile, 0);
    pool().addCounter(&c, kFile, 0);
    release(alloc(10));
    void* p = alloc(10);
    // Each of the two slots adds 10 for the block still held; the pair before it cancelled out.
    EXPECT_EQ(20u, c);
    pool().removeCounter(&c, kFile, 0);
    EXPECT_EQ(nullptr, pool().mCounter[0]) << "the first slot goes";
    EXPECT_EQ(&c, pool().mCounter[1]);
    void* q = alloc(10);
    // One slot is left, so this block adds 10 once: 20 becomes 30.
    EXPECT_EQ(30u, c);
    release(p);
    release(q);
    // p was counted twice but is released once, which leaves 10.
    EXPECT_EQ(10u, c);
    pool().removeCounter(&c, kFile, 0);
}

TEST_F(Counters, PauseChangesOnlyTheFirstMatchingSlot) {
    // The fillers take slots 0 to 4. Freeing slot 3 makes the two registrations of c land in slots
    // 3 and 5, with a foreign counter between them.
    unsigned int fill[5] = {}, c = 0;
    for (unsigned int& f : fill) pool().addCounter(&f, kFile, 0);
    pool().removeCounter(&fill[3], kFile, 0);  // slot 3 free, slot 5 next
    pool().addCounter(&c, kFile, 0);
    pool().addCounter(&c, kFile, 0);
    ASSERT_EQ(&c, pool().mCounter[3]);
    ASSERT_EQ(&c, pool().mCounter[5]);
    pool().pauseCounter(&c, true, kFile, 0);
    EXPECT_TRUE(pool().mCounterPaused[3]);
    EXPECT_FALSE(pool().mCounterPaused[5]);
    void* p = alloc(10);
    EXPECT_EQ(10u, c) << "counted once, through slot 5";
    // The search stops at the first slot that matches, even if it is paused already, so slot 5
    // cannot be paused this way.
    pool().pauseCounter(&c, true, kFile, 0);  // slot 3 again
    EXPECT_FALSE(pool().mCounterPaused[5]);
    pool().pauseCounter(&c, false, kFile, 0);
    release(p);
    // One addition of 10 and two subtractions leave -10, which is 4294967286 in unsigned
    // arithmetic.
    EXPECT_EQ(static_cast<unsigned int>(-10), c) << "both slots count the release";
    // fill[3] was removed earlier, so its second removal finds no slot and does nothing.
    for (unsigned int& f : fill) pool().removeCounter(&f, kFile, 0);
    pool().removeCounter(&c, kFile, 0);
    pool().removeCounter(&c, kFile, 0);
}

TEST_F(Counters, APausedCounterRemovedAndRegisteredAgainCountsAtOnce) {
    unsigned int c = 0;
    pool().addCounter(&c, kFile, 0);
    pool().pauseCounter(&c, true, kFile, 0);
    // Both the allocation and the release pass while paused, so the counter misses the two of them
    // alike.
    release(alloc(50));
    EXPECT_EQ(0u, c);
    pool().pauseCounter(&c, false, kFile, 0);
    void* p = alloc(7);
    EXPECT_EQ(7u, c);
    // Paused with 7 on the counter; the release further down must bring it to 0 through the new
    // registration.
    pool().pauseCounter(&c, true, kFile, 0);
    pool().removeCounter(&c, kFile, 0);
    EXPECT_FALSE(pool().mCounterPaused[0]) << "removal clears the pause flag";
    pool().addCounter(&c, kFile, 0);
    release(p);
    EXPECT_EQ(0u, c);
    pool().removeCounter(&c, kFile, 0);
}

TEST_F(Counters, AReleaseOfAnEarlierBlockWraps) {
    void* p = alloc(16);
    unsigned int c = 0;
    pool().addCounter(&c, kFile, 0);
    release(p);
    // The block was allocated before registration, so 0 - 16 wraps to 2^32 - 16.
    EXPECT_EQ(4294967280u, c);
    pool().removeCounter(&c, kFile, 0);
}

TEST_F(Counters, UnknownCountersOtherIdentitiesAndNullChangeNothing) {
    unsigned int c = 0, stranger = 0;
    // Any id other than this process's will do; the slot then looks occupied by someone else.
    pool().mCounterThread[0] = static_cast<unsigned int>(getpid()) + 1;  // another process's slot
    pool().mCounter[0] = &stranger;
    pool().removeCounter(&c, kFile, 0);
    pool().pauseCounter(&c, true, kFile, 0);
    // The address matches but the owner does not, and a slot needs both to be removed or paused.
    pool().removeCounter(&stranger, kFile, 0);
    pool().pauseCounter(&stranger, true, kFile, 0);
    EXPECT_EQ(&stranger, pool().mCounter[0]);
    EXPECT_FALSE(pool().mCounterPaused[0]);
    release(alloc(10));
    // Traffic in this process leaves another process's counter alone.
    EXPECT_EQ(0u, stranger);
    pool().addCounter(nullptr, kFile, 0);
    EXPECT_EQ(0u, pool().mCounterThread[1]) << "a null counter is not registered";
    pool().addCounter(&c, kFile, 0);
    pool().removeCounter(&c, kFile, 0);
    pool().removeCounter(&c, kFile, 0);
    EXPECT_EQ(0u, pool().mCounterThread[1]);
    // removeCounter will not touch this slot, so the test clears by hand what it wrote by hand.
    pool().mCounterThread[0] = 0;
    pool().mCounter[0] = nullptr;
}

TEST_F(Counters, TheTableHoldsThirtyTwo) {
    unsigned int all[ZEKT::MEMPOOL_COUNTER_SLOTS] = {}, extra = 0;
    for (unsigned int& a : all) pool().addCounter(&a, kFile, 0);
    // With each slot taken, one more registration is dropped and the existing entries stay.
    pool().addCounter(&extra, kFile, 0);
    for (int i = 0; i < ZEKT::MEMPOOL_COUNTER_SLOTS; ++i) EXPECT_EQ(&all[i], pool().mCounter[i]);
    {
        ZEKT::LocalMemoryCounter local;
        void* p = alloc(100);
        EXPECT_EQ(0u, local.mCount) << "no slot was free";
        // The last slot still works, so the full table has not disturbed the updates.
        EXPECT_EQ(100u, all[31]);
        release(p);
    }
    for (unsigned int& a : all) pool().removeCounter(&a, kFile, 0);
}

TEST_F(Counters, LocalCounterCountsForItsLifetime) {
    void* p;
    {
        ZEKT::LocalMemoryCounter local;
        EXPECT_EQ(&local.mCount, pool().mCounter[0]);
        p = alloc(100);
        EXPECT_EQ(100u, local.mCount);
        release(p);
        EXPECT_EQ(0u, local.mCount);
        // Removing by hand is allowed; the object can still be read, but later traffic no longer
        // reaches it.
        local.remove();
        EXPECT_EQ(0u, pool().mCounterThread[0]);
        release(alloc(5));
        EXPECT_EQ(0u, local.mCount);
    }  // the second removal finds nothing
    EXPECT_EQ(0u, pool().mCounterThread[0]);
}

// Once removeCounter has returned, the pool never writes the counter again,
// even while another thread of the same process is allocating.
TEST_F(Counters, RemovalStopsUpdatesFromOtherThreadsAtOnce) {
    // Many short rounds with several allocating threads, so that removals
    // often fall in the middle of an update.
    const int kWorkers = 4;
    // A single removal would rarely meet an update halfway, hence the many rounds.
    for (int round = 0; round < 1000; ++round) {
        unsigned int c = 0;
        pool().addCounter(&c, kFile, 0);
        std::atomic<bool> stop(false), removed(false);
        std::atomic<int> before(0), after(0);
        std::vector<std::thread> workers;
        for (int w = 0; w < kWorkers; ++w) {
            workers.emplace_back([&] {
                while (!stop) {
                    void* p = pool().alloc(24, kFile, 0, 0);
                    pool().free(p, kFile, 0, 0);
                    // Pairs are counted by whether removal was already announced, which lets the
                    // main thread wait for traffic on both sides of it.
                    ++(removed ? after : before);
                }
            });
        }
        while (before < 10 * kWorkers) std::this_thread::yield();
        pool().removeCounter(&c, kFile, 0);
        removed = true;
        // Read atomically, because a worker writing at this moment is just what the test looks
        // for.
        const unsigned int atRemoval = __atomic_load_n(&c, __ATOMIC_RELAXED);
        while (after < 50 * kWorkers) std::this_thread::yield();
        // By now 200 more pairs have finished, giving a late write ample chance to show.
        stop = true;
        for (std::thread& t : workers) t.join();
        ASSERT_EQ(atRemoval, c) << "round " << round << ": the counter changed after its removal returned";
        // A worker holds at most one block of 24 bytes, so four workers leave a multiple of 24 no
        // larger than 96.
        EXPECT_TRUE(c % 24 == 0 && c <= 24u * kWorkers) << c;
    }
}

TEST_F(Counters, HolderStepByStep) {
    ZEKT::MemSingleton holder = {nullptr, 0};
    void* x = holder.alloc(64, kFile, 1);
    ASSERT_NE(nullptr, x);
    EXPECT_EQ(1u, holder.mRefCount);
    EXPECT_EQ(64, pool().mBytesInUse);
    // While the holder has memory, a further request only raises the count; its larger size is
    // ignored.
    EXPECT_EQ(x, holder.alloc(128, kFile, 2));
    EXPECT_EQ(2u, holder.mRefCount);
    EXPECT_EQ(64, pool().mBytesInUse) << "nothing more taken";
    holder.free(kFile, 3);
    EXPECT_EQ(x, holder.mMemory);
    EXPECT_EQ(1u, holder.mRefCount);
    holder.free(kFile, 4);
    EXPECT_EQ(nullptr, holder.mMemory);
    EXPECT_EQ(0u, holder.mRefCount);
    EXPECT_EQ(0, pool().mBytesInUse);
    // At count 0 a further free changes nothing, so the unsigned count does not wrap.
    holder.free(kFile, 5);
    EXPECT_EQ(0u, holder.mRefCount);
}

TEST_F(Counters, HolderOnAnExhaustedPool) {
    mGlobal.exhaust();
    ZEKT::MemSingleton holder = {nullptr, 0};
    EXPECT_EQ(nullptr, holder.alloc(64, kFile, 1));
    // The count rises even though no memory came, so each alloc still needs its matching free.
    EXPECT_EQ(1u, holder.mRefCount);
    mGlobal.give();
    EXPECT_EQ(nullptr, holder.alloc(64, kFile, 1)) << "the pool is not asked again";
    EXPECT_EQ(2u, holder.mRefCount);
    const int blocks = pool().mBlocksInUse;
    // Without memory the holder just counts down and leaves the pool alone.
    holder.free(kFile, 2);
    holder.free(kFile, 3);
    EXPECT_EQ(0u, holder.mRefCount);
    EXPECT_EQ(blocks, pool().mBlocksInUse);
    EXPECT_NE(nullptr, holder.alloc(64, kFile, 4)) << "count 0 again: the pool is asked";
    holder.free(kFile, 5);
}

TEST_F(Counters, EntryPointsReachTheGlobalPool) {
    char* p = static_cast<char*>(ZEKT_Memory_allocC(100, kFile, 1));
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(100, pool().getSize(p, kFile, 0));
    EXPECT_EQ(100, pool().mBytesInUse);
    memset(p, 0x33, 100);
    ZEKT_Memory_freeC(p, kFile, 2);
    char* z = static_cast<char*>(ZEKT_Memory_callocC(100, kFile, 3));
    // The same address comes back still holding 0x33 from before, so the zeros below prove that
    // calloc cleared it.
    ASSERT_EQ(p, z);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(0, z[i]);
    char* r = static_cast<char*>(ZEKT_Memory_reallocC(z, 5000, kFile, 4));
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(5000, pool().mBytesInUse);
    char* n = static_cast<char*>(ZEKT_Memory_reallocC(nullptr, 30, kFile, 5));
    EXPECT_EQ(30, pool().getSize(n, kFile, 0));
    EXPECT_EQ(nullptr, ZEKT_Memory_allocC(-1, kFile, 6));
    EXPECT_EQ(nullptr, ZEKT_Memory_reallocC(r, 1 << 30, kFile, 7));
    // 5000 plus 30: neither refused request left a trace.
    EXPECT_EQ(5030, pool().mBytesInUse);
    ZEKT_Memory_freeC(r, kFile, 8);
    ZEKT_Memory_freeC(n, kFile, 9);
    ZEKT_Memory_freeC(nullptr, kFile, 10);
    EXPECT_EQ(0, pool().mBytesInUse);
}

}  // namespace
