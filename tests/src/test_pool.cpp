// The memory pool's structure and allocation: laying it over memory or a
// custom range, the bitmap, the allocation paths and their statistics, the
// callbacks, and the requests that must be refused without any change.
#include <limits.h>
#include <new>

#include "support/pool.h"
#include "zekt/zekt_os.h"

using namespace pooltest;
using ZEKT::MemPool;

namespace {

// Tests one pool at a time in its two forms, over real memory with headers inside the blocks and
// over a custom range with headers in the global pool, and then with callbacks that bypass the
// bitmap. The tests read the pool's fields and headers directly and compare them with sizes worked
// out by hand. For requests that must be refused, a Snapshot taken before is compared with one
// taken after. Two fixtures lay a pool for each test and close it at the end; a custom pool needs
// its global pool for that whole time.
const char kFile[] = "test";

// The pool object's bytes and its bitmap, to show that nothing changed.
struct Snapshot {
    // Copies the raw bytes of the object, so a field added to MemPool is covered without a change
    // here. Headers and block contents are not part of it.
    explicit Snapshot(const MemPool& pool) : object(sizeof(MemPool)) {
        memcpy(object.data(), &pool, sizeof(MemPool));
        // One bit per block, rounded up to bytes: 10 blocks take 2. A closed pool has no bitmap,
        // and the copy stays empty.
        if (pool.mBitmap != nullptr) bitmap.assign(pool.mBitmap, pool.mBitmap + (pool.mNumBlocks + 7) / 8);
    }
    bool operator==(const Snapshot& o) const { return object == o.object && bitmap == o.bitmap; }
    std::vector<unsigned char> object;
    std::vector<unsigned char> bitmap;
};

// The pointer a custom pool returns is the header; in the other form the header is the 16 bytes
// before it.
BlockHeader* headerOf(const MemPool& pool, void* p) {
    return pool.mCustom ? static_cast<BlockHeader*>(p) : reinterpret_cast<BlockHeader*>(static_cast<char*>(p) - 16);
}

// For pools over real memory, since the result is read or compared as a block address. The block
// number is not checked.
unsigned char* blockAt(const MemPool& pool, int block) {
    return static_cast<unsigned char*>(pool.mData) + block * pool.mBlockSize;
}

// A pool of 256-byte blocks over 64 KiB of the test's memory, using its bitmap.
class BitmapPool : public ::testing::Test {
protected:
    // Uses EXPECT because googletest's fatal ASSERT cannot be used in a constructor.
    BitmapPool() : mMemory(65536) { EXPECT_EQ(RESULT_OK, layBitmapPool(mPool, mMemory.data(), 65536, 256)); }
    ~BitmapPool() override { mPool.close(); }
    Memory mMemory;
    MemPool mPool;
};

// A custom pool of 1024-byte blocks over a range that is never touched, with
// its bitmap and headers from a global pool of the test's own.
class CustomPool : public ::testing::Test {
protected:
    CustomPool() : mBase(reinterpret_cast<void*>(0x40000000)) {
        EXPECT_EQ(RESULT_OK, mPool.initCustom(mBase, 64 * 1024, 1024));
    }
    ~CustomPool() override { mPool.close(); }
    // Declared ahead of mPool so that it exists before initCustom asks for memory and is still
    // there when close gives it back.
    GlobalPool mGlobal;
    void* mBase;
    MemPool mPool;
};

// ---- construction and laying ----

TEST(PoolConstruction, StartsClosedEvenInStorageThatWasNotZeroed) {
    GlobalPool global;
    alignas(MemPool) unsigned char storage[sizeof(MemPool)];
    // Any field the constructor forgets would still read as 0xFF bytes below.
    memset(storage, 0xFF, sizeof storage);
    MemPool* pool = new (storage) MemPool;
    EXPECT_FALSE(pool->mCustom);
    EXPECT_EQ(nullptr, pool->mBitmap);
    EXPECT_EQ(nullptr, pool->mData);
    EXPECT_EQ(nullptr, pool->mCrit);
    // A new pool is closed but not without service: its callbacks already point to the system
    // heap.
    EXPECT_EQ(&ZEKT::Memory_DefaultMalloc, pool->mAllocCallback);
    EXPECT_EQ(&ZEKT::Memory_DefaultRealloc, pool->mReallocCallback);
    EXPECT_EQ(&ZEKT::Memory_DefaultFree, pool->mFreeCallback);
    for (int i = 0; i < ZEKT::MEMPOOL_COUNTER_SLOTS; ++i) {
        EXPECT_EQ(0u, pool->mCounterThread[i]);
        EXPECT_EQ(nullptr, pool->mCounter[i]);
        EXPECT_FALSE(pool->mCounterPaused[i]);
    }
    const Snapshot before(global.pool());
    pool->close();  // gives nothing to the global pool, frees no critical section
    EXPECT_TRUE(Snapshot(global.pool()) == before);
    EXPECT_EQ(nullptr, pool->mCrit);
}

TEST(PoolInit, LaysOneMebibyteAsTheExampleSays) {
    Memory memory(1 << 20);
    MemPool pool;
    ASSERT_EQ(RESULT_OK, pool.init(memory.data(), 1 << 20, 256));
    // 1 MiB is 4096 blocks of 256 bytes; their bitmap takes 512 bytes, or 2 blocks, which leaves
    // 4094.
    EXPECT_EQ(4094, pool.mNumBlocks);
    EXPECT_EQ(4094 * 256, pool.mSizeBytes);
    EXPECT_EQ(256, pool.mBlockSize);
    EXPECT_EQ(memory.data(), pool.mBitmap);
    EXPECT_EQ(memory.data() + 512, pool.mData);
    EXPECT_FALSE(pool.mCustom);
    // Pools over a memory block share this one critical section, whereas a custom pool gets its
    // own.
    EXPECT_EQ(&gMemoryCrit, pool.mCrit);
    EXPECT_EQ(&ZEKT::Memory_DefaultMalloc, pool.mAllocCallback);
    EXPECT_EQ(0, pool.mFirstFree);
    EXPECT_EQ(0, pool.mBlocksInUse + pool.mBlocksInUseMax + pool.mBytesInUse + pool.mBytesInUseMax +
                     pool.mPeakBlockBytes + pool.mPeakOverheadBytes);
    EXPECT_EQ(4094 * 256, pool.getAvailable());
    for (int b = 0; b < 4094; ++b) ASSERT_FALSE(blockUsed(pool, b)) << "block " << b;
    const unsigned char* data = static_cast<unsigned char*>(pool.mData);
    for (int i = 0; i < pool.mSizeBytes; ++i) ASSERT_EQ(0, data[i]) << "byte " << i;
    pool.close();
    EXPECT_EQ(nullptr, pool.mBitmap);
    EXPECT_EQ(nullptr, pool.mCrit);
    EXPECT_EQ(0, pool.mNumBlocks);
}

TEST(PoolInit, BlockCountsForSeveralShapes) {
    // The bitmap is sized for all blocks left after alignment, its own included, and rounded up to
    // whole blocks. In the last case 253 bytes are skipped, 747 one-byte blocks remain, the bitmap
    // takes 94 of them and 653 are left.
    struct Case {
        size_t offset;
        int size, blockSize;
        int blocks;
        int bitmapOffset, dataOffset;  // from the memory's start
    } cases[] = {
        {0, 1 << 20, 256, 4094, 0, 512},
        {0x10, 1 << 20, 256, 4093, 240, 240 + 512},  // skips 240 bytes; 1 MiB - 240 rounds down to 4095 blocks
        {0, 16 << 20, 256, 65504, 0, 8192},
        {0, 4096, 16, 254, 0, 32},
        {0, 2, 1, 1, 0, 1},  // the smallest block that holds a bitmap and a block
        {0, 32, 16, 1, 0, 16},
        {3, 1000, 1, 653, 253, 253 + 94},
    };
    for (const Case& c : cases) {
        Memory memory(static_cast<size_t>(c.size), c.offset);
        MemPool pool;
        ASSERT_EQ(RESULT_OK, pool.init(memory.data(), c.size, c.blockSize)) << c.size << "/" << c.blockSize;
        EXPECT_EQ(c.blocks, pool.mNumBlocks) << c.size << "/" << c.blockSize;
        EXPECT_EQ(memory.data() + c.bitmapOffset, pool.mBitmap) << c.size << "/" << c.blockSize;
        EXPECT_EQ(memory.data() + c.dataOffset, pool.mData) << c.size << "/" << c.blockSize;
        // Rounding must never push the last block past the end of the memory.
        EXPECT_LE(static_cast<unsigned char*>(pool.mData) + pool.mSizeBytes, memory.data() + c.size);
        EXPECT_EQ(pool.mNumBlocks * c.blockSize, pool.getAvailable());
        pool.close();
    }
}

TEST(PoolInit, RefusesUnusableMemoryWithoutWritingAndLeavesALaidPoolAlone) {
    Memory laid(4096);
    MemPool pool;
    ASSERT_EQ(RESULT_OK, layBitmapPool(pool, laid.data(), 4096, 16));
    // A live allocation makes the pool's books non-trivial, so a refused init that reset them
    // would show.
    ASSERT_NE(nullptr, pool.alloc(100, kFile, 1, 0));
    // With offset 0x10, alignment skips 240 bytes. Size 240 then leaves nothing, and 241 leaves a
    // single byte that the bitmap would need.
    struct Case {
        bool null;
        size_t offset;
        int size, blockSize;
        const char* why;
    } cases[] = {
        {true, 0, 4096, 256, "null memory"},
        {false, 0, 0, 256, "size 0"},
        {false, 0, -4096, 256, "negative size"},
        {false, 0, 4096, 0, "block size 0"},
        {false, 0, 4096, -256, "negative block size"},
        {false, 0, 4096, 3, "block size not a power of two"},
        {false, 0, 4096, 384, "block size not a power of two"},
        {false, 0x10, 240, 16, "nothing left after alignment"},
        {false, 0x10, 100, 16, "less than the alignment"},
        {false, 0x10, 241, 1, "room for a bitmap but no block"},
        {false, 0, 16, 16, "room for a bitmap but no block"},
        {false, 0, 1, 1, "one byte"},
        {false, 0, 300, 512, "less than a block"},
    };
    for (const Case& c : cases) {
        // Sizes of zero or less still get 16 real bytes, so that there is something to compare
        // afterwards.
        Memory memory(static_cast<size_t>(c.size > 0 ? c.size : 16), c.offset, 0x5A);
        const std::vector<unsigned char> bytes(memory.data(), memory.data() + (c.size > 0 ? c.size : 16));
        const Snapshot before(pool);
        EXPECT_EQ(RESULT_OUT_OF_RESOURCES, pool.init(c.null ? nullptr : memory.data(), c.size, c.blockSize)) << c.why;
        // init has to judge its arguments before it stores anything in the object.
        EXPECT_TRUE(Snapshot(pool) == before) << c.why << ": the pool changed";
        EXPECT_TRUE(std::vector<unsigned char>(memory.data(), memory.data() + bytes.size()) == bytes)
            << c.why << ": the memory was written";
    }
    pool.close();
}

TEST(PoolInitCustom, CountsWholeGroupsOfFourBlocksAndTakesTheBitmapFromTheGlobalPool) {
    GlobalPool global;
    // The size is divided by the block size, rounding up, and the count is then cut to a multiple
    // of 4. So 3 KiB of 1024-byte blocks gives 0 blocks, and that still counts as success.
    struct Case {
        int size, blockSize, blocks;
    } cases[] = {
        {10 * 1024, 1024, 8},
        {3 * 1024, 1024, 0},
        {10 * 1024 - 1, 1024, 8},
        {10 * 1024 + 1, 1024, 8},  // 11 blocks rounded up, then down to 8
        {70, 7, 8},                // block sizes need not be powers of two here
        {INT_MAX, 1024, 2097152},  // no overflow near the largest int
        {INT_MAX - 5, 4096, 524288},
    };
    for (const Case& c : cases) {
        MemPool pool;
        ASSERT_EQ(RESULT_OK, pool.initCustom(reinterpret_cast<void*>(0x1000), c.size, c.blockSize)) << c.size;
        EXPECT_EQ(c.blocks, pool.mNumBlocks) << c.size << "/" << c.blockSize;
        EXPECT_TRUE(pool.mCustom);
        EXPECT_EQ(reinterpret_cast<void*>(0x1000), pool.mData);
        EXPECT_EQ(nullptr, pool.mAllocCallback);
        EXPECT_EQ(nullptr, pool.mReallocCallback);
        EXPECT_EQ(nullptr, pool.mFreeCallback);
        ASSERT_NE(nullptr, pool.mCrit);
        // Its own critical section, allocated from the global pool.
        EXPECT_NE(&gMemoryCrit, pool.mCrit);
        // 8 blocks need 1 byte of bitmap and 2097152 blocks need 262144.
        EXPECT_EQ(global.pool().getSize(pool.mBitmap, kFile, 0), (c.blocks + 7) / 8);
        EXPECT_EQ((c.blocks + 7) / 8 + static_cast<int>(sizeof(ZEKT_OS_CRITICALSECTION)), global.pool().mBytesInUse)
            << "bitmap and critical section";
        // The two largest cases span 2^31 bytes, one more than an int can hold, so the product is
        // compared for small pools alone.
        if (c.blocks < 1000) {
            EXPECT_EQ(c.blocks * c.blockSize, pool.getAvailable());
        }
        pool.close();
        EXPECT_EQ(0, global.pool().mBytesInUse) << "close gives bitmap and critical section back";
        EXPECT_EQ(nullptr, pool.mBitmap);
        EXPECT_FALSE(pool.mCustom);
    }
}

TEST(PoolInitCustom, RefusesEmptyRangesAndBadBlockSizesWithNothingChanged) {
    GlobalPool global;
    MemPool pool;
    ASSERT_EQ(RESULT_OK, pool.initCustom(reinterpret_cast<void*>(0x1000), 4096, 64));
    // The pool is already laid, so each refusal must also leave the existing range and its bitmap
    // in force.
    const int cases[][2] = {{0, 64}, {-4096, 64}, {4096, 0}, {4096, -64}};
    for (const auto& c : cases) {
        const Snapshot before(pool), globalBefore(global.pool());
        EXPECT_EQ(RESULT_OUT_OF_RESOURCES, pool.initCustom(reinterpret_cast<void*>(0x2000), c[0], c[1]));
        EXPECT_TRUE(Snapshot(pool) == before) << c[0] << "/" << c[1];
        EXPECT_TRUE(Snapshot(global.pool()) == globalBefore) << c[0] << "/" << c[1];
    }
    pool.close();
}

TEST(PoolInitCustom, WithoutRoomForTheBitmapStaysClosedWithItsCountsSet) {
    GlobalPool global;
    MemPool pool;
    global.exhaust();
    // The counts are stored before the bitmap is requested, so they remain after the failure,
    // while the bitmap pointer stays null and marks the pool as closed.
    EXPECT_EQ(RESULT_OUT_OF_RESOURCES, pool.initCustom(reinterpret_cast<void*>(0x1000), 40 * 64, 64));
    EXPECT_EQ(nullptr, pool.mBitmap);
    EXPECT_EQ(nullptr, pool.mCrit);
    EXPECT_FALSE(pool.mCustom);
    EXPECT_EQ(40, pool.mNumBlocks);
    EXPECT_EQ(40 * 64, pool.mSizeBytes);
    EXPECT_EQ(64, pool.mBlockSize);
    global.give();
    // A bitmap too large for the global pool fails the same way, with a positive count.
    EXPECT_EQ(RESULT_OUT_OF_RESOURCES, pool.initCustom(reinterpret_cast<void*>(0x1000), INT_MAX, 1));
    // INT_MAX rounded down to a multiple of 4.
    EXPECT_EQ(2147483644, pool.mNumBlocks);
    pool.close();
}

TEST(PoolLifecycle, CounterTableSurvivesLayingAndClosing) {
    GlobalPool global;
    Memory memory(8192);
    MemPool pool;
    unsigned int counter = 0;
    // Written straight into the table with an invented owner. Only the constructor clears these
    // slots, so the entry must outlive both kinds of laying and both closes.
    pool.mCounterThread[7] = 1234;
    pool.mCounter[7] = &counter;
    pool.mCounterPaused[7] = true;
    ASSERT_EQ(RESULT_OK, pool.init(memory.data(), 8192, 64));
    const Snapshot globalBefore(global.pool());
    pool.close();
    EXPECT_TRUE(Snapshot(global.pool()) == globalBefore) << "a pool over a memory block gives nothing back";
    ASSERT_EQ(RESULT_OK, pool.initCustom(reinterpret_cast<void*>(0x1000), 8192, 64));
    pool.close();
    EXPECT_EQ(1234u, pool.mCounterThread[7]);
    EXPECT_EQ(&counter, pool.mCounter[7]);
    EXPECT_TRUE(pool.mCounterPaused[7]);
}

// ---- the bitmap ----

TEST_F(BitmapPool, SetChangesExactlyTheGivenBlocks) {
    for (int value : {1, 0}) {
        // Gives the whole pool the opposite value first, so a bit changed outside the range would
        // stand out in either pass.
        mPool.set(0, !value, mPool.mNumBlocks);
        mPool.set(5, value, 40);
        for (int b = 0; b < 64; ++b) {
            // Start 5 and length 40 cover blocks 5 to 44, which begins and ends in the middle of a
            // byte.
            const bool inRange = b >= 5 && b <= 44;
            ASSERT_EQ(inRange ? value != 0 : value == 0, blockUsed(mPool, b)) << "value " << value << " block " << b;
        }
    }
}

TEST_F(BitmapPool, SetKeepsFirstFreeAsALowerBound) {
    ASSERT_EQ(0, mPool.mFirstFree);
    // Marking a run that starts at mFirstFree moves it to the end of that run.
    mPool.set(0, 1, 3);
    EXPECT_EQ(3, mPool.mFirstFree);
    // Freeing a block below the bound pulls it down to that block.
    mPool.set(1, 0, 1);
    EXPECT_EQ(1, mPool.mFirstFree);
    // Marking blocks above the bound leaves it alone, although block 1 is the only free one below
    // 3.
    mPool.set(7, 1, 2);
    EXPECT_EQ(1, mPool.mFirstFree);
}

// ---- allocation over a memory block ----

TEST_F(BitmapPool, RequestsTakeTheirHeaderInTheirFirstBlock) {
    // The need is the size plus 16: 240 fills one block exactly, 241 spills into a second, and
    // 1000 needs 1016 bytes, or 4 blocks. Size 0 still takes a block for its header.
    const int cases[][2] = {{0, 1}, {240, 1}, {241, 2}, {1000, 4}};
    for (const auto& c : cases) {
        void* p = mPool.alloc(c[0], kFile, 0, 0);
        ASSERT_NE(nullptr, p);
        BlockHeader* h = headerOf(mPool, p);
        // The header starts exactly at the block it names, which is how a pointer leads back to
        // its run.
        EXPECT_EQ(blockAt(mPool, h->mFirstBlock), reinterpret_cast<unsigned char*>(h));
        EXPECT_EQ(c[0], h->mSize);
        EXPECT_EQ(c[1], h->mBlocks) << "size " << c[0];
        EXPECT_EQ(c[0], mPool.getSize(p, kFile, 0));
        mPool.free(p, kFile, 0, 0);
    }
    EXPECT_EQ(0, mPool.mBlocksInUse);
}

TEST_F(BitmapPool, ReusesTheLowestFreeRun) {
    void* p = mPool.alloc(10, kFile, 0, 0);
    void* q = mPool.alloc(10, kFile, 0, 0);
    void* r = mPool.alloc(10, kFile, 0, 0);
    EXPECT_EQ(blockAt(mPool, 2) + 16, r);
    mPool.free(q, kFile, 0, 0);
    // Freeing block 1 lowers the bound from 3, so the next search begins there.
    EXPECT_EQ(1, mPool.mFirstFree);
    EXPECT_EQ(q, mPool.alloc(10, kFile, 0, 0));
    EXPECT_EQ(2, mPool.mFirstFree) << "a lower bound: block 2 is R's";
    (void)p;
}

TEST_F(BitmapPool, SkipsFullWordsAndFindsTheRunBehindThem) {
    // Leaves 32 free blocks in front, too few for the 40 requested, then a stretch of 32 used
    // ones.
    mPool.set(32, 1, 32);
    // With its header this is exactly 40 blocks, so block 64 is the first possible start.
    void* p = mPool.alloc(40 * 256 - 16, kFile, 0, 0);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(64, headerOf(mPool, p)->mFirstBlock);
    EXPECT_EQ(40, headerOf(mPool, p)->mBlocks);
}

TEST_F(BitmapPool, StatisticsAndPeaks) {
    void* p = mPool.alloc(100, kFile, 0, 0);
    EXPECT_EQ(100, mPool.mBytesInUse);
    EXPECT_EQ(1, mPool.mBlocksInUse);
    EXPECT_EQ(256, mPool.mPeakBlockBytes);
    // The overhead is what the blocks hold beyond the requested bytes: 256 - 100.
    EXPECT_EQ(156, mPool.mPeakOverheadBytes);
    mPool.free(p, kFile, 0, 0);
    EXPECT_EQ(0, mPool.mBytesInUse);
    EXPECT_EQ(0, mPool.mBlocksInUse);
    // Releasing lowers the current figures but not the maxima.
    EXPECT_EQ(100, mPool.mBytesInUseMax);
    EXPECT_EQ(1, mPool.mBlocksInUseMax);
    EXPECT_EQ(256, mPool.mPeakBlockBytes);
    EXPECT_EQ(156, mPool.mPeakOverheadBytes);
}

TEST_F(BitmapPool, CallocZeroesWhatAnEarlierAllocationWrote) {
    unsigned char* p = static_cast<unsigned char*>(mPool.alloc(1000, kFile, 0, 0));
    memset(p, 0xEE, 1000);
    mPool.free(p, kFile, 0, 0);
    // One byte fewer than was written, so the byte behind the request shows where the clearing
    // stops.
    unsigned char* q = static_cast<unsigned char*>(mPool.calloc(999, kFile, 0, 0));
    ASSERT_EQ(p, q);
    for (int i = 0; i < 999; ++i) ASSERT_EQ(0, q[i]) << i;
    EXPECT_EQ(0xEE, q[999]) << "only the requested bytes";
}

TEST_F(BitmapPool, ReallocGrowsInPlaceOrMovesWithTheContents) {
    unsigned char* p = static_cast<unsigned char*>(mPool.alloc(200, kFile, 0, 0));
    for (int i = 0; i < 200; ++i) p[i] = static_cast<unsigned char>(i);
    // Grows from one block to exactly three: 752 bytes plus the header is 768.
    EXPECT_EQ(p, mPool.realloc(p, 3 * 256 - 16, kFile, 0, 0)) << "the two blocks behind are free";
    EXPECT_EQ(3, headerOf(mPool, p)->mBlocks);
    void* blocker = mPool.alloc(10, kFile, 0, 0);  // block 3
    // Four blocks are needed but block 3 is taken, so the run cannot grow and the allocation moves
    // to block 4.
    unsigned char* q = static_cast<unsigned char*>(mPool.realloc(p, 4 * 256 - 16, kFile, 0, 0));
    ASSERT_NE(nullptr, q);
    EXPECT_NE(p, q);
    EXPECT_EQ(4, headerOf(mPool, q)->mFirstBlock);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(static_cast<unsigned char>(i), q[i]) << i;
    // The moved allocation has 1008 bytes and the blocker 10. Its 4 blocks and the blocker's one
    // make the 5 below.
    EXPECT_EQ(4 * 256 - 16 + 10, mPool.mBytesInUse);
    EXPECT_EQ(5, mPool.mBlocksInUse);
    EXPECT_EQ(0, mPool.mFirstFree) << "the old run is free again";
    mPool.free(blocker, kFile, 0, 0);
    mPool.free(q, kFile, 0, 0);
    EXPECT_EQ(0, mPool.mBlocksInUse);
}

TEST_F(BitmapPool, ReallocMovesDownOverItsOwnOldRun) {
    void* a = mPool.alloc(10, kFile, 0, 0);                                         // block 0
    unsigned char* p = static_cast<unsigned char*>(mPool.alloc(400, kFile, 0, 0));  // blocks 1-2
    void* b = mPool.alloc(10, kFile, 0, 0);                                         // block 3
    for (int i = 0; i < 400; ++i) p[i] = static_cast<unsigned char>(i * 7);
    // Opens block 0, directly below the allocation that is about to grow.
    mPool.free(a, kFile, 0, 0);
    // Blocks 0-2 hold 3 * 256 - 16 bytes; the old run is 1-2 and block 3 is taken.
    unsigned char* q = static_cast<unsigned char*>(mPool.realloc(p, 3 * 256 - 16, kFile, 0, 0));
    // Fits only if the search treats the allocation's own blocks as free. The contents move down
    // by 256 bytes, less than their length of 400, so source and target overlap and the copy has
    // to allow for that.
    ASSERT_EQ(blockAt(mPool, 0) + 16, q);
    for (int i = 0; i < 400; ++i) ASSERT_EQ(static_cast<unsigned char>(i * 7), q[i]) << i;
    mPool.free(q, kFile, 0, 0);
    mPool.free(b, kFile, 0, 0);
}

TEST_F(BitmapPool, ReallocShrinksInPlaceAndReleasesTheTail) {
    // 2016 bytes with the header take 8 blocks; 300 bytes later need 316, or 2 blocks.
    void* p = mPool.alloc(2000, kFile, 0, 0);
    EXPECT_EQ(8, mPool.mBlocksInUse);
    EXPECT_EQ(p, mPool.realloc(p, 300, kFile, 0, 0));
    EXPECT_EQ(2, mPool.mBlocksInUse);
    EXPECT_EQ(300, mPool.mBytesInUse);
    EXPECT_FALSE(blockUsed(mPool, 2));
    // The first block of the released tail is handed out at once.
    EXPECT_EQ(blockAt(mPool, 2) + 16, mPool.alloc(10, kFile, 0, 0));
}

TEST_F(BitmapPool, LargerThanThePoolChangesNothing) {
    void* p = mPool.alloc(100, kFile, 0, 0);
    const Snapshot before(mPool);
    EXPECT_EQ(nullptr, mPool.alloc(65536, kFile, 0, 0));
    // The size equals the whole data area, so the header alone makes it too large.
    EXPECT_EQ(nullptr, mPool.calloc(mPool.mSizeBytes, kFile, 0, 0));
    EXPECT_TRUE(Snapshot(mPool) == before);
    mPool.free(p, kFile, 0, 0);
}

// A realloc that cannot be served leaves the old allocation exactly as it was.
TEST_F(BitmapPool, FailedReallocKeepsTheOldAllocation) {
    unsigned int counter = 0;
    mPool.addCounter(&counter, kFile, 0);
    void* low = mPool.alloc(10, kFile, 0, 0);
    unsigned char* p = static_cast<unsigned char*>(mPool.alloc(1000, kFile, 0, 0));
    void* high = mPool.alloc(10, kFile, 0, 0);
    // Leaves a free block in front, so that a failing attempt has something nearby it could
    // wrongly disturb.
    mPool.free(low, kFile, 0, 0);
    for (int i = 0; i < 1000; ++i) p[i] = static_cast<unsigned char>(i ^ 0x5C);
    const Snapshot before(mPool);
    const unsigned int counted = counter;
    // realloc must find a new run before it gives up the old one, or the refusal would lose the
    // allocation.
    EXPECT_EQ(nullptr, mPool.realloc(p, mPool.mSizeBytes, kFile, 0, 0));
    EXPECT_TRUE(Snapshot(mPool) == before) << "bitmap, statistics and mFirstFree unchanged";
    EXPECT_EQ(counted, counter);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(static_cast<unsigned char>(i ^ 0x5C), p[i]) << i;
    EXPECT_EQ(1000, mPool.getSize(p, kFile, 0));
    // 1008 plus 16 is exactly the 4 blocks it already has.
    EXPECT_EQ(p, mPool.realloc(p, 1008, kFile, 0, 0)) << "still valid to use";
    mPool.free(p, kFile, 0, 0);
    mPool.free(high, kFile, 0, 0);
    EXPECT_EQ(0, mPool.mBlocksInUse);
    mPool.removeCounter(&counter, kFile, 0);
}

// Negative sizes and sizes whose block need overflows are refused, changing nothing.
TEST_F(BitmapPool, RefusesNegativeAndOverflowingSizes) {
    void* p = mPool.alloc(100, kFile, 0, 0);
    // Adding the header first can disguise a bad size: -1 becomes 15. At the top, INT_MAX - 15
    // overflows with the header, while INT_MAX - 16 and INT_MAX - 255 do so only when 255 is added
    // to round up to whole blocks.
    const int sizes[] = {-1,      -16,     -17,          -(2 * 256 + 14), -(2 * 256 + 15),
                         INT_MIN, INT_MAX, INT_MAX - 15, INT_MAX - 16,    INT_MAX - 255};
    for (int size : sizes) {
        const Snapshot before(mPool);
        EXPECT_EQ(nullptr, mPool.alloc(size, kFile, 0, 0)) << size;
        EXPECT_EQ(nullptr, mPool.calloc(size, kFile, 0, 0)) << size;
        EXPECT_EQ(nullptr, mPool.realloc(p, size, kFile, 0, 0)) << size;
        // realloc of null allocates, so it must refuse the same sizes.
        EXPECT_EQ(nullptr, mPool.realloc(nullptr, size, kFile, 0, 0)) << size;
        EXPECT_TRUE(Snapshot(mPool) == before) << size;
    }
    EXPECT_EQ(100, mPool.getSize(p, kFile, 0));
    mPool.free(p, kFile, 0, 0);
}

TEST_F(BitmapPool, FreeOfNullDoesNothing) {
    void* p = mPool.alloc(100, kFile, 0, 0);
    const Snapshot before(mPool);
    mPool.free(nullptr, kFile, 0, 0);
    EXPECT_TRUE(Snapshot(mPool) == before);
    // Null has no header to read and reports size 0.
    EXPECT_EQ(0, mPool.getSize(nullptr, kFile, 0));
    mPool.free(p, kFile, 0, 0);
}

// ---- custom mode ----

TEST_F(CustomPool, HandsOutHeaderRecordsFromTheGlobalPool) {
    ASSERT_EQ(64, mPool.mNumBlocks);
    const int globalBytes = mGlobal.pool().mBytesInUse;
    // No header sits in the range, so 3000 bytes need 3 blocks of 1024 for the data alone.
    BlockHeader* h = static_cast<BlockHeader*>(mPool.alloc(3000, kFile, 0, 0));
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(16, mGlobal.pool().getSize(h, kFile, 0)) << "a 16-byte record of the global pool";
    EXPECT_EQ(globalBytes + 16, mGlobal.pool().mBytesInUse);
    EXPECT_EQ(3000, h->mSize);
    EXPECT_EQ(3, h->mBlocks);
    EXPECT_EQ(0, h->mFirstBlock);
    // The caller works out the data address from the record, since the returned pointer does not
    // lead there.
    EXPECT_EQ(mBase, static_cast<char*>(mPool.mData) + h->mFirstBlock * mPool.mBlockSize);
    EXPECT_EQ(3000, mPool.getSize(h, kFile, 0));
    BlockHeader* g = static_cast<BlockHeader*>(mPool.alloc(0, kFile, 0, 0));
    ASSERT_NE(nullptr, g);
    // Size 0 costs a record but no blocks, unlike in a pool over memory, where the header itself
    // fills one.
    EXPECT_EQ(0, g->mBlocks);
    EXPECT_EQ(3, g->mFirstBlock) << "mFirstFree at the time";
    mPool.free(g, kFile, 0, 0);
    mPool.free(h, kFile, 0, 0);
    EXPECT_EQ(globalBytes, mGlobal.pool().mBytesInUse) << "free gives the records back";
    EXPECT_EQ(0, mPool.mBlocksInUse);
}

TEST_F(CustomPool, CallocFillsNothingAndReallocKeepsTheRecord) {
    // Leave a pattern where the next record will land.
    unsigned char* spot = static_cast<unsigned char*>(mGlobal.pool().alloc(64, kFile, 0, 0));
    memset(spot, 0xEE, 64);
    mGlobal.pool().free(spot, kFile, 0, 0);
    BlockHeader* h = static_cast<BlockHeader*>(mPool.calloc(5000, kFile, 0, 0));
    // The record must reuse the patterned spot, or the checks on untouched bytes would prove
    // nothing.
    ASSERT_EQ(static_cast<void*>(spot), h);
    EXPECT_EQ(5000, h->mSize);
    // This field is not written when a record is made, so the pattern survives in it.
    EXPECT_EQ(static_cast<int32_t>(0xEEEEEEEE), h->mUnused);
    for (int i = 16; i < 64; ++i) ASSERT_EQ(0xEE, spot[i]) << i;
    void* blocker = mPool.alloc(1, kFile, 0, 0);  // block 5
    // 5000 bytes hold blocks 0 to 4 and the blocker has 5. The 9 blocks now needed start at 6, yet
    // the pointer stays the same because only the record's numbers change.
    EXPECT_EQ(h, mPool.realloc(h, 9000, kFile, 0, 0));
    EXPECT_EQ(6, h->mFirstBlock) << "moved past the blocker, same record";
    EXPECT_EQ(9, h->mBlocks);
    EXPECT_EQ(h, mPool.realloc(h, 1024, kFile, 0, 0));
    EXPECT_EQ(1, h->mBlocks);
    mPool.free(blocker, kFile, 0, 0);
    mPool.free(h, kFile, 0, 0);
}

TEST_F(CustomPool, FailedReallocKeepsTheOldAllocation) {
    BlockHeader* h = static_cast<BlockHeader*>(mPool.alloc(4000, kFile, 0, 0));
    BlockHeader* k = static_cast<BlockHeader*>(mPool.alloc(4000, kFile, 0, 0));
    const Snapshot before(mPool);
    // Blocks 4 to 7 belong to k, so the longest run open to h is the 56 blocks behind them, short
    // of 62.
    EXPECT_EQ(nullptr, mPool.realloc(h, 62 * 1024, kFile, 0, 0));
    EXPECT_TRUE(Snapshot(mPool) == before);
    EXPECT_EQ(4000, h->mSize);
    EXPECT_EQ(4, h->mBlocks);
    EXPECT_EQ(0, h->mFirstBlock);
    mPool.free(k, kFile, 0, 0);
    mPool.free(h, kFile, 0, 0);
    EXPECT_EQ(0, mPool.mBlocksInUse);
}

// Without a header record from the global pool, the run is marked free again.
TEST_F(CustomPool, WithoutAHeaderRecordChangesNothing) {
    BlockHeader* h = static_cast<BlockHeader*>(mPool.alloc(1000, kFile, 0, 0));
    // The custom pool itself still has 63 free blocks; only the source of its records is empty.
    mGlobal.exhaust();
    const Snapshot before(mPool);
    EXPECT_EQ(nullptr, mPool.alloc(3000, kFile, 0, 0));
    // Size 0 needs no blocks, but it fails too for want of a record.
    EXPECT_EQ(nullptr, mPool.calloc(0, kFile, 0, 0));
    EXPECT_TRUE(Snapshot(mPool) == before);
    mGlobal.give();
    BlockHeader* g = static_cast<BlockHeader*>(mPool.alloc(3000, kFile, 0, 0));
    // Blocks 1 to 3 were chosen in the refused call, so starting at 1 again shows that their marks
    // were taken back.
    EXPECT_EQ(1, g->mFirstBlock);
    mPool.free(g, kFile, 0, 0);
    mPool.free(h, kFile, 0, 0);
}

TEST_F(CustomPool, RefusesNegativeAndOverflowingSizes) {
    BlockHeader* h = static_cast<BlockHeader*>(mPool.alloc(1000, kFile, 0, 0));
    // No header is added here, just 1023 for rounding up: INT_MAX - 1022 overflows by one and
    // INT_MAX - 1023 just fits.
    const int sizes[] = {-1, -1024, INT_MIN, INT_MAX, INT_MAX - 1022};
    for (int size : sizes) {
        const Snapshot before(mPool), globalBefore(mGlobal.pool());
        EXPECT_EQ(nullptr, mPool.alloc(size, kFile, 0, 0)) << size;
        EXPECT_EQ(nullptr, mPool.realloc(h, size, kFile, 0, 0)) << size;
        EXPECT_TRUE(Snapshot(mPool) == before) << size;
        // A refused size must not cost a header record either, so both pools are compared.
        EXPECT_TRUE(Snapshot(mGlobal.pool()) == globalBefore) << size;
    }
    EXPECT_EQ(nullptr, mPool.alloc(INT_MAX - 1023, kFile, 0, 0)) << "fits 32 bits, but not the pool";
    mPool.free(nullptr, kFile, 0, 0);
    mPool.free(h, kFile, 0, 0);
}

// The bitmap of a custom pool is (blocks + 7) / 8 bytes from the global pool.
// Here the global pool serves from the system heap, so the address sanitizer
// sees any read past the bitmap's end.
TEST(CustomPoolBitmap, NeverReadsPastItsEnd) {
    MemPool global;
    // This global pool is constructed but not laid, so its default callbacks pass each request to
    // the heap.
    GlobalRecord record = {nullptr, &global};
    GlobalRecord* saved = ZEKT::gGlobal;
    ZEKT::gGlobal = &record;
    // None of these counts is a multiple of 32, so a search that reads whole 32-bit words would
    // run past the end. 36 blocks, for instance, have a bitmap of 5 bytes.
    for (int blocks : {4, 8, 12, 20, 36, 44, 68}) {
        MemPool pool;
        ASSERT_EQ(RESULT_OK, pool.initCustom(reinterpret_cast<void*>(0x1000), blocks * 16, 16));
        ASSERT_EQ(blocks, pool.mNumBlocks);
        std::vector<void*> held;
        while (void* p = pool.alloc(16, kFile, 0, 0)) held.push_back(p);
        EXPECT_EQ(static_cast<size_t>(blocks), held.size());
        EXPECT_EQ(0, pool.getAvailable());
        const size_t middle = static_cast<size_t>(blocks / 2);
        // Leaves one single free block in a full pool, so that both requests for two blocks must
        // search up to the end and fail.
        pool.free(held[middle], kFile, 0, 0);
        EXPECT_EQ(nullptr, pool.alloc(32, kFile, 0, 0));
        EXPECT_EQ(nullptr, pool.realloc(held[0], 32, kFile, 0, 0));
        held[middle] = pool.alloc(1, kFile, 0, 0);
        ASSERT_NE(nullptr, held[middle]);
        // The one gap is found again at its old place.
        EXPECT_EQ(blocks / 2, static_cast<BlockHeader*>(held[middle])->mFirstBlock);
        for (void* p : held) pool.free(p, kFile, 0, 0);
        EXPECT_EQ(blocks * 16, pool.getAvailable());
        pool.close();
    }
    // The record is local to this test, so the earlier pointer goes back before it disappears.
    ZEKT::gGlobal = saved;
}

// ---- callbacks ----

struct Recorder {
    unsigned int size = 0, extra = 0;
    void* header = nullptr;
    int allocs = 0, reallocs = 0, frees = 0;
    // Makes recordRealloc return null, after it has noted its arguments.
    bool failRealloc = false;
    // Served in turn, so a reallocation gets a different address from the allocation before it. No
    // contents are copied between the two.
    alignas(16) unsigned char memory[2][4096];
    int next = 0;
};
// The callbacks are plain functions with no argument for state, so they reach the current test's
// recorder through this pointer.
Recorder* gRecorder = nullptr;

void* recordAlloc(unsigned int size, unsigned int extra) {
    gRecorder->size = size;
    gRecorder->extra = extra;
    ++gRecorder->allocs;
    return gRecorder->memory[gRecorder->next++ % 2];
}
void* recordRealloc(void* header, unsigned int size, unsigned int extra) {
    gRecorder->header = header;
    gRecorder->size = size;
    gRecorder->extra = extra;
    ++gRecorder->reallocs;
    // Leaves before next moves, so a refused call does not use up a buffer.
    if (gRecorder->failRealloc) return nullptr;
    return gRecorder->memory[gRecorder->next++ % 2];
}
void recordFree(void* header, unsigned int extra) {
    gRecorder->header = header;
    gRecorder->extra = extra;
    ++gRecorder->frees;
}

TEST(PoolCallbacks, ServeEveryRequestWithTheNeedAndTheExtraArgument) {
    Recorder rec;
    gRecorder = &rec;
    // A known fill shows which header fields the pool writes into memory that a callback supplied.
    memset(rec.memory, 0x77, sizeof rec.memory);
    Memory memory(4096);
    MemPool pool;
    ASSERT_EQ(RESULT_OK, pool.init(memory.data(), 4096, 64));
    // Set after init, which puts the default callbacks in place.
    pool.mAllocCallback = recordAlloc;
    pool.mReallocCallback = recordRealloc;
    pool.mFreeCallback = recordFree;
    const Snapshot bitmapBefore(pool);

    unsigned char* p = static_cast<unsigned char*>(pool.alloc(100, kFile, 0, 9));
    ASSERT_EQ(rec.memory[0] + 16, p);
    // The callback is asked for 100 bytes plus the 16 of the header, and the caller's pointer
    // starts behind that header.
    EXPECT_EQ(116u, rec.size);
    EXPECT_EQ(9u, rec.extra);
    BlockHeader* h = reinterpret_cast<BlockHeader*>(rec.memory[0]);
    EXPECT_EQ(100, h->mSize);
    // No blocks of the pool are involved, and the block statistics stay at 0 as well.
    EXPECT_EQ(0, h->mBlocks);
    EXPECT_EQ(0x77777777, h->mFirstBlock) << "not written for a callback's allocation";
    EXPECT_EQ(100, pool.mBytesInUse);
    EXPECT_EQ(0, pool.mBlocksInUse);

    rec.failRealloc = true;
    EXPECT_EQ(nullptr, pool.realloc(p, 300, kFile, 0, 5));
    // The books change only after the callback has delivered, so size and total are still those of
    // the old allocation.
    EXPECT_EQ(100, pool.mBytesInUse) << "a failed callback leaves the books as they were";
    EXPECT_EQ(100, h->mSize);
    rec.failRealloc = false;
    unsigned char* q = static_cast<unsigned char*>(pool.realloc(p, 300, kFile, 0, 5));
    ASSERT_EQ(rec.memory[1] + 16, q);
    // The callback receives the address of the header, not the caller's pointer.
    EXPECT_EQ(static_cast<void*>(h), rec.header);
    EXPECT_EQ(316u, rec.size);
    EXPECT_EQ(5u, rec.extra);
    EXPECT_EQ(300, pool.mBytesInUse);
    EXPECT_EQ(300, pool.mBytesInUseMax);

    void* r = pool.realloc(nullptr, 10, kFile, 0, 8);
    EXPECT_EQ(0u, rec.extra) << "realloc of null allocates with the extra argument 0";
    // The refused and the successful call were both counted; the realloc of null went to the
    // allocation callback instead.
    EXPECT_EQ(2, rec.reallocs);
    EXPECT_EQ(2, rec.allocs);

    pool.free(q, kFile, 0, 3);
    EXPECT_EQ(static_cast<void*>(rec.memory[1]), rec.header);
    EXPECT_EQ(3u, rec.extra);
    pool.free(r, kFile, 0, 0);
    EXPECT_EQ(0, pool.mBytesInUse);
    EXPECT_EQ(2, rec.frees);
    EXPECT_TRUE(Snapshot(pool).bitmap == bitmapBefore.bitmap) << "the bitmap is not used";
    // Adding the header gives 2^31, which does not fit an int, so the request ends before the
    // callback is asked.
    EXPECT_EQ(nullptr, pool.alloc(INT_MAX - 15, kFile, 0, 0)) << "a need past 32 bits";
    EXPECT_EQ(2, rec.allocs);
    pool.close();
    gRecorder = nullptr;
}

TEST(PoolCallbacks, DefaultsServeFromTheSystemHeap) {
    // Requests must also work while mCrit is null, as no laying has taken place.
    MemPool pool;  // constructed only: the default callbacks, no critical section
    char* p = static_cast<char*>(pool.alloc(64, kFile, 0, 7));
    ASSERT_NE(nullptr, p);
    memset(p, 1, 64);
    p = static_cast<char*>(pool.realloc(p, 100000, kFile, 0, 0));
    ASSERT_NE(nullptr, p);
    // The last of the 64 old bytes, so the contents came along.
    EXPECT_EQ(1, p[63]);
    EXPECT_EQ(100000, pool.getSize(p, kFile, 0));
    pool.free(p, kFile, 0, 0);
    // Called directly, the default functions take and return plain heap memory; nothing is
    // recorded in a pool.
    void* q = ZEKT::Memory_DefaultMalloc(32, 7);
    ASSERT_NE(nullptr, q);
    q = ZEKT::Memory_DefaultRealloc(q, 64, 7);
    ASSERT_NE(nullptr, q);
    ZEKT::Memory_DefaultFree(q, 7);
}

}  // namespace
