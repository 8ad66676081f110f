// The memory pool's structure: construction, laying it over a memory block or
// a custom address range, closing it, the bitmap's maintenance, two queries
// and the default callbacks.
#include "zekt_memory_bitmap.h"
#include "zekt_memory_check.h"
#include "zekt_memory_index.h"
#include "zekt_memory_internal.h"
#include "zekt/zekt_os.h"

namespace ZEKT {

const char kMemoryFile[] = "src/zekt_memory";

namespace {

const uintptr_t kAlignment = 256;

bool isPowerOfTwo(int x) { return x > 0 && (x & (x - 1)) == 0; }

void installDefaultCallbacks(MemPool& pool) {
    pool.mAllocCallback = Memory_DefaultMalloc;
    pool.mReallocCallback = Memory_DefaultRealloc;
    pool.mFreeCallback = Memory_DefaultFree;
}

void clearStatistics(MemPool& pool) {
    pool.mBlocksInUse = 0;
    pool.mBlocksInUseMax = 0;
    pool.mBytesInUse = 0;
    pool.mBytesInUseMax = 0;
    pool.mPeakBlockBytes = 0;
    pool.mPeakOverheadBytes = 0;
}

}  // namespace

MemPool::MemPool() {
    installDefaultCallbacks(*this);
    mCrit = nullptr;
    for (int i = 0; i < MEMPOOL_COUNTER_SLOTS; ++i) {
        mCounterThread[i] = 0;
        mCounter[i] = nullptr;
        mCounterPaused[i] = false;
    }
    mCustom = false;
    mBitmap = nullptr;
    mData = nullptr;
}

void MemPool::close() {
    PoolIndex::detach(*this);
    if (mCustom && mBitmap != nullptr) globalPool()->free(mBitmap, kMemoryFile, kLineCustomBitmapBack, 0);
    installDefaultCallbacks(*this);
    mBitmap = nullptr;
    mData = nullptr;
    mSizeBytes = 0;
    mNumBlocks = 0;
    mBlocksInUse = 0;
    mBlocksInUseMax = 0;
    mBytesInUse = 0;
    mBytesInUseMax = 0;
    mCustom = false;
    if (mCrit != nullptr) {
        ZEKT_OS_CriticalSection_Free(mCrit);
        mCrit = nullptr;
    }
}

ResultCode MemPool::init(void* memory, int size, int blockSize) {
    if (memory == nullptr || size == 0) return RESULT_OUT_OF_RESOURCES;
    if (!isPowerOfTwo(blockSize)) return RESULT_OUT_OF_RESOURCES;
    const uintptr_t address = reinterpret_cast<uintptr_t>(memory);
    const int skip = static_cast<int>((kAlignment - (address & (kAlignment - 1))) & (kAlignment - 1));
    if (size <= skip) return RESULT_OUT_OF_RESOURCES;  // also every negative size
    // All of this fits in 32 unsigned bits: usable <= INT_MAX.
    const uint32_t bs = static_cast<uint32_t>(blockSize);
    const uint32_t usable = static_cast<uint32_t>(size - skip) & (0u - bs);
    const uint32_t bitmapBytes = ((usable + 7u) / 8u + bs - 1u) / bs;
    const uint32_t bitmapArea = (bitmapBytes + bs - 1u) & (0u - bs);
    if (usable <= bitmapArea) return RESULT_OUT_OF_RESOURCES;  // not even one block
    const uint32_t blocks = (usable - bitmapArea + bs - 1u) / bs;

    close();
    unsigned char* aligned = static_cast<unsigned char*>(memory) + skip;
    mBlockSize = blockSize;
    mNumBlocks = static_cast<int32_t>(blocks);
    mSizeBytes = static_cast<int32_t>(blocks * bs);
    mBitmap = aligned;
    mData = aligned + bitmapArea;
    // What set(0, 0, mNumBlocks) does (close took the index away, and the
    // statistics are not laid yet for set's check); it compares with
    // mFirstFree, which a new pool object does not hold yet.
    mFirstFree = 0;
    markBlocks(*this, nullptr, 0, 0, mNumBlocks);
    fillZero(mData, mSizeBytes);
    clearStatistics(*this);
    mFirstFree = 0;
    PoolIndex::attach(*this);
    checkAfterOperation(*this);
    return ZEKT_OS_CriticalSection_Create(&mCrit, true);
}

ResultCode MemPool::initCustom(void* base, int size, int blockSize) {
    if (size <= 0 || blockSize <= 0) return RESULT_OUT_OF_RESOURCES;
    close();
    // size + blockSize - 1 < 2^32: no overflow in unsigned arithmetic.
    const uint32_t blocks =
        ((static_cast<uint32_t>(size) + static_cast<uint32_t>(blockSize) - 1u) / static_cast<uint32_t>(blockSize)) &
        ~3u;
    mNumBlocks = static_cast<int32_t>(blocks);
    mSizeBytes = wrapMul(mNumBlocks, blockSize);
    mBlockSize = blockSize;
    mBitmap = static_cast<unsigned char*>(
        globalPool()->alloc(static_cast<int>((blocks + 7u) / 8u), kMemoryFile, kLineCustomBitmap, 0));
    if (mBitmap == nullptr) return RESULT_OUT_OF_RESOURCES;
    mData = base;
    mFirstFree = 0;                                // before marking, which compares with it
    markBlocks(*this, nullptr, 0, 0, mNumBlocks);  // set(0, 0, mNumBlocks), as in init
    clearStatistics(*this);
    mCustom = true;
    mFirstFree = 0;
    mAllocCallback = nullptr;
    mReallocCallback = nullptr;
    mFreeCallback = nullptr;
    PoolIndex::attach(*this);
    checkAfterOperation(*this);
    return ZEKT_OS_CriticalSection_Create(&mCrit, false);
}

void MemPool::set(int start, int value, int count) {
    PoolIndex* index = PoolIndex::find(*this);
    if (index != nullptr && !index->describes(*this)) index = nullptr;  // brought up to date by the next operation
    const bool inStep = index != nullptr && index->inStep(*this);
    markBlocks(*this, index, start, value, count);
    if (inStep) index->remember(*this);
    checkAfterOperation(*this);
}

int MemPool::getSize(void* p, const char* file, int line) {
    (void)file;
    (void)line;
    if (p == nullptr) return 0;
    const BlockHeader* header =
        mCustom ? static_cast<const BlockHeader*>(p) : reinterpret_cast<const BlockHeader*>(static_cast<char*>(p) - 16);
    return header->mSize;
}

int MemPool::getAvailable() {
    if (mBitmap == nullptr) return 0;
    return wrapMul(bitmap::countFree(mBitmap, mNumBlocks), mBlockSize);
}

void* Memory_DefaultMalloc(unsigned int size, unsigned int extra) {
    (void)extra;
    return ZEKT_OS_Memory_Alloc(static_cast<int>(size));
}

void* Memory_DefaultRealloc(void* block, unsigned int size, unsigned int extra) {
    (void)extra;
    return ZEKT_OS_Memory_Realloc(block, static_cast<int>(size));
}

void Memory_DefaultFree(void* block, unsigned int extra) {
    (void)extra;
    ZEKT_OS_Memory_Free(block);
}

}  // namespace ZEKT
