// The pool's invariant checker.
#include "zekt_memory_check.h"

#include <stdint.h>
#include <stdio.h>

#include "zekt_memory_bitmap.h"
#include "zekt/zekt_os.h"

namespace ZEKT {

namespace {

// Block 13, for example, is bit 5 of byte 1. The block number is not range-checked here, so
// callers keep it within 0 to mNumBlocks - 1.
bool blockUsed(const MemPool& pool, int block) { return ((pool.mBitmap[block / 8] >> (block % 8)) & 1) != 0; }

// Writes the description and returns it.
template <class... Args>
const char* broken(char* why, int whySize, const char* format, Args... args) {
    (void)snprintf(why, static_cast<size_t>(whySize), format, args...);
    // Returning the caller's buffer lets a check report and fail in one statement; a text longer
    // than whySize is cut short but still counts as a violation.
    return why;
}

const char* checkPeaks(const MemPool& pool, char* why, int whySize) {
    if (pool.mBytesInUseMax < pool.mBytesInUse)
        return broken(why, whySize, "mBytesInUseMax %d below mBytesInUse %d", pool.mBytesInUseMax, pool.mBytesInUse);
    if (pool.mBlocksInUseMax < pool.mBlocksInUse)
        return broken(why, whySize, "mBlocksInUseMax %d below mBlocksInUse %d", pool.mBlocksInUseMax,
                      pool.mBlocksInUse);
    // Multiplied as unsigned so that a product past 32 bits wraps instead of being undefined; a
    // peak of 3 blocks of 64 bytes must give 192.
    const int32_t peak =
        static_cast<int32_t>(static_cast<uint32_t>(pool.mBlocksInUseMax) * static_cast<uint32_t>(pool.mBlockSize));
    if (pool.mPeakBlockBytes != peak)
        return broken(why, whySize, "mPeakBlockBytes %d is not the block peak %d times %d", pool.mPeakBlockBytes,
                      pool.mBlocksInUseMax, pool.mBlockSize);
    return nullptr;
}

const char* checkLive(MemPool& pool, const PoolRun* live, int liveCount, char* why, int whySize) {
    int64_t bytes = 0, blocks = 0;
    int end = 0;  // one past the last block of the runs so far
    for (int i = 0; i < liveCount; ++i) {
        const PoolRun& run = live[i];
        bytes += run.size;
        blocks += run.blocks;
        // A run without blocks has added its size to the byte total but has no position to check.
        if (run.blocks == 0) continue;
        // The length is compared by subtraction because first + blocks could overflow: with 64
        // blocks in the pool, a run of 5 from block 60 fails, as 5 > 4.
        if (run.first < 0 || run.blocks < 0 || run.first >= pool.mNumBlocks || run.blocks > pool.mNumBlocks - run.first)
            return broken(why, whySize, "allocation %d (blocks %d to %d) leaves the pool of %d blocks", i, run.first,
                          run.first + run.blocks - 1, pool.mNumBlocks);
        // After a run of blocks 0 to 3, end is 4, so a next run starting at 3 is reported. This
        // relies on the sorted order; a list out of order is reported here too.
        if (run.first < end)
            return broken(why, whySize, "allocation %d shares block %d with an earlier one", i, run.first);
        end = run.first + run.blocks;
        for (int b = run.first; b < end; ++b)
            if (!blockUsed(pool, b)) return broken(why, whySize, "block %d held but marked free", b);
    }
    // By now each held block is known to be marked and counted once, so a difference can only come
    // from extra marked blocks.
    const int marked = pool.mNumBlocks - bitmap::countFree(pool.mBitmap, pool.mNumBlocks);
    if (marked != blocks)
        return broken(why, whySize, "%d blocks marked, %lld held: a block is marked but not held", marked,
                      static_cast<long long>(blocks));
    // The second bound keeps the bitmap reads inside the pool even when mFirstFree lies past its
    // end.
    for (int b = 0; b < pool.mFirstFree && b < pool.mNumBlocks; ++b)
        if (!blockUsed(pool, b))
            return broken(why, whySize, "block %d is free below mFirstFree %d", b, pool.mFirstFree);
    if (pool.mBytesInUse != bytes)
        return broken(why, whySize, "mBytesInUse %d, expected %lld", pool.mBytesInUse, static_cast<long long>(bytes));
    if (pool.mBlocksInUse != blocks)
        return broken(why, whySize, "mBlocksInUse %d, expected %lld", pool.mBlocksInUse,
                      static_cast<long long>(blocks));
    if (static_cast<int64_t>(pool.getAvailable()) != (pool.mNumBlocks - blocks) * pool.mBlockSize)
        return broken(why, whySize, "getAvailable %d disagrees", pool.getAvailable());
    return nullptr;
}

}  // namespace

const char* checkPool(MemPool& pool, const PoolRun* live, int liveCount, char* why, int whySize) {
    if (pool.mBitmap == nullptr) return nullptr;  // not laid: nothing to hold
    if (const char* peaks = checkPeaks(pool, why, whySize)) return peaks;
    // A non-null list with a count of 0 still runs checkLive, which then requires a pool with
    // nothing in use.
    return live != nullptr ? checkLive(pool, live, liveCount, why, whySize) : nullptr;
}

#if defined(ZEKT_POOL_CHECKS)
void checkAfterOperation(MemPool& pool) {
    char why[160];
    if (const char* broke = checkPool(pool, nullptr, 0, why, sizeof why)) {
        char line[200];
        (void)snprintf(line, sizeof line, "zekt pool %p: %s\n", static_cast<void*>(&pool), broke);
        // The message goes out before the trap, since nothing after the trap runs.
        ZEKT_OS_Debug_OutputStr(line);
        __builtin_trap();
    }
}
#endif

}  // namespace ZEKT
