// Test helpers for the memory pool: memory the test owns, a global pool laid
// over it and named by a global record of the test's own, and the pool's
// invariants written as a checker.
#ifndef ZEKT_TESTS_POOL_FIXTURE_H
#define ZEKT_TESTS_POOL_FIXTURE_H

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zekt/zekt_dsp.h"
#include "zekt/zekt_memory.h"

namespace pooltest {

/// `size` bytes that start `offset` bytes past a multiple of 256.
class Memory {
public:
    Memory(size_t size, size_t offset = 0, unsigned char fill = 0xA5)
        : mStore(size + offset + 256, fill), mSize(size) {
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
    explicit GlobalPool(int size = 1 << 20, int blockSize = 16) : mMemory(size) {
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

inline bool blockUsed(const ZEKT::MemPool& pool, int block) {
    return (pool.mBitmap[block / 8] >> (block % 8)) & 1;
}

/// Marks one block in the bitmap directly, as code outside the pool would:
/// nothing else of the pool changes.
inline void markBehindItsBack(ZEKT::MemPool& pool, int block, bool used) {
    unsigned char& byte = pool.mBitmap[block / 8];
    const unsigned char bit = static_cast<unsigned char>(1u << (block % 8));
    byte = static_cast<unsigned char>(used ? byte | bit : byte & ~bit);
}

/// A live allocation as the checker sees it.
struct Live {
    int first;
    int blocks;
    int size;
};

/// The pool's invariants: the marked blocks are exactly the live allocations'
/// blocks (which never overlap), every block below mFirstFree is in use, the
/// statistics are the sums over the live allocations and no peak is below its
/// current value. Returns "" or a description of the first violation.
inline std::string checkInvariants(ZEKT::MemPool& pool, const std::vector<Live>& live) {
    std::vector<int> owner(pool.mNumBlocks, -1);
    int64_t bytes = 0, blocks = 0;
    for (size_t i = 0; i < live.size(); ++i) {
        bytes += live[i].size;
        blocks += live[i].blocks;
        for (int b = live[i].first; b < live[i].first + live[i].blocks; ++b) {
            if (b < 0 || b >= pool.mNumBlocks) return "allocation " + std::to_string(i) + " leaves the pool";
            if (owner[b] >= 0)
                return "allocations " + std::to_string(owner[b]) + " and " + std::to_string(i) +
                       " share block " + std::to_string(b);
            owner[b] = static_cast<int>(i);
        }
    }
    for (int b = 0; b < pool.mNumBlocks; ++b) {
        if (blockUsed(pool, b) != (owner[b] >= 0))
            return "block " + std::to_string(b) + (owner[b] >= 0 ? " held but marked free" : " marked but not held");
    }
    for (int b = 0; b < pool.mFirstFree && b < pool.mNumBlocks; ++b) {
        if (!blockUsed(pool, b))
            return "block " + std::to_string(b) + " is free below mFirstFree " + std::to_string(pool.mFirstFree);
    }
    if (pool.mBytesInUse != bytes)
        return "mBytesInUse " + std::to_string(pool.mBytesInUse) + ", expected " + std::to_string(bytes);
    if (pool.mBlocksInUse != blocks)
        return "mBlocksInUse " + std::to_string(pool.mBlocksInUse) + ", expected " + std::to_string(blocks);
    if (pool.mBytesInUseMax < pool.mBytesInUse) return "mBytesInUseMax below mBytesInUse";
    if (pool.mBlocksInUseMax < pool.mBlocksInUse) return "mBlocksInUseMax below mBlocksInUse";
    if (pool.mPeakBlockBytes != pool.mBlocksInUseMax * pool.mBlockSize) return "mPeakBlockBytes is not the block peak";
    if (pool.getAvailable() != (pool.mNumBlocks - blocks) * pool.mBlockSize) return "getAvailable disagrees";
    return "";
}

}  // namespace pooltest

#endif
