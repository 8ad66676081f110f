/*
 * Takes and frees a job's two block buffers in the shared pool, and wakes the jobs waiting in
 * PoolTurns::take.
 */
#include "process/pool_turns.h"

namespace zekthost {

namespace {
const char kHere[] = "host/process/pool_turns";
}

// Call it after freeing the memory, or a woken job may retry too early. Waiters compare mReleases,
// so a spurious wakeup starts no new try.
void PoolTurns::giveBack() {
    std::lock_guard<std::mutex> lock(mLock);
    --mHolders;
    ++mReleases;
    mReleased.notify_all();
}

void PoolBuffers::release() {
    mPool->free(mIn, kHere, __LINE__);
    mPool->free(mOut, kHere, __LINE__);
    mIn = mOut = nullptr;
    mSamples = 0;
}

bool PoolBuffers::take(long long samples, std::string* error) {
    release();
    const long long bytes = samples * static_cast<long long>(sizeof(float));
    // Keeps the cast to int in range; a larger request leaves both pointers null.
    if (bytes <= 0x3FFFFFFF) {
        mIn = static_cast<float*>(mPool->alloc(static_cast<int>(bytes), kHere, __LINE__));
        mOut = static_cast<float*>(mPool->alloc(static_cast<int>(bytes), kHere, __LINE__));
    }
    if (mIn && mOut) {
        mSamples = samples;
        return true;
    }
    // One buffer may have been taken: a failed try must keep nothing.
    release();
    if (error) {
        const PoolStats s = mPool->stats();
        *error = "the memory pool (" + std::to_string(s.sizeBytes) + " bytes of blocks) has no room for two " +
                 std::to_string(bytes) + "-byte audio buffers (raise --pool-size or lower --block)";
    }
    return false;
}

}  // namespace zekthost
