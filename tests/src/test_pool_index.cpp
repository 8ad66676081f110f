// The pool's first-fit index on its own, against the literal block-by-block
// search: random runs marked and freed through markBlocks, as the pool's
// operations mark them, and after every change first fits from random
// starting blocks for short (1 to 32 blocks) and long requests. Here nothing
// falls back to the bitmap search, so an index that misses a free run, offers
// one in use or one other than the lowest fails at once; and after every
// change the index must agree with itself. Built from the library's objects
// for the index (it is not exported).
#include <stdint.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zekt_memory_bitmap.h"
#include "zekt_memory_index.h"

namespace {

using ZEKT::MemPool;
using ZEKT::PoolIndex;

bool used(const std::vector<unsigned char>& bits, int block) {
    return (bits[static_cast<size_t>(block / 8)] >> (block % 8)) & 1;
}

// Block by block from `from`, skipping a whole aligned word that is all in use.
int literalSearch(const std::vector<unsigned char>& bits, int numBlocks, int from, int n) {
    int p = from, run = 0;
    while (run < n) {
        if (p >= numBlocks) return -1;
        run = used(bits, p) ? 0 : run + 1;
        const size_t w = static_cast<size_t>(p / 8);
        const bool wholeWordUsed = p % 32 == 0 && p + 32 <= numBlocks && bits[w] == 0xFF && bits[w + 1] == 0xFF &&
                                   bits[w + 2] == 0xFF && bits[w + 3] == 0xFF;
        p += wholeWordUsed ? 32 : 1;
    }
    return p - n;
}

// A pool object that holds only what the index reads, over a bitmap of the test's own.
class IndexedBitmap {
public:
    explicit IndexedBitmap(int numBlocks) : mBits(static_cast<size_t>((numBlocks + 31) / 32 * 4), 0) {
        mPool.mBitmap = mBits.data();
        mPool.mNumBlocks = numBlocks;
        mPool.mBlocksInUse = 0;
        mPool.mFirstFree = 0;
        PoolIndex::attach(mPool);
    }
    ~IndexedBitmap() { PoolIndex::detach(mPool); }
    IndexedBitmap(const IndexedBitmap&) = delete;
    IndexedBitmap& operator=(const IndexedBitmap&) = delete;

    PoolIndex* index() { return PoolIndex::current(mPool); }
    /// Marks a run as the pool's operations do, keeping the index current.
    void mark(int start, bool inUse, int count) {
        PoolIndex* index = PoolIndex::current(mPool);
        ASSERT_NE(nullptr, index);
        for (int b = start; b < start + count; ++b) mPool.mBlocksInUse += (inUse ? 1 : 0) - (used(mBits, b) ? 1 : 0);
        ZEKT::markBlocks(mPool, index, start, inUse ? 1 : 0, count);
        index->remember(mPool);
    }
    /// Changes bits and the books behind the index's back.
    void markBehindItsBack(int block, bool inUse) {
        unsigned char& byte = mBits[static_cast<size_t>(block / 8)];
        const unsigned char bit = static_cast<unsigned char>(1u << (block % 8));
        if (((byte & bit) != 0) != inUse) mPool.mBlocksInUse += inUse ? 1 : -1;
        byte = static_cast<unsigned char>(inUse ? byte | bit : byte & ~bit);
    }
    /// "" or how the index disagrees with itself.
    std::string consistency() {
        char why[160];
        PoolIndex* index = PoolIndex::current(mPool);
        if (index == nullptr) return "no index";
        return index->consistent(why, sizeof why) ? "" : why;
    }
    const std::vector<unsigned char>& bits() const { return mBits; }
    int numBlocks() const { return mPool.mNumBlocks; }

private:
    std::vector<unsigned char> mBits;
    MemPool mPool;
};

// Compares `queries` first fits from random blocks (and from block 0) with
// the literal search; "" or the first difference.
std::string compareFits(IndexedBitmap& b, std::mt19937& random, int queries) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    PoolIndex* index = b.index();
    if (index == nullptr) return "no index";
    for (int q = 0; q < queries; ++q) {
        const int r = pick(0, 9);
        const int n = r < 6 ? pick(1, 32) : r < 9 ? pick(33, 100) : pick(1, b.numBlocks());
        const int from = q == 0 ? 0 : pick(0, b.numBlocks() - 1);
        const int want = literalSearch(b.bits(), b.numBlocks(), from, n);
        const int got = index->firstFit(from, n);
        if (want != got)
            return std::to_string(n) + " blocks from " + std::to_string(from) + ": index " + std::to_string(got) +
                   ", literal " + std::to_string(want);
    }
    return "";
}

// Churn of runs taken and given back, mostly short ones that cross word
// boundaries now and then, some long ones and whole words; the first fits
// compared after each step.
// With `fragmented`, every third block is taken first, so that no word
// scores more than 2 and the searches must climb and lower bounds.
void churn(int numBlocks, uint32_t seed, int steps, int queries, bool fragmented = false) {
    IndexedBitmap b(numBlocks);
    ASSERT_NE(nullptr, b.index()) << numBlocks << " blocks";
    if (fragmented)
        for (int block = 0; block < numBlocks; block += 3) b.mark(block, true, 1);
    std::mt19937 random(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    for (int step = 0; step < steps; ++step) {
        const int style = pick(0, 9);
        int count = style < 6 ? pick(1, 17) : style < 8 ? pick(1, 80) : 32;
        int start = pick(0, numBlocks - 1);
        if (style >= 8) start = start / 32 * 32;
        count = std::min(count, numBlocks - start);
        // Taken somewhat more often than given back, so that the bitmap fills
        // and fragments; now and then everything goes back at once.
        if (!fragmented && pick(0, 400) == 0) {
            b.mark(0, false, numBlocks);
        } else {
            b.mark(start, pick(0, 9) < 6, count);
        }
        const std::string broken = compareFits(b, random, queries);
        ASSERT_EQ("", broken) << numBlocks << " blocks, seed " << seed << ", step " << step;
        ASSERT_EQ("", b.consistency()) << numBlocks << " blocks, seed " << seed << ", step " << step;
    }
}

TEST(PoolIndex, FirstFitMatchesTheLiteralSearchOnSmallBitmaps) {
    for (int blocks : {1, 2, 31, 32, 33, 63, 64, 65, 100, 1000, 1025})
        churn(blocks, 11u + static_cast<uint32_t>(blocks), 600, 12);
}

// 1,100 words: two levels of bounds above the words; 33,000 words: three.
TEST(PoolIndex, FirstFitMatchesTheLiteralSearchAcrossLevels) {
    churn(35200, 7, 1500, 6);
    churn(35200, 9, 1500, 6, true);
    churn(1056000, 8, 150, 3, true);
}

// The index follows bits changed behind its back once the books show it
// (here the blocks in use), and rebuilds itself from the bitmap.
TEST(PoolIndex, RebuildsAfterChangesBehindItsBack) {
    IndexedBitmap b(5000);
    std::mt19937 random(3);
    for (int round = 0; round < 200; ++round) {
        const int start = std::uniform_int_distribution<int>(0, 4950)(random);
        const int count = std::uniform_int_distribution<int>(1, 48)(random);
        const bool take = round % 3 != 2;
        for (int block = start; block < start + count; ++block) b.markBehindItsBack(block, take);
        ASSERT_EQ("", compareFits(b, random, 20)) << "round " << round;
        b.mark(std::uniform_int_distribution<int>(0, 4990)(random), round % 2 == 0, 9);
        ASSERT_EQ("", compareFits(b, random, 20)) << "round " << round << ", after the pool's own change";
        ASSERT_EQ("", b.consistency()) << "round " << round;
    }
}

}  // namespace
