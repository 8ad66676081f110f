// Memory counters, the counter that registers itself, the single-allocation
// holder and the plain-named entry points to the global pool.
#include "zekt_memory_internal.h"
#include "zekt_memory_lock.h"
#include "zekt/zekt_os.h"

namespace ZEKT {

namespace {

// First slot of the calling thread that holds `counter`, or -1.
int findSlot(const MemPool& pool, unsigned int id, const unsigned int* counter) {
    // A thread id of 0 marks an empty slot, so callers turn id 0 away first. They also hold the
    // pool's lock, which keeps the slot valid until they have changed it.
    for (int i = 0; i < MEMPOOL_COUNTER_SLOTS; ++i) {
        if (pool.mCounterThread[i] == id && pool.mCounter[i] == counter) return i;
    }
    return -1;
}

}  // namespace

void MemPool::addCounter(unsigned int* counter, const char* file, int line) {
    (void)file;
    (void)line;
    const unsigned int id = currentThreadId();
    if (counter == nullptr || id == 0) return;
    // Finding and claiming the slot happen under one lock, or two threads could take the same one.
    // When no slot is empty, the counter is left unregistered.
    PoolLock lock(mCrit);
    for (int i = 0; i < MEMPOOL_COUNTER_SLOTS; ++i) {
        if (mCounterThread[i] == 0) {
            mCounterThread[i] = id;
            mCounter[i] = counter;
            mCounterPaused[i] = false;
            break;
        }
    }
}

void MemPool::removeCounter(unsigned int* counter, const char* file, int line) {
    (void)file;
    (void)line;
    const unsigned int id = currentThreadId();
    if (id == 0) return;
    PoolLock lock(mCrit);
    // The slot is matched by the calling thread as well as the counter, so a call from another
    // thread changes nothing.
    const int slot = findSlot(*this, id, counter);
    if (slot >= 0) {
        mCounterThread[slot] = 0;
        mCounter[slot] = nullptr;
        mCounterPaused[slot] = false;
    }
}

void MemPool::pauseCounter(unsigned int* counter, bool pause, const char* file, int line) {
    (void)file;
    (void)line;
    const unsigned int id = currentThreadId();
    if (id == 0) return;
    PoolLock lock(mCrit);
    const int slot = findSlot(*this, id, counter);
    if (slot >= 0) mCounterPaused[slot] = pause;
}

LocalMemoryCounter::LocalMemoryCounter() {
    mCount = 0;
    // The pool keeps the address of mCount, so the object must stay in place until it is removed,
    // on the thread that created it.
    globalPool()->addCounter(&mCount, kMemoryFile, kLineCounterAdd);
}

// After an explicit remove() this finds no slot and does nothing.
LocalMemoryCounter::~LocalMemoryCounter() { remove(); }

void LocalMemoryCounter::remove() { globalPool()->removeCounter(&mCount, kMemoryFile, kLineCounterRemove); }

void* MemSingleton::alloc(int size, const char* file, int line) {
    // Only the call that finds the count at 0 allocates; later calls return the same block
    // whatever size they ask for.
    if (mRefCount == 0) mMemory = globalPool()->alloc(size, file, line, 0);
    ++mRefCount;
    return mMemory;
}

void MemSingleton::free(const char* file, int line) {
    if (mRefCount > 0) {
        --mRefCount;
        // After alloc(100) and alloc(50), the first free stops here with the count at 1, and the
        // second releases the block.
        if (mRefCount > 0) return;
    }
    if (mMemory != nullptr) {
        globalPool()->free(mMemory, file, line, 0);
        // Clearing the pointer makes a further free a no-op and leaves the holder ready for a new
        // alloc.
        mMemory = nullptr;
    }
}

}  // namespace ZEKT

extern "C" {

void* ZEKT_Memory_allocC(int size, const char* file, int line) {
    return ZEKT::globalPool()->alloc(size, file, line, 0);
}

void* ZEKT_Memory_callocC(int size, const char* file, int line) {
    return ZEKT::globalPool()->calloc(size, file, line, 0);
}

void* ZEKT_Memory_reallocC(void* block, int size, const char* file, int line) {
    return ZEKT::globalPool()->realloc(block, size, file, line, 0);
}

void ZEKT_Memory_freeC(void* block, const char* file, int line) { ZEKT::globalPool()->free(block, file, line, 0); }

}  // extern "C"
