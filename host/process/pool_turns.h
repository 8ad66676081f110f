// Memory of a batch's jobs: one pool shared by every job, taken in turns so
// that a job that finds no room waits for another to give its memory back.
#ifndef ZEKT_HOST_PROCESS_POOL_TURNS_H
#define ZEKT_HOST_PROCESS_POOL_TURNS_H

#include <condition_variable>
#include <mutex>
#include <string>

#include "plugin_host.h"

namespace zekthost {

/// Jobs running at once share one pool. A job that finds no room for its
/// unit and buffers while other jobs hold theirs waits until one of them
/// gives its memory back and tries again; with no other holder, no room is
/// an error. Tries run one at a time, so that a job never gives up while
/// another is between taking its memory and counting itself a holder.
class PoolTurns {
public:
    /// Any job thread: calls `take` (which returns true when it got
    /// everything, and gives back what it got otherwise) until it succeeds,
    /// waiting for a release between tries. False when it failed with no
    /// other job holding memory.
    template <typename F>
    bool take(F&& take) {
        std::unique_lock<std::mutex> lock(mLock);
        for (;;) {
            const unsigned long long seen = mReleases;
            if (take()) {
                ++mHolders;
                return true;
            }
            if (mHolders == 0) return false;
            while (mReleases == seen) mReleased.wait(lock);
        }
    }
    /// Any job thread: the caller, a holder, has given back the memory it held.
    void giveBack();

private:
    std::mutex mLock;
    std::condition_variable mReleased;
    int mHolders = 0;
    unsigned long long mReleases = 0;
};

/// A job's two block buffers from the pool, given back when it goes.
class PoolBuffers {
public:
    explicit PoolBuffers(HostPool* pool) : mPool(pool) {}
    ~PoolBuffers() { release(); }
    PoolBuffers(const PoolBuffers&) = delete;
    PoolBuffers& operator=(const PoolBuffers&) = delete;

    /// Gives both buffers back (if held).
    void release();
    /// Takes two buffers of `samples` floats; false (with a reason in *error
    /// when given) when the pool has no room for them.
    bool take(long long samples, std::string* error);

    long long samples() const { return mSamples; }
    float* in() const { return mIn; }
    float* out() const { return mOut; }

private:
    HostPool* mPool;
    float* mIn = nullptr;
    float* mOut = nullptr;
    long long mSamples = 0;
};

}  // namespace zekthost

#endif
