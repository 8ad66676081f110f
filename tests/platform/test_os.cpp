// The platform layer's heap memory, critical sections and thread identity.
// This program replaces the two mutex set-up calls of the system with
// versions that can be told to fail, to reach the creation's failure paths.
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "support/pool.h"
#include "zekt/zekt_os.h"

namespace {
// Tests the heap calls, the thread identity and the critical sections of the platform layer,
// mostly against the pool that GlobalPool provides. The two flags steer the replaced pthread
// calls: a test raises one, makes the call under test and lowers it again before checking. They
// act on the whole process, so a flag left up would make later mutex set-ups fail too. The pool's
// counters before and after a call show whether storage was taken and given back.
std::atomic<bool> gFailSetType(false);
std::atomic<bool> gFailMutexInit(false);
}  // namespace

// The library takes these from the process; this program's definitions come first.
extern "C" int pthread_mutexattr_settype(pthread_mutexattr_t* attr, int type) {
    typedef int (*Real)(pthread_mutexattr_t*, int);
    // RTLD_NEXT finds the definition that follows this program's in the search order; a plain
    // lookup would find this function again and recurse without end. The static keeps the result
    // after the first call.
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "pthread_mutexattr_settype"));
    if (gFailSetType) return EINVAL;
    return real(attr, type);
}

extern "C" int pthread_mutex_init(pthread_mutex_t* mutex, const pthread_mutexattr_t* attr) {
    typedef int (*Real)(pthread_mutex_t*, const pthread_mutexattr_t*);
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "pthread_mutex_init"));
    // Returns before the mutex is touched, as a set-up that failed for want of memory would.
    if (gFailMutexInit) return ENOMEM;
    return real(mutex, attr);
}

using namespace pooltest;

namespace {

// A marker that is compared but never dereferenced. Being neither null nor a real address, it
// tells "nothing written" from "null written".
ZEKT_OS_CRITICALSECTION* const kUntouched = reinterpret_cast<ZEKT_OS_CRITICALSECTION*>(0x1234);

TEST(OsMemory, PassesRequestsToTheSystemAllocator) {
    char* p = static_cast<char*>(ZEKT_OS_Memory_Realloc(nullptr, 10));  // null: an allocation
    ASSERT_NE(nullptr, p);
    // Ten bytes include the terminating zero, which the string comparison after the move relies
    // on.
    memcpy(p, "abcdefghi", 10);
    p = static_cast<char*>(ZEKT_OS_Memory_Realloc(p, 100000));
    ASSERT_NE(nullptr, p);
    EXPECT_STREQ("abcdefghi", p);
    ZEKT_OS_Memory_Free(p);
    ZEKT_OS_Memory_Free(nullptr);
    void* q = ZEKT_OS_Memory_Alloc(32);
    ASSERT_NE(nullptr, q);
    // Works only if Alloc returns the system allocator's pointer as it is, with no header in
    // front.
    free(q);  // the system's own memory
}

TEST(OsThreadId, IsTheProcessIdOnEveryThread) {
    unsigned int here = 0, there = 0;
    // Starts as an error, so the check below cannot pass unless the call on the other thread has
    // stored its result.
    ResultCode rcThere = RESULT_IO_ERROR;
    EXPECT_EQ(RESULT_OK, ZEKT_OS_Thread_GetCurrentID(&here));
    std::thread([&] { rcThere = ZEKT_OS_Thread_GetCurrentID(&there); }).join();
    EXPECT_EQ(RESULT_OK, rcThere);
    EXPECT_NE(0u, here);
    EXPECT_EQ(here, there);
    EXPECT_EQ(static_cast<unsigned int>(getpid()), here);
}

TEST(OsCriticalSection, NullHandlesAre36) {
    GlobalPool global;
    const int before = global.pool().mBlocksInUse;
    EXPECT_EQ(RESULT_INVALID_ARGUMENT, ZEKT_OS_CriticalSection_Create(nullptr, false));
    EXPECT_EQ(RESULT_INVALID_ARGUMENT, ZEKT_OS_CriticalSection_Create(nullptr, true));
    EXPECT_EQ(before, global.pool().mBlocksInUse) << "nothing taken from the pool";
    EXPECT_EQ(RESULT_INVALID_ARGUMENT, ZEKT_OS_CriticalSection_Free(nullptr));
    EXPECT_EQ(RESULT_INVALID_ARGUMENT, ZEKT_OS_CriticalSection_Enter(nullptr));
    EXPECT_EQ(RESULT_INVALID_ARGUMENT, ZEKT_OS_CriticalSection_Leave(nullptr));
}

TEST(OsCriticalSection, TheStaticOneIsHandedOutEveryTimeAndNeverGivenBack) {
    GlobalPool global;
    const int before = global.pool().mBlocksInUse;
    ZEKT_OS_CRITICALSECTION* a = nullptr;
    ZEKT_OS_CRITICALSECTION* b = nullptr;
    EXPECT_EQ(RESULT_OK, ZEKT_OS_CriticalSection_Create(&a, true));
    EXPECT_EQ(RESULT_OK, ZEKT_OS_CriticalSection_Create(&b, true));
    // Both calls return the address of the one static object, so creating it twice makes no second
    // lock.
    EXPECT_EQ(&gMemoryCrit, a);
    EXPECT_EQ(&gMemoryCrit, b);
    EXPECT_EQ(RESULT_OK, ZEKT_OS_CriticalSection_Enter(a));
    EXPECT_EQ(RESULT_OK, ZEKT_OS_CriticalSection_Leave(a));
    // Free reports success for the static one too, but the block count below shows that the pool
    // gets nothing back.
    EXPECT_EQ(RESULT_OK, ZEKT_OS_CriticalSection_Free(a));
    EXPECT_EQ(before, global.pool().mBlocksInUse);
    EXPECT_EQ(RESULT_OK, ZEKT_OS_CriticalSection_Create(&a, true)) << "laid again for the global pool";
}

TEST(OsCriticalSection, PoolStorageComesFromTheGlobalPoolAndGoesBack) {
    GlobalPool global;
    const int before = global.pool().mBytesInUse;
    ZEKT_OS_CRITICALSECTION* c = nullptr;
    ASSERT_EQ(RESULT_OK, ZEKT_OS_CriticalSection_Create(&c, false));
    EXPECT_NE(&gMemoryCrit, c);
    const int size = static_cast<int>(sizeof(ZEKT_OS_CRITICALSECTION));  // one mutex: 24 bytes on i386
    EXPECT_EQ(size, global.pool().getSize(c, "test", 0));
    // The count grows by the size asked for, not by that size rounded up to whole blocks.
    EXPECT_EQ(before + size, global.pool().mBytesInUse);
    EXPECT_EQ(RESULT_OK, ZEKT_OS_CriticalSection_Free(c));
    EXPECT_EQ(before, global.pool().mBytesInUse);
    // Free of a critical section that is still held: its destruction fails, the storage goes back regardless.
    ASSERT_EQ(RESULT_OK, ZEKT_OS_CriticalSection_Create(&c, false));
    ASSERT_EQ(RESULT_OK, ZEKT_OS_CriticalSection_Enter(c));
    EXPECT_EQ(RESULT_OK, ZEKT_OS_CriticalSection_Free(c));
    EXPECT_EQ(before, global.pool().mBytesInUse);
}

TEST(OsCriticalSection, CreationFromAnExhaustedPoolIs40AndWritesNothing) {
    GlobalPool global;
    global.exhaust();
    ZEKT_OS_CRITICALSECTION* c = kUntouched;
    EXPECT_EQ(RESULT_OUT_OF_RESOURCES, ZEKT_OS_CriticalSection_Create(&c, false));
    EXPECT_EQ(kUntouched, c);
    global.give();
}

TEST(OsCriticalSection, FailedSetUpGivesTheStorageBackAndWritesNothing) {
    GlobalPool global;
    const int before = global.pool().mBytesInUse;
    // Two failing calls, each with pool and static storage, give four rounds. The pool rounds
    // could leak the storage already taken when the set-up fails; the byte count shows that they
    // do not.
    for (std::atomic<bool>* fail : {&gFailSetType, &gFailMutexInit}) {
        for (bool useStatic : {false, true}) {
            ZEKT_OS_CRITICALSECTION* c = kUntouched;
            *fail = true;
            const ResultCode rc = ZEKT_OS_CriticalSection_Create(&c, useStatic);
            *fail = false;
            EXPECT_EQ(RESULT_OUT_OF_RESOURCES, rc);
            EXPECT_EQ(kUntouched, c);
            EXPECT_EQ(before, global.pool().mBytesInUse);
        }
    }
    ZEKT_OS_CRITICALSECTION* c = nullptr;
    EXPECT_EQ(RESULT_OK, ZEKT_OS_CriticalSection_Create(&c, true)) << "gMemoryCrit laid again";
}

// A pool whose critical section cannot be made is laid all the same and works unlocked.
TEST(OsCriticalSection, PoolsLaidWithoutACriticalSectionStillWork) {
    GlobalPool global;
    Memory memory(8192);
    ZEKT::MemPool pool, custom;
    // Up only while the two pools are laid, so the later Create of the static section meets a
    // working set-up.
    gFailMutexInit = true;
    const ResultCode rcInit = layBitmapPool(pool, memory.data(), 8192, 64);
    // Nothing is mapped at this address for the test. It can serve because a custom pool only
    // hands out addresses in its range, and the test never writes through them.
    const ResultCode rcCustom = custom.initCustom(reinterpret_cast<void*>(0x1000), 4096, 64);
    gFailMutexInit = false;
    EXPECT_EQ(RESULT_OUT_OF_RESOURCES, rcInit);
    EXPECT_EQ(RESULT_OUT_OF_RESOURCES, rcCustom);
    EXPECT_EQ(nullptr, pool.mCrit);
    EXPECT_EQ(nullptr, custom.mCrit);
    // 8192 / 64 makes 128 blocks, but the pool counts 127: one block's worth of the range is not
    // available to callers.
    EXPECT_EQ(127, pool.mNumBlocks);
    EXPECT_TRUE(custom.mCustom);
    // 100 bytes do not fit one block of 64, so the allocation has to span blocks, here without a
    // lock.
    void* p = pool.alloc(100, "test", 0, 0);
    void* q = custom.alloc(100, "test", 0, 0);
    ASSERT_NE(nullptr, p);
    ASSERT_NE(nullptr, q);
    pool.free(p, "test", 0, 0);
    custom.free(q, "test", 0, 0);
    EXPECT_EQ(0, pool.mBlocksInUse + custom.mBlocksInUse);
    custom.close();
    pool.close();
    ZEKT_OS_CRITICALSECTION* c = nullptr;
    EXPECT_EQ(RESULT_OK, ZEKT_OS_CriticalSection_Create(&c, true)) << "gMemoryCrit laid again";
}

TEST(OsCriticalSection, IsRecursiveAndHeldUntilLeftAsOftenAsEntered) {
    GlobalPool global;
    ZEKT_OS_CRITICALSECTION* c = nullptr;
    ASSERT_EQ(RESULT_OK, ZEKT_OS_CriticalSection_Create(&c, false));
    for (int i = 0; i < 3; ++i) ASSERT_EQ(RESULT_OK, ZEKT_OS_CriticalSection_Enter(c));

    // Tries the lock from a new thread, because on the owner's own thread a recursive mutex would
    // let the attempt succeed. A lock gained by the attempt is released at once, so the probe
    // changes nothing.
    auto busyElsewhere = [&] {
        int rc = -1;
        std::thread([&] {
            rc = pthread_mutex_trylock(&c->mMutex);
            if (rc == 0) pthread_mutex_unlock(&c->mMutex);
        }).join();
        return rc == EBUSY;
    };
    EXPECT_TRUE(busyElsewhere());

    // A second thread that enters blocks until the owner has left three times.
    std::atomic<bool> entered(false);
    ResultCode leaveByStranger = RESULT_OK;
    std::thread waiter([&] {
        ZEKT_OS_CriticalSection_Enter(c);
        entered = true;
        ZEKT_OS_CriticalSection_Leave(c);
    });
    // Only the owner may unlock a recursive mutex. The refused call must not lower the depth
    // either: the loop below still finds the section held after two leaves.
    std::thread([&] { leaveByStranger = ZEKT_OS_CriticalSection_Leave(c); }).join();
    EXPECT_EQ(RESULT_OUT_OF_RESOURCES, leaveByStranger) << "a thread that does not hold it";
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(RESULT_OK, ZEKT_OS_CriticalSection_Leave(c));
        // Gives the waiter time to get in if the section was released too early. With a correct
        // lock the checks hold however long the pause is.
        usleep(2000);
        EXPECT_TRUE(busyElsewhere());
        EXPECT_FALSE(entered) << "entered after the owner left " << i + 1 << " of 3 times";
    }
    EXPECT_EQ(RESULT_OK, ZEKT_OS_CriticalSection_Leave(c));
    // The join makes sure the waiter has entered and left, so the section is free for the checks
    // that follow.
    waiter.join();
    EXPECT_TRUE(entered);
    EXPECT_FALSE(busyElsewhere());
    EXPECT_EQ(RESULT_OUT_OF_RESOURCES, ZEKT_OS_CriticalSection_Leave(c)) << "not held at all";
    EXPECT_EQ(RESULT_OK, ZEKT_OS_CriticalSection_Free(c));
}

}  // namespace
