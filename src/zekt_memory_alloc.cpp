// The pool's allocation, zero allocation, reallocation and release, with the
// statistics and the registered counters. Each runs inside the pool's
// critical section; a request that cannot be served changes nothing.
#include <limits.h>

#include "zekt_memory_bitmap.h"
#include "zekt_memory_check.h"
#include "zekt_memory_index.h"
#include "zekt_memory_internal.h"
#include "zekt_memory_lock.h"
#include "zekt/zekt_os.h"
#include "zekt/zekt_string.h"

namespace ZEKT {

namespace {

// Over a memory block, each allocation starts with its BlockHeader and the caller's bytes follow
// it. A custom pool keeps the header in a separate record, and the pointer handed out is that
// record itself.
const int kHeaderBytes = static_cast<int>(sizeof(BlockHeader));

// Exact inverse of userPointer. It checks nothing, so p has to come from this same pool.
BlockHeader* headerOf(const MemPool& pool, void* p) {
    return pool.mCustom ? static_cast<BlockHeader*>(p)
                        : reinterpret_cast<BlockHeader*>(static_cast<char*>(p) - kHeaderBytes);
}

void* userPointer(const MemPool& pool, BlockHeader* header) {
    return pool.mCustom ? static_cast<void*>(header)
                        : static_cast<void*>(reinterpret_cast<char*>(header) + kHeaderBytes);
}

// Bytes a request needs (size + header over a memory block), or -1 when that
// does not fit in 32 bits.
int needOf(const MemPool& pool, int size) {
    // Size 0 needs 0 blocks in a custom pool, but at least one over a memory block, where the
    // header has to fit too.
    if (pool.mCustom) return size;
    return size > INT_MAX - kHeaderBytes ? -1 : size + kHeaderBytes;
}

// Blocks for `need` bytes, or -1 when the pool has no bitmap or the rounding
// would overflow.
int blocksOf(const MemPool& pool, int need) {
    if (need < 0 || pool.mBitmap == nullptr || pool.mBlockSize <= 0) return -1;
    const int bs = pool.mBlockSize;
    // Keeps the rounding sum below from overflowing a signed int.
    if (need > INT_MAX - (bs - 1)) return -1;
    // Rounds up, with a shift when the block size is a power of two: need 100 at 32 bytes gives
    // 131 >> 5 = 4 blocks. At 48 bytes the division below gives 147 / 48 = 3.
    if ((bs & (bs - 1)) == 0) return (need + (bs - 1)) >> __builtin_ctz(static_cast<unsigned int>(bs));
    return (need + (bs - 1)) / bs;
}

// Callbacks serve requests only over a memory block; a custom pool ignores them.
bool viaCallbacks(const MemPool& pool, const void* callback) { return !pool.mCustom && callback != nullptr; }

// The product is formed in uintptr_t, so on a 64-bit platform an offset such as 70000 * 65536 does
// not wrap at 32 bits.
BlockHeader* blockAddress(const MemPool& pool, int block) {
    return reinterpret_cast<BlockHeader*>(static_cast<unsigned char*>(pool.mData) +
                                          static_cast<uintptr_t>(static_cast<unsigned int>(block)) *
                                              static_cast<unsigned int>(pool.mBlockSize));
}

// Peaks only rise. The overhead is recomputed only when the block peak rises, after the byte peak
// is up to date: a peak of 3 blocks of 32 bytes with 70 bytes at most gives 96 - 70 = 26.
void addToStatistics(MemPool& pool, int size, int blocks) {
    pool.mBytesInUse = wrapAdd(pool.mBytesInUse, size);
    if (pool.mBytesInUse > pool.mBytesInUseMax) pool.mBytesInUseMax = pool.mBytesInUse;
    pool.mBlocksInUse = wrapAdd(pool.mBlocksInUse, blocks);
    if (pool.mBlocksInUse > pool.mBlocksInUseMax) {
        pool.mBlocksInUseMax = pool.mBlocksInUse;
        pool.mPeakBlockBytes = wrapMul(pool.mBlocksInUseMax, pool.mBlockSize);
        pool.mPeakOverheadBytes = wrapSub(pool.mPeakBlockBytes, pool.mBytesInUseMax);
    }
}

void removeFromStatistics(MemPool& pool, const BlockHeader& header) {
    pool.mBytesInUse = wrapSub(pool.mBytesInUse, header.mSize);
    pool.mBlocksInUse = wrapSub(pool.mBlocksInUse, header.mBlocks);
}

// ORs the slots in four independent lanes without an early exit. Each step reads four entries, so
// MEMPOOL_COUNTER_SLOTS has to stay a multiple of four.
inline bool anyCounter(const MemPool& pool) {
    const uint32_t* t = pool.mCounterThread;
    uint32_t a = 0, b = 0, c = 0, d = 0;
    for (int i = 0; i < MEMPOOL_COUNTER_SLOTS; i += 4) {
        a |= t[i];
        b |= t[i + 1];
        c |= t[i + 2];
        d |= t[i + 3];
    }
    return (a | b | c | d) != 0;
}

// Adds delta (modulo 2^32) to every counter registered for the calling thread
// and not paused.
void addToCounters(MemPool& pool, uint32_t delta) {
    const unsigned int id = currentThreadId();
    // Id 0 marks an empty slot, so a thread reporting 0 would match every one of them.
    if (id == 0) return;
    const unsigned char* paused = reinterpret_cast<const unsigned char*>(pool.mCounterPaused);
    for (int i = 0; i < MEMPOOL_COUNTER_SLOTS; ++i) {
        if (pool.mCounterThread[i] == id && paused[i] == 0 && pool.mCounter[i] != nullptr) *pool.mCounter[i] += delta;
    }
}

// The same; the thread identity is asked for only when a slot is taken.
inline void updateCounters(MemPool& pool, uint32_t delta) {
    if (anyCounter(pool)) addToCounters(pool, delta);
}

// The first fit of n blocks from mFirstFree, through the index when there is
// one. A run the index offers is checked against the bitmap first, and "no
// room" is the bitmap's answer, never the index's alone; where they differ,
// the index has missed a change and is rebuilt.
inline __attribute__((always_inline)) int findFree(const MemPool& pool, PoolIndex* index, int n) {
    if (n == 0) return pool.mFirstFree;
    if (index == nullptr) return bitmap::findRun(pool.mBitmap, pool.mNumBlocks, pool.mFirstFree, n);
    int start = index->firstFit(pool.mFirstFree, n);
    if (start >= 0 && bitmap::shortRunIsFree(pool.mBitmap, pool.mNumBlocks, start, n)) return start;
    const bool offeredRunInUse = start >= 0;
    start = bitmap::findRun(pool.mBitmap, pool.mNumBlocks, pool.mFirstFree, n);
    // Rebuild when the index offered a run in use, or denied one the bitmap has. If both found no
    // room they agree, and the index stays as it is.
    if (offeredRunInUse || start >= 0) index->rebuild(pool);
    return start;
}

void* allocLocked(MemPool& pool, int size, unsigned int extra) {
    const int need = needOf(pool, size);
    if (need < 0) return nullptr;
    BlockHeader* header;
    int blocks = 0;
    PoolIndex* index = nullptr;
    if (viaCallbacks(pool, reinterpret_cast<const void*>(pool.mAllocCallback))) {
        header = static_cast<BlockHeader*>(pool.mAllocCallback(static_cast<unsigned int>(need), extra));
        if (header == nullptr) return nullptr;
    } else {
        blocks = blocksOf(pool, need);
        if (blocks < 0) return nullptr;
        index = PoolIndex::current(pool);
        const int start = findFree(pool, index, blocks);
        if (start < 0) return nullptr;
        // The run is claimed before the header record is requested, so a failure there has to
        // release it again.
        markBlocks(pool, index, start, 1, blocks);
        if (pool.mCustom) {
            // This takes the global pool's lock while this pool's lock is held. Code holding the
            // global pool's lock must therefore not enter a custom pool.
            header = static_cast<BlockHeader*>(globalPool()->alloc(kHeaderBytes, kMemoryFile, kLineHeaderRecord, 0));
            if (header == nullptr) {
                markBlocks(pool, index, start, 0, blocks);
                return nullptr;
            }
        } else {
            header = blockAddress(pool, start);
        }
        // Set only on the bitmap route. A block from the callback carries mBlocks 0 and no first
        // block.
        header->mFirstBlock = start;
    }
    header->mSize = size;
    header->mBlocks = blocks;
    addToStatistics(pool, size, blocks);
    if (index != nullptr) index->remember(pool);
    updateCounters(pool, static_cast<uint32_t>(size));
    return userPointer(pool, header);
}

// Moves or resizes the run of `old` over the bitmap. Returns the new header,
// or null with the bitmap and mFirstFree exactly as they were.
BlockHeader* reallocInBitmap(MemPool& pool, PoolIndex* index, BlockHeader* old, int blocks) {
    const int oldFirst = old->mFirstBlock;
    const int oldBlocks = old->mBlocks;
    const int oldSize = old->mSize;
    const int32_t firstFree = pool.mFirstFree;
    // Releasing the old run first lets the new one reuse its blocks. With blocks 4 to 6 held and 7
    // and 8 free, growing to 5 blocks succeeds in place at 4. Only bits change here, so the
    // contents stay readable for the move below.
    markBlocks(pool, index, oldFirst, 0, oldBlocks);
    if (bitmap::shortRunIsFree(pool.mBitmap, pool.mNumBlocks, oldFirst, blocks)) {
        markBlocks(pool, index, oldFirst, 1, blocks);
        return old;
    }
    const int start = findFree(pool, index, blocks);
    if (start < 0) {
        markBlocks(pool, index, oldFirst, 1, oldBlocks);
        pool.mFirstFree = firstFree;
        return nullptr;
    }
    markBlocks(pool, index, start, 1, blocks);
    // A custom pool keeps its header record, so the caller's pointer stays the same and only
    // mFirstBlock changes; the contents are not moved here.
    BlockHeader* header = old;
    if (!pool.mCustom) {
        header = blockAddress(pool, start);
        // The runs may overlap: 4 to 6 can become 2 to 6, hence memmove. A run needing no more
        // blocks than before fits in place, so a move happens only when growing and oldSize bytes
        // always fit.
        ZEKT_memmove(reinterpret_cast<char*>(header) + kHeaderBytes, reinterpret_cast<char*>(old) + kHeaderBytes,
                     oldSize);
    }
    header->mFirstBlock = start;
    return header;
}

void* reallocLocked(MemPool& pool, void* p, int size, unsigned int extra) {
    BlockHeader* old = headerOf(pool, p);
    const int need = needOf(pool, size);
    if (need < 0) return nullptr;
    // Copied first, because the move may overwrite the old header, and an in-place resize writes
    // the new values into it.
    const int oldSize = old->mSize;
    const int oldBlocks = old->mBlocks;
    BlockHeader* header;
    int blocks = 0;
    PoolIndex* index = nullptr;
    if (viaCallbacks(pool, reinterpret_cast<const void*>(pool.mReallocCallback))) {
        header = static_cast<BlockHeader*>(pool.mReallocCallback(old, static_cast<unsigned int>(need), extra));
    } else {
        blocks = blocksOf(pool, need);
        if (blocks >= 0) index = PoolIndex::current(pool);
        header = blocks < 0 ? nullptr : reallocInBitmap(pool, index, old, blocks);
    }
    if (header == nullptr) return nullptr;
    // The old figures leave only after success and before the new ones enter, so resizing a sole
    // block from 100 to 150 bytes records a peak of 150, not 250.
    pool.mBytesInUse = wrapSub(pool.mBytesInUse, oldSize);
    pool.mBlocksInUse = wrapSub(pool.mBlocksInUse, oldBlocks);
    header->mSize = size;
    header->mBlocks = blocks;
    // Shrinking relies on wraparound: 100 to 60 adds 4294967256, which is -40 modulo 2^32.
    updateCounters(pool, static_cast<uint32_t>(size) - static_cast<uint32_t>(oldSize));
    addToStatistics(pool, size, blocks);
    if (index != nullptr) index->remember(pool);
    return userPointer(pool, header);
}

}  // namespace

void* MemPool::alloc(int size, const char* file, int line, unsigned int extra) {
    (void)file;
    (void)line;
    if (size < 0) return nullptr;
    PoolLock lock(mCrit);
    void* result = allocLocked(*this, size, extra);
    checkAfterOperation(*this);
    return result;
}

void* MemPool::calloc(int size, const char* file, int line, unsigned int extra) {
    unsigned char* p = static_cast<unsigned char*>(alloc(size, file, line, extra));
    // In a custom pool the pointer is the header record, so zeroing it would destroy the
    // bookkeeping. The fill runs after the lock is released.
    if (p != nullptr && !mCustom) fillZero(p, size);
    return p;
}

void* MemPool::realloc(void* p, int size, const char* file, int line, unsigned int extra) {
    // The caller's extra is not passed on here; the new block is requested with 0.
    if (p == nullptr) return alloc(size, file, line, 0);
    // Size 0 does not release the block; it is resized like any other. On a null result the old
    // block remains allocated.
    if (size < 0) return nullptr;
    PoolLock lock(mCrit);
    void* result = reallocLocked(*this, p, size, extra);
    checkAfterOperation(*this);
    return result;
}

void MemPool::free(void* p, const char* file, int line, unsigned int extra) {
    (void)file;
    (void)line;
    if (p == nullptr) return;
    const bool custom = mCustom;
    BlockHeader* header = headerOf(*this, p);
    {
        PoolLock lock(mCrit);
        if (viaCallbacks(*this, reinterpret_cast<const void*>(mFreeCallback))) {
            // The statistics and counters read the header, so they come before the callback, which
            // may give its memory back.
            removeFromStatistics(*this, *header);
            updateCounters(*this, 0u - static_cast<uint32_t>(header->mSize));
            mFreeCallback(header, extra);
        } else {
            PoolIndex* index = PoolIndex::current(*this);
            removeFromStatistics(*this, *header);
            updateCounters(*this, 0u - static_cast<uint32_t>(header->mSize));
            markBlocks(*this, index, header->mFirstBlock, 0, header->mBlocks);
            if (index != nullptr) index->remember(*this);
        }
        checkAfterOperation(*this);
    }
    // The record outlives the critical section because its fields are read there. It goes back
    // after this pool's lock is released, so the two locks are not nested on this path.
    if (custom) globalPool()->free(header, kMemoryFile, kLineHeaderRecordBack, 0);
}

}  // namespace ZEKT
