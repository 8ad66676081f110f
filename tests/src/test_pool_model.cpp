// The pool against a small, obviously correct model of first fit: thousands
// of seeded random requests in both modes and with several block sizes, with
// exact addresses or header records, statistics, mFirstFree, contents and
// the invariants checked after every step. And the free-run search against
// the literal block-by-block search on random bitmaps.
#include <limits.h>

#include <memory>
#include <random>

#include "support/pool.h"

using namespace pooltest;
using ZEKT::MemPool;

namespace {

const char kFile[] = "model";

// ---- the literal search: block by block from mFirstFree, skipping a whole
// 32-bit word that reads 0xFFFFFFFF; bytes past the bitmap read as 0 ----

bool literalBit(const std::vector<unsigned char>& bits, int block) {
    // Block b is bit b % 8 of byte b / 8, lowest bit first: block 10 is bit 2 of byte 1.
    return (bits[static_cast<size_t>(block / 8)] >> (block % 8)) & 1;
}

// Puts the bytes together lowest first, so bit i of the result is block word * 32 + i. With 40
// blocks the bitmap has 5 bytes, and word 1 gets just byte 4. Its missing bytes read as 0, so such
// a partial word can't look full and be skipped.
uint32_t literalWord(const std::vector<unsigned char>& bits, int word) {
    uint32_t w = 0;
    for (size_t i = 0; i < 4; ++i) {
        const size_t at = static_cast<size_t>(word) * 4 + i;
        if (at < bits.size()) w |= static_cast<uint32_t>(bits[at]) << (8 * i);
    }
    return w;
}

// Walks p upward and counts in run the free blocks that end just before p, so on success the run
// starts at p - n. A request of 0 blocks skips the loop and returns firstFree itself, even if that
// block is used. A negative n, or a walk that reaches numBlocks first, gives -1.
int literalSearch(const std::vector<unsigned char>& bits, int numBlocks, int firstFree, int n) {
    if (n < 0) return -1;
    int p = firstFree, run = 0;
    while (run < n) {
        if (p >= numBlocks) break;
        if (literalBit(bits, p))
            run = 0;
        else
            ++run;
        // The jump is tried where p is a multiple of 32. If the whole word is used then block p is
        // used too, so run is already 0 and no free block is passed over.
        if (p % 32 == 0 && literalWord(bits, p / 32) == 0xFFFFFFFFu)
            p += 32;
        else
            ++p;
    }
    return run >= n ? p - n : -1;
}

// Takes a copy, rounded up to whole bytes, so a test can compare the bitmap with it after the pool
// has worked on it.
std::vector<unsigned char> bitmapOf(const MemPool& pool) {
    return std::vector<unsigned char>(pool.mBitmap, pool.mBitmap + (pool.mNumBlocks + 7) / 8);
}

// ---- the model ----

struct Model {
    int numBlocks, blockSize;
    bool custom;
    // One char per block, 0 for free, so that the model shares no bit arithmetic with the pool it
    // checks.
    std::vector<char> used;
    // No free block lies below this, but the block itself may be used. If block 0 is free and
    // block 1 is used, taking block 0 moves it to 1.
    int firstFree = 0;
    int32_t bytes = 0, blocks = 0, bytesMax = 0, blocksMax = 0, peakBlockBytes = 0, peakOverhead = 0;
    // Unsigned, so adding and subtracting sizes wraps in a defined way and comes back to 0 once
    // everything is freed.
    uint32_t counter = 0;

    // Copies the pool's geometry and starts with every block free and all statistics at 0, so the
    // pool must be laid already and still be empty.
    Model(const MemPool& pool)
        : numBlocks(pool.mNumBlocks),
          blockSize(pool.mBlockSize),
          custom(pool.mCustom),
          used(static_cast<size_t>(pool.mNumBlocks), 0) {}

    // A bitmap pool puts a 16-byte header in front of the data, while a custom pool keeps its
    // record elsewhere. With 16-byte blocks, size 0 takes 1 block and size 1 takes 2 (17 rounded
    // up to 32). In a custom pool size 0 takes none. The 64-bit sum keeps large sizes from
    // overflowing.
    int blocksFor(int size) const {
        const int64_t need = custom ? size : int64_t(size) + 16;
        return static_cast<int>((need + blockSize - 1) / blockSize);
    }
    // Taking a run moves firstFree only when the run starts exactly there, and then to the block
    // after it, without looking whether that one is free. Giving a run back lowers firstFree to
    // its start if that is lower. Both keep the rule that nothing below firstFree is free.
    void set(int start, bool value, int count) {
        for (int b = start; b < start + count; ++b) used[static_cast<size_t>(b)] = value;
        if (value && start == firstFree) firstFree = start + count;
        if (!value && start < firstFree) firstFree = start;
    }
    bool freeRun(int start, int n) const {
        if (start + n > numBlocks) return false;
        for (int b = start; b < start + n; ++b)
            if (used[static_cast<size_t>(b)]) return false;
        return true;
    }
    // First fit over the whole pool; a request of no blocks lands on mFirstFree.
    int firstFit(int n) const {
        if (n == 0) return firstFree;
        // Scans from block 0 and not from firstFree, so a pool that let its mFirstFree rise above
        // a free block would give a different address here.
        for (int s = 0; s + n <= numBlocks; ++s)
            if (freeRun(s, n)) return s;
        return -1;
    }
    // bytesMax is raised before the block peak is looked at, because the overhead is worked out
    // from the new maximum. In an empty bitmap pool with 16-byte blocks, 100 bytes take 8 blocks:
    // the peak is 128 bytes and the overhead 28.
    void add(int size, int n) {
        bytes += size;
        bytesMax = std::max(bytesMax, bytes);
        blocks += n;
        // Strictly greater: reaching the same block count again leaves both peak figures alone,
        // even if bytesMax rose. After the 100 bytes are freed, 112 bytes also take 8 blocks, so
        // bytesMax becomes 112 but the overhead stays 28.
        if (blocks > blocksMax) {
            blocksMax = blocks;
            peakBlockBytes = blocksMax * blockSize;
            peakOverhead = peakBlockBytes - bytesMax;
        }
        counter += static_cast<uint32_t>(size);
    }
    // Leaves the maxima as they are. A realloc calls this before add, so the old and the new size
    // don't count together towards a maximum.
    void remove(int size, int n) {
        bytes -= size;
        blocks -= n;
        counter -= static_cast<uint32_t>(size);
    }
};

// p is the data address in a bitmap pool but the header record in a custom one. where holds the
// first block, block count and size that the model predicted, and pattern is the value of byte 0.
struct Allocation {
    void* p;
    Live where;
    unsigned char pattern;
};

// Returns the first statistic that differs, with both values, or an empty string. The three arrays
// go by the same index, so a new statistic needs an entry in each, in the same position, and a
// higher loop bound.
std::string compareStatistics(const MemPool& pool, const Model& m) {
    const int32_t got[] = {pool.mBytesInUse,     pool.mBytesInUseMax,     pool.mBlocksInUse, pool.mBlocksInUseMax,
                           pool.mPeakBlockBytes, pool.mPeakOverheadBytes, pool.mFirstFree};
    const int32_t want[] = {m.bytes, m.bytesMax, m.blocks, m.blocksMax, m.peakBlockBytes, m.peakOverhead, m.firstFree};
    const char* names[] = {"mBytesInUse",     "mBytesInUseMax",     "mBlocksInUse", "mBlocksInUseMax",
                           "mPeakBlockBytes", "mPeakOverheadBytes", "mFirstFree"};
    for (int i = 0; i < 7; ++i)
        if (got[i] != want[i])
            return std::string(names[i]) + ": expected " + std::to_string(want[i]) + ", got " + std::to_string(got[i]);
    return "";
}

// Applies random operations to a pool and to its model and compares the two after each. The pool
// must be empty at the start and outlive this object, whose destructor still calls it.
class ModelRun {
public:
    // The pool is given the address of mCounter, so this object must stay where it is until the
    // destructor has taken the counter out again.
    ModelRun(MemPool& pool, uint32_t seed) : mPool(pool), mModel(pool), mRandom(seed) {
        mPool.addCounter(&mCounter, kFile, 0);
    }
    ~ModelRun() { mPool.removeCounter(&mCounter, kFile, 0); }

    void run(int steps) {
        // Stops at the first failure, since from then on the model and the pool differ and later
        // reports would mean little. The test is needed here because a failed ASSERT in a helper
        // returns from that helper alone.
        for (mStep = 0; mStep < steps && !::testing::Test::HasFailure(); ++mStep) {
            // While something is live, about 40% of the steps allocate (a quarter of them with
            // calloc), 30% reallocate, 3% call realloc on null and 27% free. With nothing live,
            // each step allocates.
            const int op = pick(0, 99);
            if (mLive.empty() || op < 40)
                doAlloc(op % 4 == 0);
            else if (op < 70)
                doRealloc(pick(0, static_cast<int>(mLive.size()) - 1));
            else if (op < 73)
                doAllocThroughRealloc();
            else
                doFree(pick(0, static_cast<int>(mLive.size()) - 1));
            check();
            // Reading back every live byte is left to each 64th step. In between, an allocation is
            // still checked when it is reallocated or freed.
            if (mStep % 64 == 0) checkAllContents();
        }
        checkAllContents();
        // Empties the pool one allocation at a time, newest entry first, so the invariants are
        // also checked on the way down. The totals after the loop must then be exactly zero.
        while (!mLive.empty() && !::testing::Test::HasFailure()) {
            doFree(static_cast<int>(mLive.size()) - 1);
            check();
        }
        EXPECT_EQ(0, mPool.mBytesInUse);
        EXPECT_EQ(0, mPool.mBlocksInUse);
        EXPECT_EQ(0u, mCounter);
        EXPECT_EQ(mPool.mNumBlocks * mPool.mBlockSize, mPool.getAvailable());
    }

private:
    // All randomness of a run comes through here from one seeded generator, so a failing seed can
    // be repeated. Adding or removing a call shifts every later choice.
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(mRandom); }

    // Mostly small requests, some of many blocks, a few larger than what is free.
    int randomSize() {
        // Of the sizes, 5% are 0, 55% are at most two blocks of data, 35% at most twelve and 5% up
        // to the size of the whole pool. Size 0 is worth having because it takes one block in a
        // bitmap pool and none in a custom one.
        const int r = pick(0, 99);
        const int bs = mPool.mBlockSize;
        if (r < 5) return 0;
        if (r < 60) return pick(1, 2 * bs);
        if (r < 95) return pick(1, 12 * bs);
        return pick(1, mPool.mNumBlocks * bs);
    }

    std::string where() const { return "step " + std::to_string(mStep) + ": "; }

    // A custom pool returns its record and not data, so there is nothing to write a pattern into.
    // The null result makes fill and checkContents do nothing.
    unsigned char* bytesOf(const Allocation& a) const {
        return mPool.mCustom ? nullptr : static_cast<unsigned char*>(a.p);
    }

    // Byte i holds pattern + i, wrapped to 8 bits, so data copied from the wrong offset shows up
    // as well as data overwritten. A single repeated value would hide a shifted copy.
    void fill(Allocation& a) {
        a.pattern = static_cast<unsigned char>(pick(1, 255));
        if (unsigned char* b = bytesOf(a))
            for (int i = 0; i < a.where.size; ++i) b[i] = static_cast<unsigned char>(a.pattern + i);
    }

    // count may be less than the allocation's size: after a realloc just the kept front part still
    // has the old pattern. The first bad byte ends the check, to give one report per allocation.
    void checkContents(const Allocation& a, int count) const {
        const unsigned char* b = bytesOf(a);
        if (b == nullptr) return;
        for (int i = 0; i < count; ++i)
            if (b[i] != static_cast<unsigned char>(a.pattern + i)) {
                ADD_FAILURE() << where() << "allocation at block " << a.where.first << " lost byte " << i;
                return;
            }
    }

    void checkAllContents() const {
        for (const Allocation& a : mLive) checkContents(a, a.where.size);
    }

    // The exact place and header the model predicts.
    void expectAt(void* p, int start, int n, int size) {
        if (mPool.mCustom) {
            const BlockHeader* h = static_cast<const BlockHeader*>(p);
            EXPECT_EQ(start, h->mFirstBlock) << where() << "record's first block";
            EXPECT_EQ(n, h->mBlocks) << where();
            EXPECT_EQ(size, h->mSize) << where();
        } else {
            // The data starts 16 bytes into the first block, behind the header. With 64-byte
            // blocks, block 3 gives mData + 3 * 64 + 16 = mData + 208.
            EXPECT_EQ(static_cast<unsigned char*>(mPool.mData) + start * mPool.mBlockSize + 16, p)
                << where() << "expected block " << start;
            const BlockHeader* h = reinterpret_cast<const BlockHeader*>(static_cast<unsigned char*>(p) - 16);
            EXPECT_EQ(start, h->mFirstBlock) << where();
            EXPECT_EQ(n, h->mBlocks) << where();
            EXPECT_EQ(size, h->mSize) << where();
        }
        EXPECT_EQ(size, mPool.getSize(p, kFile, 0)) << where();
    }

    // The model predicts the place from its state before the request and is brought up to date
    // after the pool's answer has been checked.
    void doAlloc(bool zeroed) {
        const int size = randomSize();
        const int n = mModel.blocksFor(size);
        const int start = mModel.firstFit(n);
        void* p = zeroed ? mPool.calloc(size, kFile, mStep, 0) : mPool.alloc(size, kFile, mStep, 0);
        // A refused request leaves the model untouched, so the check() that follows also proves
        // that the pool changed no statistic when it failed.
        if (start < 0) {
            EXPECT_EQ(nullptr, p) << where() << "no run of " << n << " blocks, yet the pool found one";
            return;
        }
        ASSERT_NE(nullptr, p) << where() << "the model found blocks " << start << ".." << start + n - 1;
        expectAt(p, start, n, size);
        // Blocks used before still hold old patterns, so memory that was not cleared is likely to
        // show here. This must come before fill, which overwrites the bytes.
        if (zeroed && !mPool.mCustom) {
            for (int i = 0; i < size; ++i) ASSERT_EQ(0, static_cast<unsigned char*>(p)[i]) << where() << "byte " << i;
        }
        mModel.set(start, true, n);
        mModel.add(size, n);
        Allocation a = {p, {start, n, size}, 0};
        fill(a);
        mLive.push_back(a);
    }

    // Expects realloc of a null pointer to act as a plain alloc: same place, same header, same
    // statistics.
    void doAllocThroughRealloc() {
        const int size = randomSize();
        const int n = mModel.blocksFor(size);
        const int start = mModel.firstFit(n);
        void* p = mPool.realloc(nullptr, size, kFile, mStep, 0);
        if (start < 0) {
            EXPECT_EQ(nullptr, p) << where();
            return;
        }
        ASSERT_NE(nullptr, p) << where();
        expectAt(p, start, n, size);
        mModel.set(start, true, n);
        mModel.add(size, n);
        Allocation a = {p, {start, n, size}, 0};
        fill(a);
        mLive.push_back(a);
    }

    void doRealloc(int index) {
        Allocation& a = mLive[static_cast<size_t>(index)];
        // A quarter of the calls ask for the same size or less, which random sizes alone would
        // seldom do for small allocations.
        const int size = pick(0, 3) == 0 ? pick(0, a.where.size) : randomSize();
        const int n = mModel.blocksFor(size);
        const int savedFirstFree = mModel.firstFree;
        // The old run counts as free before a place is chosen. The allocation stays at its start
        // if the new length fits there, otherwise first fit decides and may overlap the old run.
        // Say blocks 10 to 13 grow to 6 while 14 is used and 8 and 9 are free: 8 to 13 can be
        // chosen, and the data must survive the overlapping move.
        mModel.set(a.where.first, false, a.where.blocks);
        int start = a.where.first;
        if (!mModel.freeRun(start, n)) start = mModel.firstFit(n);
        void* p = mPool.realloc(a.p, size, kFile, mStep, 0);
        if (start < 0) {
            EXPECT_EQ(nullptr, p) << where() << "realloc to " << n << " blocks should fail";
            mModel.set(a.where.first, true, a.where.blocks);
            // Taking the old run back doesn't undo the change to firstFree. With firstFree at 20
            // and the allocation in blocks 5 to 8, freeing lowers it to 5 and retaking raises it
            // to 9, so the saved 20 is written back.
            mModel.firstFree = savedFirstFree;
            checkContents(a, a.where.size);
            expectAt(a.p, a.where.first, a.where.blocks, a.where.size);
            return;
        }
        ASSERT_NE(nullptr, p) << where() << "realloc should find blocks " << start << ".." << start + n - 1;
        expectAt(p, start, n, size);
        mModel.set(start, true, n);
        mModel.remove(a.where.size, a.where.blocks);
        mModel.add(size, n);
        const int kept = std::min(size, a.where.size);
        a.p = p;
        a.where = {start, n, size};
        // Must run before fill: a.pattern is still the old one here, and fill draws a new one for
        // the whole new size.
        checkContents(a, kept);
        fill(a);
    }

    void doFree(int index) {
        // A copy, because the entry is erased below. The contents are read before the free, while
        // the memory still belongs to the allocation.
        Allocation a = mLive[static_cast<size_t>(index)];
        checkContents(a, a.where.size);
        mPool.free(a.p, kFile, mStep, 0);
        mModel.set(a.where.first, false, a.where.blocks);
        mModel.remove(a.where.size, a.where.blocks);
        mLive.erase(mLive.begin() + index);
    }

    // Hands the model's list of runs to checkInvariants, then compares the statistics and the
    // registered counter. It has to follow each operation directly, so that the step in the
    // message is the one that broke something.
    void check() {
        std::vector<Live> live;
        for (const Allocation& a : mLive) live.push_back(a.where);
        const std::string broken = checkInvariants(mPool, live);
        EXPECT_EQ("", broken) << where();
        EXPECT_EQ("", compareStatistics(mPool, mModel)) << where();
        EXPECT_EQ(mModel.counter, mCounter) << where() << "registered counter";
    }

    MemPool& mPool;
    Model mModel;
    std::mt19937 mRandom;
    std::vector<Allocation> mLive;
    unsigned int mCounter = 0;
    int mStep = 0;
};

struct Shape {
    int blockSize;
    int blocks;  // about this many blocks
};

const Shape kBitmapShapes[] = {{16, 200}, {64, 333}, {256, 300}, {1024, 130}, {4096, 70}};
// With blocks of 1 byte, the size and the number of blocks are equal. With 100, the rounding is
// tested on a divisor that is not a power of two.
const Shape kCustomShapes[] = {{1, 400}, {16, 260}, {100, 300}, {1024, 200}};

TEST(PoolModel, OverAMemoryBlock) {
    for (const Shape& shape : kBitmapShapes) {
        for (uint32_t seed = 1; seed <= 3; ++seed) {
            const int bytes = shape.blocks * shape.blockSize + 300;
            Memory memory(static_cast<size_t>(bytes), seed * 8);
            MemPool pool;
            ASSERT_EQ(RESULT_OK, layBitmapPool(pool, memory.data(), bytes, shape.blockSize));
            SCOPED_TRACE("block size " + std::to_string(shape.blockSize) + ", seed " + std::to_string(seed));
            // The temporary ModelRun dies at the end of this statement, so its counter is taken
            // out before the pool is closed. Adding the block size to the seed gives each shape
            // its own sequence.
            ModelRun(pool, seed * 7919 + static_cast<uint32_t>(shape.blockSize)).run(1500);
            pool.close();
        }
    }
}

TEST(PoolModel, Custom) {
    for (const Shape& shape : kCustomShapes) {
        for (uint32_t seed = 1; seed <= 3; ++seed) {
            GlobalPool global;
            MemPool pool;
            // The test reads and writes nothing at this address. Results of a custom pool are
            // looked at through their records.
            ASSERT_EQ(RESULT_OK, pool.initCustom(reinterpret_cast<void*>(0x10000000), shape.blocks * shape.blockSize,
                                                 shape.blockSize));
            SCOPED_TRACE("block size " + std::to_string(shape.blockSize) + ", seed " + std::to_string(seed));
            // Read after initCustom and compared before close, so the comparison covers just the
            // records of the run itself.
            const int globalBytes = global.pool().mBytesInUse;
            ModelRun(pool, seed * 104729 + static_cast<uint32_t>(shape.blockSize)).run(1500);
            EXPECT_EQ(globalBytes, global.pool().mBytesInUse) << "every header record went back";
            pool.close();
        }
    }
}

// ---- the search alone ----

// Marks random runs with set: sparse, dense, whole words, and runs across
// word boundaries.
void randomBitmap(MemPool& pool, std::mt19937& random) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    // The percentage of runs that get marked: 0 leaves the whole bitmap free and 100 marks every
    // run drawn.
    const int density = pick(0, 100);
    int b = 0;
    while (b < pool.mNumBlocks) {
        const int style = pick(0, 9);
        int len = style < 3 ? pick(1, 4) : style < 6 ? pick(1, 40) : style < 8 ? 32 : pick(1, 200);
        // From b = 33 this goes on to 64 and leaves 33 to 63 as they were. Near the end it can
        // pass the last block: with 100 blocks, 97 becomes 128, len turns negative and the loop
        // ends below.
        if (style == 6) b = (b + 31) / 32 * 32;  // a whole aligned word
        len = std::min(len, pool.mNumBlocks - b);
        if (len <= 0) break;
        if (pick(0, 99) < density) pool.set(b, 1, len);
        b += len;
    }
}

// The first block of an allocation of n blocks, given back at once; -1 when it fails.
int searchThroughAlloc(MemPool& pool, int n) {
    // Chosen so that the request fills exactly n blocks: the 16 bytes taken off come back as the
    // header. One 16-byte block is therefore a request for 0 bytes.
    const int size = pool.mCustom ? n * pool.mBlockSize : n * pool.mBlockSize - 16;
    const int32_t firstFree = pool.mFirstFree;
    void* p = pool.alloc(size, kFile, 0, 0);
    if (p == nullptr) return -1;
    const BlockHeader* h =
        pool.mCustom ? static_cast<BlockHeader*>(p) : reinterpret_cast<BlockHeader*>(static_cast<char*>(p) - 16);
    const int first = h->mFirstBlock;
    pool.free(p, kFile, 0, 0);
    // Written back so that a query leaves the starting point of the next search as it found it,
    // whatever alloc and free did to it.
    pool.mFirstFree = firstFree;
    return first;
}

void compareSearches(MemPool& pool, std::mt19937& random, int trials) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    for (int t = 0; t < trials; ++t) {
        // Starts each trial from an empty bitmap, since randomBitmap sets runs but clears none.
        pool.set(0, 0, pool.mNumBlocks);
        randomBitmap(pool, random);
        // mFirstFree as the pool keeps it (the lowest free block or below) or anywhere.
        int lowestFree = 0;
        while (lowestFree < pool.mNumBlocks && blockUsed(pool, lowestFree)) ++lowestFree;
        // One trial in four starts anywhere, even at mNumBlocks, where nothing is left to search.
        // The others start at or below the lowest free block.
        const int firstFree = pick(0, 3) == 0 ? pick(0, pool.mNumBlocks) : pick(0, lowestFree);
        const std::vector<unsigned char> bits = bitmapOf(pool);
        for (int q = 0; q < 12; ++q) {
            const int r = pick(0, 9);
            // Half the requests are for 1 to 8 blocks, 30% for up to 70, so they can span words,
            // and 10% for up to the whole pool. The last 10% ask for one block more than exists
            // and must fail.
            const int n = r < 5   ? pick(1, 8)
                          : r < 8 ? pick(1, 70)
                          : r < 9 ? pick(1, pool.mNumBlocks)
                                  : pool.mNumBlocks + 1;
            pool.mFirstFree = firstFree;
            const int expected = literalSearch(bits, pool.mNumBlocks, firstFree, n);
            // The pool with its index, and a copy of the pool object, which has none.
            MemPool copy;
            // Copied byte by byte after mFirstFree is set, so both objects start the search at the
            // same block. They share one bitmap, so what the copy takes and gives back shows in
            // the pool's bitmap too.
            memcpy(static_cast<void*>(&copy), &pool, sizeof pool);
            for (MemPool* which : {&pool, &copy}) {
                const int got = searchThroughAlloc(*which, n);
                ASSERT_EQ(expected, got) << "trial " << t << ", " << n << " blocks of " << pool.mNumBlocks
                                         << " from mFirstFree " << firstFree << (which == &copy ? ", no index" : "");
                ASSERT_TRUE(bitmapOf(pool) == bits) << "the bitmap came back";
            }
        }
    }
}

TEST(PoolSearch, MatchesTheLiteralSearchOverAMemoryBlock) {
    std::mt19937 random(2024);
    // 31, 32 and 33 lie around one 32-bit word. The generator runs on from one size to the next,
    // so the sizes don't repeat each other's choices.
    for (int blocks : {31, 32, 33, 100, 1000, 2500}) {
        // 16 bytes per block, one bit per block rounded up to units of 16 bytes, and 16 more. For
        // 1000 blocks that is 16000 + 128 + 16 = 16144.
        const int bytes = blocks * 16 + 16 * ((blocks + 127) / 128) + 16;
        Memory memory(static_cast<size_t>(bytes));
        MemPool pool;
        ASSERT_EQ(RESULT_OK, layBitmapPool(pool, memory.data(), bytes, 16));
        SCOPED_TRACE(std::to_string(pool.mNumBlocks) + " blocks");
        compareSearches(pool, random, 80);
        pool.close();
    }
}

TEST(PoolSearch, MatchesTheLiteralSearchOnACustomPool) {
    std::mt19937 random(77);
    GlobalPool global;
    for (int blocks : {4, 8, 12, 28, 36, 100, 1004, 3000}) {
        MemPool pool;
        ASSERT_EQ(RESULT_OK, pool.initCustom(reinterpret_cast<void*>(0x1000), blocks * 8, 8));
        ASSERT_EQ(blocks, pool.mNumBlocks);
        SCOPED_TRACE(std::to_string(blocks) + " blocks");
        compareSearches(pool, random, 80);
        pool.close();
    }
}

// The index beside the bitmap is a cache: other code that allocates from the
// same pool object (a host with its own copy of the pool) changes the bitmap
// and the statistics behind it. The next search still returns the literal run.
TEST(PoolSearch, FollowsChangesMadeByOtherCode) {
    std::mt19937 random(5);
    const int bytes = 3000 * 16;
    Memory memory(bytes);
    MemPool pool;
    ASSERT_EQ(RESULT_OK, layBitmapPool(pool, memory.data(), bytes, 16));
    for (int round = 0; round < 200; ++round) {
        // Another allocator takes or gives back a run, keeping the books as the pool does.
        const int start = std::uniform_int_distribution<int>(0, pool.mNumBlocks - 50)(random);
        const int count = std::uniform_int_distribution<int>(1, 48)(random);
        const bool take = round % 3 != 2;
        for (int b = start; b < start + count; ++b) {
            const bool was = blockUsed(pool, b);
            markBehindItsBack(pool, b, take);
            // Counts just the blocks that really change, as a run may overlap earlier ones: taking
            // 10 to 13 with 11 already used adds 3.
            pool.mBlocksInUse += (take ? 1 : 0) - (was ? 1 : 0);
        }
        // A run given back may lie below mFirstFree and must lower it. Taking blocks needs no
        // change, because a starting point that is too low is still valid.
        if (!take && start < pool.mFirstFree) pool.mFirstFree = start;
        const std::vector<unsigned char> bits = bitmapOf(pool);
        for (int n : {1, 3, 17, 40, 200}) {
            ASSERT_EQ(literalSearch(bits, pool.mNumBlocks, pool.mFirstFree, n), searchThroughAlloc(pool, n))
                << "round " << round << ", " << n << " blocks";
        }
    }
    pool.close();
}

// Other code lays the same pool object again over other memory, without
// close, and the first memory goes away: nothing reads it again.
TEST(PoolSearch, FollowsAPoolLaidAgainElsewhere) {
    std::unique_ptr<Memory> first(new Memory(8192));
    MemPool pool;
    ASSERT_EQ(RESULT_OK, layBitmapPool(pool, first->data(), 8192, 16));
    // Makes the pool search the first memory once, so that whatever it remembers from there is out
    // of date after the switch.
    ASSERT_NE(nullptr, pool.alloc(100, kFile, 0, 0));
    Memory second(4096);
    MemPool other;
    ASSERT_EQ(RESULT_OK, layBitmapPool(other, second.data(), 4096, 16));
    const MemPool laid = other;  // what the other code's laying leaves in the object
    pool.mBitmap = laid.mBitmap;
    pool.mData = laid.mData;
    pool.mNumBlocks = laid.mNumBlocks;
    pool.mSizeBytes = laid.mSizeBytes;
    pool.mBlocksInUse = laid.mBlocksInUse;
    pool.mBytesInUse = laid.mBytesInUse;
    pool.mFirstFree = laid.mFirstFree;
    // Freed before the next search, so a read through an old pointer would touch memory that is
    // gone.
    first.reset();
    // Leaves 0 to 2 free in front of the used blocks 3 and 4. Requests for 1 to 3 blocks start at
    // 0, those for 5 and 60 at 5.
    pool.set(3, 1, 2);
    pool.mBlocksInUse += 2;
    const std::vector<unsigned char> bits = bitmapOf(pool);
    for (int n : {1, 2, 3, 5, 60}) {
        ASSERT_EQ(literalSearch(bits, pool.mNumBlocks, pool.mFirstFree, n), searchThroughAlloc(pool, n)) << n;
    }
    pool.close();
    other.close();
}

// Even a change that leaves the statistics as they were never leads the pool
// to hand out a block that is marked in use.
TEST(PoolSearch, NeverHandsOutABlockMarkedBehindItsBack) {
    const int bytes = 2000 * 16;
    Memory memory(bytes);
    MemPool pool;
    ASSERT_EQ(RESULT_OK, layBitmapPool(pool, memory.data(), bytes, 16));
    // Every seventh block is used, which leaves runs of six such as 1 to 6. Each has room for two
    // requests of 3 blocks (32 bytes and the header). The statistics are deliberately not touched.
    for (int b = 0; b < pool.mNumBlocks; b += 7) markBehindItsBack(pool, b, true);
    std::vector<void*> held;
    while (void* p = pool.alloc(3 * 16 - 16, kFile, 0, 0)) held.push_back(p);
    EXPECT_GT(held.size(), 0u);
    for (void* p : held) {
        const BlockHeader* h = reinterpret_cast<BlockHeader*>(static_cast<char*>(p) - 16);
        // One check for each of the three blocks handed out: none may be a multiple of 7.
        EXPECT_NE(0, h->mFirstBlock % 7) << "block " << h->mFirstBlock << " was marked by someone else";
        EXPECT_NE(0, (h->mFirstBlock + 1) % 7);
        EXPECT_NE(0, (h->mFirstBlock + 2) % 7);
    }
    pool.close();
}

// Other code that writes the bitmap itself and leaves blocks in use and the
// first free block as they were: a request that fits still gets the lowest
// run, never "no room".
TEST(PoolSearch, FindsRoomThatOtherCodeMadeWithoutChangingTheCounts) {
    const int bytes = 256 * 16;
    Memory memory(bytes);
    MemPool pool;
    ASSERT_EQ(RESULT_OK, layBitmapPool(pool, memory.data(), bytes, 16));
    std::vector<void*> held;
    while (void* p = pool.alloc(0, kFile, 0, 0)) held.push_back(p);  // one block each
    ASSERT_EQ(pool.mNumBlocks, static_cast<int>(held.size()));
    // With every block held by its own allocation and first fit handing them out in order, held[b]
    // is block b. These three frees leave single holes with no two side by side.
    for (size_t b : {1u, 100u, 103u}) pool.free(held[b], kFile, 0, 0);
    ASSERT_EQ(1, pool.mFirstFree);
    markBehindItsBack(pool, 100, true);  // two blocks taken, two given back: the counts stay
    markBehindItsBack(pool, 103, true);
    markBehindItsBack(pool, 66, false);
    markBehindItsBack(pool, 67, false);
    const std::vector<unsigned char> bits = bitmapOf(pool);
    // Blocks 1, 66 and 67 are now free, so the answers are 66, 1 and -1. The request for 2 comes
    // first because it needs the room that the pool was not told about.
    for (int n : {2, 1, 3}) {
        const int32_t firstFree = pool.mFirstFree;
        EXPECT_EQ(literalSearch(bits, pool.mNumBlocks, firstFree, n), searchThroughAlloc(pool, n)) << n << " blocks";
    }
    pool.close();
}

// More pools than the library keeps indexes for: the rest search their bitmap.
TEST(PoolSearch, ManyPoolsAtOnce) {
    const int kPools = 150;
    std::vector<Memory> memories;
    std::vector<MemPool> pools(kPools);
    // With the room reserved, adding a Memory doesn't relocate those whose data a pool already
    // uses.
    memories.reserve(kPools);
    for (size_t i = 0; i < kPools; ++i) {
        memories.emplace_back(4096);
        ASSERT_EQ(RESULT_OK, layBitmapPool(pools[i], memories.back().data(), 4096, 16));
    }
    for (MemPool& pool : pools) {
        // 100 bytes and the header take 8 blocks, so a gets 0 to 7 and b 8 to 15. Once a is freed,
        // the 4 blocks for 40 bytes fit at block 0 again, which makes c equal to a.
        void* a = pool.alloc(100, kFile, 0, 0);
        void* b = pool.alloc(100, kFile, 0, 0);
        pool.free(a, kFile, 0, 0);
        void* c = pool.alloc(40, kFile, 0, 0);
        EXPECT_EQ(a, c) << "first fit";
        EXPECT_EQ(static_cast<unsigned char*>(pool.mData) + 16, a);
        EXPECT_EQ(static_cast<unsigned char*>(pool.mData) + 8 * 16 + 16, b);
    }
    for (MemPool& pool : pools) pool.close();
}

}  // namespace
