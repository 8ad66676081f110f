// The block-bitmap memory pool, its allocation header, memory counters, the
// single-allocation holder and the plain-named memory entry points.
#ifndef ZEKT_MEMORY_H
#define ZEKT_MEMORY_H

#include <stddef.h>
#include "zekt_types.h"

struct ZEKT_OS_CRITICALSECTION;

/// Header of every pool allocation (16 bytes).
struct BlockHeader {
    int32_t mSize;        ///< size the caller asked for
    int32_t mBlocks;      ///< blocks held; 0 when a callback made the allocation
    int32_t mFirstBlock;  ///< first block; not written for a callback's allocation
    int32_t mUnused;      ///< never written
};

namespace ZEKT {

typedef void* (*MemAllocCallback)(unsigned int size, unsigned int extra);
typedef void* (*MemReallocCallback)(void* header, unsigned int size, unsigned int extra);
typedef void (*MemFreeCallback)(void* header, unsigned int extra);

enum { MEMPOOL_COUNTER_SLOTS = 32 };

/// The memory pool. Its layout is shared with the host (356 bytes).
class ZEKT_API MemPool {
public:
    /// Installs the default callbacks, no critical section, an empty counter
    /// table, and no bitmap or memory (not laid, not custom).
    MemPool();

    /// Lays the pool over `memory` (owned by the caller): bitmap at the first
    /// 256-byte boundary, blocks after it, all free and zero-filled; takes
    /// gMemoryCrit and returns its creation's result. Refuses, writing
    /// nothing, a null block, a size of 0, a block size that is not a positive
    /// power of two, and memory too small for the bitmap and one block after
    /// aligning to 256 bytes: RESULT_OUT_OF_RESOURCES. Leaves the callbacks at
    /// their defaults. Must not overlap any other operation on this pool.
    /// Both init and initCustom also take a first-fit index of the bitmap from
    /// the system heap (under 40 bytes per 32 blocks: 37 KB for 16 MiB of
    /// 256-byte blocks), kept by the library under the pool object's address
    /// and given back by close; without it (no memory, or very many pools)
    /// the pool searches its bitmap, with the same results. The index follows
    /// every change made through the pool's operations, set included, and any
    /// change of mBitmap, mNumBlocks, mBlocksInUse or mFirstFree; a caller that
    /// writes bitmap bits itself and leaves all four as they were may be given
    /// a free run other than the lowest until one of them changes, but never a
    /// run in use and never a refusal while a run fits.
    ResultCode init(void* memory, int size, int blockSize);
    /// Lays the pool over an address range it never dereferences; bitmap,
    /// critical section and headers come from the global pool, callbacks are
    /// cleared. A size of 0 or less or a block size of 0 or less:
    /// RESULT_OUT_OF_RESOURCES, nothing changed. No room for the bitmap:
    /// RESULT_OUT_OF_RESOURCES, the pool stays closed.
    ResultCode initCustom(void* base, int size, int blockSize);
    /// Forgets all allocations, gives a custom bitmap back to the global pool
    /// and the index back to the heap, frees the critical section, restores
    /// the default callbacks. Keeps the counter table, the peaks, mFirstFree
    /// and mBlockSize.
    void close();
    /// Marks `count` blocks from `start` in use (value != 0) or free; keeps
    /// mFirstFree a lower bound of the free blocks. A negative count does nothing.
    void set(int start, int value, int count);
    /// Requested size of an allocation of this pool; 0 for null. Takes no lock.
    int getSize(void* p, const char* file, int line);
    /// Free blocks times the block size; 0 without a bitmap. Takes no lock.
    int getAvailable();

    /// Any thread. New allocation of `size` bytes through the allocation
    /// callback or, without one (always in custom mode), the lowest run of
    /// free blocks. Null, with nothing changed, when there is no room, the
    /// callback gives null, a custom pool gets no header record, the size is
    /// negative or its block need does not fit in 32 bits.
    void* alloc(int size, const char* file, int line, unsigned int extra);
    /// As alloc, zero-filled over a memory block (custom mode fills nothing).
    void* calloc(int size, const char* file, int line, unsigned int extra);
    /// Any thread. Resizes `p` in place when it can, else moves it with its
    /// contents (null: alloc with extra 0). On failure returns null and leaves
    /// `p`, its blocks, the statistics and the counters exactly as they were.
    void* realloc(void* p, int size, const char* file, int line, unsigned int extra);
    /// Any thread. Gives an allocation of this pool back. Null does nothing.
    void free(void* p, const char* file, int line, unsigned int extra);

    /// Any thread. Registers `counter` for the calling thread's identity in the
    /// lowest free slot; nothing when all 32 are taken or `counter` is null.
    void addCounter(unsigned int* counter, const char* file, int line);
    /// Any thread. Empties the first slot of the calling thread holding
    /// `counter`; once it returns, the pool never writes that slot's counter.
    void removeCounter(unsigned int* counter, const char* file, int line);
    /// Any thread. Pauses or resumes the first slot of the calling thread holding `counter`.
    void pauseCounter(unsigned int* counter, bool pause, const char* file, int line);

    unsigned char* mBitmap;
    void* mData;
    bool mCustom;
    int32_t mSizeBytes;
    int32_t mNumBlocks;
    int32_t mBlocksInUse;
    int32_t mBlocksInUseMax;
    int32_t mBytesInUse;
    int32_t mBytesInUseMax;
    int32_t mPeakBlockBytes;
    int32_t mPeakOverheadBytes;
    int32_t mFirstFree;
    uint32_t mCounterThread[MEMPOOL_COUNTER_SLOTS];
    unsigned int* mCounter[MEMPOOL_COUNTER_SLOTS];
    bool mCounterPaused[MEMPOOL_COUNTER_SLOTS];
    MemAllocCallback mAllocCallback;
    MemReallocCallback mReallocCallback;
    MemFreeCallback mFreeCallback;
    ZEKT_OS_CRITICALSECTION* mCrit;
    int32_t mBlockSize;
};

/// The default callbacks; the pool calls them from any thread, inside its
/// critical section. `extra` is ignored.
/// Default allocation callback: ZEKT_OS_Memory_Alloc(size), or null.
ZEKT_API void* Memory_DefaultMalloc(unsigned int size, unsigned int extra);
/// Default reallocation callback: ZEKT_OS_Memory_Realloc(block, size); on null the block stays valid.
ZEKT_API void* Memory_DefaultRealloc(void* block, unsigned int size, unsigned int extra);
/// Default release callback: ZEKT_OS_Memory_Free(block).
ZEKT_API void Memory_DefaultFree(void* block, unsigned int extra);

/// A byte counter registered with the global pool for its lifetime.
class ZEKT_API LocalMemoryCounter {
public:
    /// Sets mCount to 0 and registers it; without a free slot it stays 0.
    LocalMemoryCounter();
    /// remove().
    ~LocalMemoryCounter();
    /// Removes mCount from the global pool; a second call finds nothing.
    void remove();

    unsigned int mCount;
};

/// One block shared by several users; the first alloc takes it, the last free gives it back.
/// Its owner gives it zeroed storage and does not let alloc and free overlap.
class ZEKT_API MemSingleton {
public:
    /// The held block (taken from the global pool when the count is 0; may be
    /// null); counts one more user either way.
    void* alloc(int size, const char* file, int line);
    /// Counts one user less; at 0 gives the block back. Never below 0.
    void free(const char* file, int line);

    void* mMemory;
    unsigned int mRefCount;
};

}  // namespace ZEKT

extern "C" {
/// The global pool's alloc, calloc, realloc and free, with the caller's location.
ZEKT_API void* ZEKT_Memory_allocC(int size, const char* file, int line);
ZEKT_API void* ZEKT_Memory_callocC(int size, const char* file, int line);
ZEKT_API void* ZEKT_Memory_reallocC(void* block, int size, const char* file, int line);
ZEKT_API void ZEKT_Memory_freeC(void* block, const char* file, int line);
}

#if defined(__i386__)
static_assert(sizeof(BlockHeader) == 16, "BlockHeader");
static_assert(sizeof(ZEKT::MemPool) == 356, "MemPool size");
static_assert(offsetof(ZEKT::MemPool, mBitmap) == 0x000, "mBitmap");
static_assert(offsetof(ZEKT::MemPool, mData) == 0x004, "mData");
static_assert(offsetof(ZEKT::MemPool, mCustom) == 0x008, "mCustom");
static_assert(offsetof(ZEKT::MemPool, mSizeBytes) == 0x00c, "mSizeBytes");
static_assert(offsetof(ZEKT::MemPool, mNumBlocks) == 0x010, "mNumBlocks");
static_assert(offsetof(ZEKT::MemPool, mBlocksInUse) == 0x014, "mBlocksInUse");
static_assert(offsetof(ZEKT::MemPool, mBlocksInUseMax) == 0x018, "mBlocksInUseMax");
static_assert(offsetof(ZEKT::MemPool, mBytesInUse) == 0x01c, "mBytesInUse");
static_assert(offsetof(ZEKT::MemPool, mBytesInUseMax) == 0x020, "mBytesInUseMax");
static_assert(offsetof(ZEKT::MemPool, mPeakBlockBytes) == 0x024, "mPeakBlockBytes");
static_assert(offsetof(ZEKT::MemPool, mPeakOverheadBytes) == 0x028, "mPeakOverheadBytes");
static_assert(offsetof(ZEKT::MemPool, mFirstFree) == 0x02c, "mFirstFree");
static_assert(offsetof(ZEKT::MemPool, mCounterThread) == 0x030, "mCounterThread");
static_assert(offsetof(ZEKT::MemPool, mCounter) == 0x0b0, "mCounter");
static_assert(offsetof(ZEKT::MemPool, mCounterPaused) == 0x130, "mCounterPaused");
static_assert(offsetof(ZEKT::MemPool, mAllocCallback) == 0x150, "mAllocCallback");
static_assert(offsetof(ZEKT::MemPool, mReallocCallback) == 0x154, "mReallocCallback");
static_assert(offsetof(ZEKT::MemPool, mFreeCallback) == 0x158, "mFreeCallback");
static_assert(offsetof(ZEKT::MemPool, mCrit) == 0x15c, "mCrit");
static_assert(offsetof(ZEKT::MemPool, mBlockSize) == 0x160, "mBlockSize");
static_assert(sizeof(ZEKT::LocalMemoryCounter) == 4, "LocalMemoryCounter");
static_assert(sizeof(ZEKT::MemSingleton) == 8, "MemSingleton");
#endif

// The x86-64 build: the pool object in its natural LP64 layout.
#if defined(__x86_64__)
static_assert(sizeof(BlockHeader) == 16, "BlockHeader");
static_assert(sizeof(ZEKT::MemPool) == 512, "MemPool size");
static_assert(offsetof(ZEKT::MemPool, mBitmap) == 0x000, "mBitmap");
static_assert(offsetof(ZEKT::MemPool, mData) == 0x008, "mData");
static_assert(offsetof(ZEKT::MemPool, mCustom) == 0x010, "mCustom");
static_assert(offsetof(ZEKT::MemPool, mSizeBytes) == 0x014, "mSizeBytes");
static_assert(offsetof(ZEKT::MemPool, mNumBlocks) == 0x018, "mNumBlocks");
static_assert(offsetof(ZEKT::MemPool, mBlocksInUse) == 0x01c, "mBlocksInUse");
static_assert(offsetof(ZEKT::MemPool, mBlocksInUseMax) == 0x020, "mBlocksInUseMax");
static_assert(offsetof(ZEKT::MemPool, mBytesInUse) == 0x024, "mBytesInUse");
static_assert(offsetof(ZEKT::MemPool, mBytesInUseMax) == 0x028, "mBytesInUseMax");
static_assert(offsetof(ZEKT::MemPool, mPeakBlockBytes) == 0x02c, "mPeakBlockBytes");
static_assert(offsetof(ZEKT::MemPool, mPeakOverheadBytes) == 0x030, "mPeakOverheadBytes");
static_assert(offsetof(ZEKT::MemPool, mFirstFree) == 0x034, "mFirstFree");
static_assert(offsetof(ZEKT::MemPool, mCounterThread) == 0x038, "mCounterThread");
static_assert(offsetof(ZEKT::MemPool, mCounter) == 0x0b8, "mCounter");
static_assert(offsetof(ZEKT::MemPool, mCounterPaused) == 0x1b8, "mCounterPaused");
static_assert(offsetof(ZEKT::MemPool, mAllocCallback) == 0x1d8, "mAllocCallback");
static_assert(offsetof(ZEKT::MemPool, mReallocCallback) == 0x1e0, "mReallocCallback");
static_assert(offsetof(ZEKT::MemPool, mFreeCallback) == 0x1e8, "mFreeCallback");
static_assert(offsetof(ZEKT::MemPool, mCrit) == 0x1f0, "mCrit");
static_assert(offsetof(ZEKT::MemPool, mBlockSize) == 0x1f8, "mBlockSize");
static_assert(sizeof(ZEKT::LocalMemoryCounter) == 4, "LocalMemoryCounter");
static_assert(sizeof(ZEKT::MemSingleton) == 16, "MemSingleton");
#endif

#endif
