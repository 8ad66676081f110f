// Test helpers for the memory pool: memory the test owns, a global pool laid
// over it and named by a global record of the test's own, and the pool's
// invariant checker called with the test's live allocations.
#ifndef ZEKT_TESTS_POOL_FIXTURE_H
#define ZEKT_TESTS_POOL_FIXTURE_H

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zekt/zekt_dsp.h"
#include "zekt/zekt_memory.h"
#include "zekt_memory_check.h"

namespace pooltest {

/// `size` bytes that start `offset` bytes past a multiple of 256.
class Memory {
public:
    Memory(size_t size, size_t offset = 0, unsigned char fill = 0xA5) : mStore(size + offset + 256, fill), mSize(size) {
        uintptr_t a = reinterpret_cast<uintptr_t>(mStore.data());
        a = (a + 255) & ~uintptr_t(255);
        mBase = reinterpret_cast<unsigned char*>(a) + offset;
    }
    unsigned char* data() { return mBase; }
    int size() const { return static_cast<int>(mSize); }

private:
    std::vector<unsigned char> mStore;
    size_t mSize;
    unsigned char* mBase;
};

/// Lays `pool` over `memory` and switches it to its bitmap (no callbacks).
inline ResultCode layBitmapPool(ZEKT::MemPool& pool, void* memory, int size, int blockSize) {
    const ResultCode rc = pool.init(memory, size, blockSize);
    pool.mAllocCallback = nullptr;
    pool.mReallocCallback = nullptr;
    pool.mFreeCallback = nullptr;
    return rc;
}

/// A global pool of the test's own, over its own memory, for the lifetime of
/// the object; the previous ZEKT::gGlobal comes back afterwards.
class GlobalPool {
public:
    explicit GlobalPool(int size = 1 << 20, int blockSize = 16) : mMemory(static_cast<size_t>(size)) {
        mSaved = ZEKT::gGlobal;
        mRecord.mHostReserved0 = nullptr;
        mRecord.mMemPool = &mPool;
        EXPECT_EQ(RESULT_OK, layBitmapPool(mPool, mMemory.data(), size, blockSize));
        ZEKT::gGlobal = &mRecord;
    }
    ~GlobalPool() {
        mPool.close();
        ZEKT::gGlobal = mSaved;
    }
    ZEKT::MemPool& pool() { return mPool; }

    /// Takes every free block, so that the next allocation fails; give() returns them.
    void exhaust() {
        while (void* p = mPool.alloc(0, "test", 0, 0)) mTaken.push_back(p);
    }
    void give() {
        for (void* p : mTaken) mPool.free(p, "test", 0, 0);
        mTaken.clear();
    }

private:
    Memory mMemory;
    ZEKT::MemPool mPool;
    GlobalRecord mRecord;
    GlobalRecord* mSaved;
    std::vector<void*> mTaken;
};

inline bool blockUsed(const ZEKT::MemPool& pool, int block) { return (pool.mBitmap[block / 8] >> (block % 8)) & 1; }

/// Marks one block in the bitmap directly, as code outside the pool would:
/// nothing else of the pool changes.
inline void markBehindItsBack(ZEKT::MemPool& pool, int block, bool used) {
    unsigned char& byte = pool.mBitmap[block / 8];
    const unsigned char bit = static_cast<unsigned char>(1u << (block % 8));
    byte = static_cast<unsigned char>(used ? byte | bit : byte & ~bit);
}

/// A live allocation as the checker sees it.
using Live = ZEKT::PoolRun;

/// The pool's invariants (ZEKT::checkPool, the library's own checker) with
/// the test's live allocations: "" or a description of the first violation.
inline std::string checkInvariants(ZEKT::MemPool& pool, std::vector<Live> live) {
    std::sort(live.begin(), live.end(), [](const Live& a, const Live& b) { return a.first < b.first; });
    char why[200];
    const char* broken = ZEKT::checkPool(pool, live.data(), static_cast<int>(live.size()), why, sizeof why);
    return broken == nullptr ? "" : broken;
}

}  // namespace pooltest

#endif
