/*
 * Runs a sequence of bytes as operations on a real memory pool and on a plain model of it, and
 * stops at the first difference. runInput takes two bytes as the shape, then drives a PoolHarness
 * through step and finish, once over a memory block and once as a custom pool. Allocations and
 * reallocations are predicted from the model before their results are judged, and completed
 * operations end in compare, which checks bitmap, statistics, headers, counter and guard bytes. A
 * custom pool draws its bitmap, critical section and header records from a second pool published
 * through ZEKT::gGlobal, which has a model of its own. The first error is kept and ends the run.
 */
#include "pool_harness.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "zekt/zekt_os.h"

namespace poolcheck {

namespace {

const char kFile[] = "pool_harness";
// In a pool over memory these bytes sit in front of the address the caller gets and count towards
// its blocks. For a custom pool the header is a separate record of this size in the global pool.
const int kHeader = 16;
// Bounds the work compare does per operation: at this number step turns further allocations into
// frees.
const size_t kMaxLive = 256;
const size_t kGuardBytes = 64;
// Fills the memory before a pool is laid over it. checkGuards expects this value in each byte
// outside the bitmap and blocks.
const unsigned char kGuardByte = 0xA5;
// Beside a custom pool, small enough that its header records can exhaust it.
const int kGlobalBytes = 6144;
const int kGlobalBlockSize = 16;
// Never dereferenced: a custom pool only does arithmetic on its range.
void* const kCustomBase = reinterpret_cast<void*>(0x40000000);
// The size of the second allocation a custom pool makes from the global pool when it is laid,
// after its bitmap.
const int kCritBytes = static_cast<int>(sizeof(ZEKT_OS_CRITICALSECTION));

const int kBitmapBlockSizes[8] = {16, 32, 64, 128, 256, 1024, 4096, 16};
// Sizes such as 3 and 100 are possible here because a custom pool puts no header inside its
// blocks; they exercise rounding by a divisor that is no power of two.
const int kCustomBlockSizes[8] = {1, 3, 8, 16, 100, 256, 1024, 4096};

// The factor 37 is odd, so 256 neighbouring bytes all differ. The shifted term changes each
// following run of 256: with pattern 0, byte 0 is 0 and byte 256 is 1, so data displaced by 256
// bytes is noticed.
uint8_t patternByte(uint8_t pattern, int i) { return static_cast<uint8_t>(pattern + i * 37 + (i >> 8)); }

// The address a custom pool returns is the header itself; a pool over memory returns the address
// just past it.
const BlockHeader* headerOf(const ZEKT::MemPool& pool, const void* p) {
    return pool.mCustom ? static_cast<const BlockHeader*>(p)
                        : reinterpret_cast<const BlockHeader*>(static_cast<const unsigned char*>(p) - kHeader);
}

// Eight blocks share a byte, lowest bit first: block 10 is bit 2 of byte 1.
bool bitOf(const ZEKT::MemPool& pool, int block) { return (pool.mBitmap[block / 8] >> (block % 8)) & 1; }

std::string str(int64_t v) { return std::to_string(v); }

std::string pointer(const void* p) {
    char text[24];
    snprintf(text, sizeof text, "%p", p);
    return text;
}

}  // namespace

// ---- model ----

void PoolHarness::Model::reset(int blocksNow, int blockSizeNow) {
    // Peaks are cleared along with current values, since a pool that is laid again starts its
    // statistics afresh. A negative block count gives an empty map.
    numBlocks = blocksNow;
    blockSize = blockSizeNow;
    used.assign(static_cast<size_t>(std::max(blocksNow, 0)), 0);
    firstFree = 0;
    bytes = blocks = bytesMax = blocksMax = peakBlockBytes = peakOverhead = 0;
}

// Follows the pool's own rule for mFirstFree, a lower bound and not always a free block. Taking
// blocks 2 and 3 when firstFree is 2 moves it to 4 even if block 4 is in use. A count of zero
// marks nothing, yet freeing it can still pull firstFree down to start.
void PoolHarness::Model::set(int start, bool value, int count) {
    if (count < 0) return;
    for (int b = start; b < start + count; ++b) used[static_cast<size_t>(b)] = value;
    if (value && start == firstFree) firstFree = start + count;
    if (!value && start < firstFree) firstFree = start;
}

bool PoolHarness::Model::runFree(int start, int n) const {
    // The sum is taken in 64 bits, so a huge n is refused instead of wrapping to a small end.
    if (start < 0 || n < 0 || static_cast<int64_t>(start) + n > numBlocks) return false;
    for (int b = start; b < start + n; ++b)
        if (used[static_cast<size_t>(b)]) return false;
    return true;
}

// First fit from mFirstFree, below which every block is in use; no blocks at all land on mFirstFree.
int PoolHarness::Model::firstFit(int n) const {
    if (n < 0) return -1;
    // Only a custom pool gets here, with size 0, because elsewhere the header needs at least one
    // block. It succeeds even when the pool is full.
    if (n == 0) return firstFree;
    int run = 0;
    for (int b = std::max(firstFree, 0); b < numBlocks; ++b) {
        run = used[static_cast<size_t>(b)] ? 0 : run + 1;
        // b is the last block of the run: for n = 3 and b = 9 the run starts at block 7.
        if (run == n) return b - n + 1;
    }
    return -1;
}

// The byte peak is raised first because the overhead is computed from it. The overhead changes
// only with a new block peak: one byte in two blocks of 16 gives 32 - 1 = 31, and a later byte
// peak within the same block peak leaves that 31 alone.
void PoolHarness::Model::add(int size, int n) {
    bytes += size;
    if (bytes > bytesMax) bytesMax = bytes;
    blocks += n;
    if (blocks > blocksMax) {
        blocksMax = blocks;
        peakBlockBytes = blocksMax * blockSize;
        peakOverhead = peakBlockBytes - bytesMax;
    }
}

// Peaks stay, as they record the highest values since the pool was laid.
void PoolHarness::Model::remove(int size, int n) {
    bytes -= size;
    blocks -= n;
}

// ---- harness ----

PoolHarness::PoolHarness(bool custom, uint8_t shape0, uint8_t shape1, Figures* figures)
    : mCustom(custom),
      mBlockSize(custom ? kCustomBlockSizes[shape0 & 7] : kBitmapBlockSizes[shape0 & 7]),
      mWantBlocks(4 + (shape0 >> 3) * 16),
      mMisalign(shape1 & 0x7F),
      mGlobalByCallbacks((shape1 & 0x80) != 0),
      mFigures(figures) {
    // Of the shape bytes, the low three bits of shape0 chose the block size and its upper five ask
    // for 4 to 500 blocks. The low seven bits of shape1 are the misalignment, and its top bit
    // leaves the global pool on its callbacks.
    mFigures->runs++;
    // Must come before layPool, which points ZEKT::gGlobal at this harness's record.
    mSavedGlobal = ZEKT::gGlobal;
    // Big blocks get fewer of them: at most 64 KiB of memory per pool, which
    // keeps a fuzz input quick to run.
    if (!custom) mWantBlocks = std::min(mWantBlocks, 65536 / mBlockSize);
    // A constructor cannot return the failure, so it stays in mError, where runInput looks before
    // the first step.
    layPool();
}

PoolHarness::~PoolHarness() {
    if (mLaid) {
        // After a failure: give back what the system heap holds, then close.
        for (const Live& a : mLive) mPool.free(a.p, kFile, 0, 0);
        mLive.clear();
        mPool.removeCounter(&mCounter, kFile, 0);
        mPool.close();
    }
    // Closed after mPool, whose custom form gives its storage back to this pool. It also runs when
    // finish has already closed the global pool, so the harness relies on close accepting a second
    // call.
    mGlobal.close();
    ZEKT::gGlobal = mSavedGlobal;
}

std::string PoolHarness::describe() const {
    return std::string(mCustom ? "custom pool" : "pool over a memory block") + " of " + str(mModel.numBlocks) +
           " blocks of " + str(mBlockSize) + " bytes" +
           (mCustom ? "" : ", memory +" + str(static_cast<int64_t>(mMisalign))) + ", global pool of " +
           str(mGlobalBytes) + " bytes " + (mGlobalByCallbacks ? "by callbacks" : "by bitmap");
}

bool PoolHarness::fail(const std::string& what) {
    // The first message wins, because later differences are usually consequences of it. The result
    // is always false, so that callers can return the call directly.
    if (mError.empty()) mError = "operation " + str(static_cast<int64_t>(mStep)) + ": " + what;
    return false;
}

uint8_t PoolHarness::arg(ByteSource& args) {
    // Starts at zero because the result of next is not looked at: an operation whose arguments run
    // out goes on with zeros.
    uint8_t b = 0;
    args.next(&b);
    return b;
}

// Gives the blocks a request needs, or -1 where no pool could serve the size because it is
// negative or would overflow an int when rounded up. With blocks of 16, 100 bytes need (116 + 15)
// / 16 = 8 blocks with the header and 7 in a custom pool.
int PoolHarness::blocksFor(const Model& m, bool custom, int64_t size) const {
    if (size < 0) return -1;
    const int64_t need = size + (custom ? 0 : kHeader);
    if (need > INT_MAX - (m.blockSize - 1)) return -1;
    return static_cast<int>((need + m.blockSize - 1) / m.blockSize);
}

// The top three bits of the first byte choose a class of sizes and the other 13 bits, 0 to 8191, a
// value within it. The classes favour small sizes, so that many allocations live side by side and
// the pool fragments.
int PoolHarness::decodeSize(ByteSource& args) {
    const uint8_t hi = arg(args), lo = arg(args);
    const int v = ((hi & 31) << 8) | lo;
    const int bs = mBlockSize;
    const int64_t poolBytes = static_cast<int64_t>(mModel.numBlocks) * bs;
    switch (hi >> 5) {
        case 0:
            return 0;
        case 1:
            return 1 + lo % 16;
        case 2:
            return 1 + v % bs;
        case 3:
            return v % (2 * bs);
        case 4:
            return v % (4 * bs);
        case 5:
            return v % (12 * bs);
        case 6: {
            // A third byte widens the value to 21 bits. The modulus reaches almost one block past
            // the pool's size, so some of these requests cannot fit even in an empty pool.
            const int64_t wide = (static_cast<int64_t>(v) << 8) | arg(args);
            return static_cast<int>(wide % (poolBytes + bs));
        }
        default: {  // on a block boundary, or one byte either side
            const int k = 1 + lo % 8;
            // Gives -1, 0 or 1. With blocks of 16, k = 2 and d = 0, the size is 16, which fills
            // two blocks together with its header; d = 1 gives 17 and needs a third.
            const int d = (hi & 3) % 3 - 1;
            return std::max(0, k * bs - (mCustom ? 0 : kHeader) + d);
        }
    }
}

// Sizes at the edges of the arithmetic: negative ones, those near INT_MAX where adding the header
// or rounding up would overflow, and those around the pool's capacity. poolBytes - 16 just fits an
// empty pool together with its header, and poolBytes - 15 does not.
int PoolHarness::oddSize(uint8_t which) const {
    const int bs = mBlockSize;
    const int64_t poolBytes = static_cast<int64_t>(mModel.numBlocks) * bs;
    const int64_t sizes[] = {-1,
                             -16,
                             -17,
                             -bs,
                             -(2 * bs + 14),
                             -(2 * bs + 15),
                             INT_MIN,
                             INT_MIN + 1,
                             INT_MAX,
                             INT_MAX - 15,
                             INT_MAX - 16,
                             INT_MAX - bs,
                             INT_MAX - bs - 16,
                             poolBytes,
                             poolBytes - 16,
                             poolBytes - 15,
                             poolBytes + 1,
                             0};
    return static_cast<int>(sizes[which % (sizeof sizes / sizeof sizes[0])]);
}

// Lays the global pool and publishes it before the pool under test, because initCustom allocates
// from it.
bool PoolHarness::layPool() {
    // A custom pool takes no memory of its own: the shape's misalignment
    // bits size the global pool instead, 1 to 9 KiB.
    mGlobalBytes = mCustom ? 1024 + static_cast<int>(mMisalign) * 64 : kGlobalBytes;
    // The 256 spare bytes allow the start to be rounded up while a guard remains on both sides.
    mGlobalMemory.assign(static_cast<size_t>(mGlobalBytes) + 256 + 2 * kGuardBytes, kGuardByte);
    uintptr_t a = reinterpret_cast<uintptr_t>(mGlobalMemory.data() + kGuardBytes);
    mGlobalBase = reinterpret_cast<unsigned char*>((a + 255) & ~uintptr_t(255));
    if (mGlobal.init(mGlobalBase, mGlobalBytes, kGlobalBlockSize) != RESULT_OK) {
        mGlobal.close();
        return fail("the global pool did not lay");
    }
    // Without callbacks the global pool serves from its bitmap, so its addresses can be predicted.
    // With them, the model can follow only the sizes.
    if (!mGlobalByCallbacks) {
        mGlobal.mAllocCallback = nullptr;
        mGlobal.mReallocCallback = nullptr;
        mGlobal.mFreeCallback = nullptr;
    }
    // The block count is taken from the pool itself; what the model predicts is everything that
    // happens afterwards.
    mGlobalModel.reset(mGlobal.mNumBlocks, kGlobalBlockSize);
    mRecord.mMemPool = &mGlobal;
    ZEKT::gGlobal = &mRecord;

    if (mCustom) {
        const int64_t bytes = static_cast<int64_t>(mWantBlocks) * mBlockSize;
        if (mPool.initCustom(kCustomBase, static_cast<int>(bytes), mBlockSize) != RESULT_OK)
            return fail("initCustom failed");
        // Set as soon as the pool exists, so that the destructor closes it even if one of the
        // checks below fails.
        mLaid = true;
        // Rounds up to whole blocks, then down to a multiple of four: 60 bytes in blocks of 3 give
        // 20 blocks.
        const int blocks = static_cast<int>(((bytes + mBlockSize - 1) / mBlockSize) & ~int64_t(3));
        if (mPool.mNumBlocks != blocks)
            return fail("initCustom made " + str(mPool.mNumBlocks) + " blocks, expected " + str(blocks));
        bool fits = true;
        // The bitmap is booked before the critical section because the model places each by first
        // fit; booking them in another order than initCustom allocates would predict wrong
        // addresses. Twenty blocks need a bitmap of 3 bytes.
        if (!globalAllocate((blocks + 7) / 8, mPool.mBitmap, "the custom bitmap", &fits) ||
            !globalAllocate(kCritBytes, mPool.mCrit, "the custom critical section", &fits))
            return false;
        mModel.reset(mPool.mNumBlocks, mBlockSize);
    } else {
        const int bs = mBlockSize;
        // More than the wanted blocks and their bitmap take, to leave room for alignment. Twenty
        // blocks of 16 give 352 + 2 + 16 + 255 = 625 bytes; how many blocks come out of that is
        // read from the pool below.
        mPoolBytes = (mWantBlocks + 2) * bs + mWantBlocks / 8 + bs + 255;
        mMemory.assign(static_cast<size_t>(mPoolBytes) + 256 + mMisalign + 2 * kGuardBytes, kGuardByte);
        uintptr_t m = reinterpret_cast<uintptr_t>(mMemory.data() + kGuardBytes);
        // The misalignment is added after the rounding, so the memory starts exactly that many
        // bytes past a multiple of 256.
        mPoolMemory = reinterpret_cast<unsigned char*>((m + 255) & ~uintptr_t(255)) + mMisalign;
        if (mPool.init(mPoolMemory, mPoolBytes, bs) != RESULT_OK) return fail("init failed");
        mLaid = true;
        mPool.mAllocCallback = nullptr;
        mPool.mReallocCallback = nullptr;
        mPool.mFreeCallback = nullptr;
        mModel.reset(mPool.mNumBlocks, bs);
        const unsigned char* data = static_cast<const unsigned char*>(mPool.mData);
        // The memory held kGuardByte before init, so a byte that init failed to clear is seen
        // here.
        for (int i = 0; i < mPool.mSizeBytes; ++i)
            if (data[i] != 0) return fail("init left byte " + str(i) + " of the blocks non-zero");
        mFigures->bytesChecked += static_cast<uint64_t>(mPool.mSizeBytes);
    }
    mPool.addCounter(&mCounter, kFile, 0);
    return compare();
}

bool PoolHarness::globalPredicts(int size) const {
    // Served by callbacks, the global pool is taken to have room always, since its bitmap is not
    // consulted.
    if (mGlobalByCallbacks) return true;
    return mGlobalModel.firstFit(blocksFor(mGlobalModel, false, size)) >= 0;
}

// Books an allocation the global pool has already made and checks that got is the address the
// model expects. A pool without room that gave null is no error: the result is true and fits is
// false.
bool PoolHarness::globalAllocate(int size, void* got, const char* what, bool* fits) {
    if (mGlobalByCallbacks) {
        *fits = true;
        if (got == nullptr) return fail(std::string(what) + ": the global pool gave null");
        // Callbacks take no blocks of the pool, so only the bytes count.
        mGlobalModel.add(size, 0);
        mGlobalLive.push_back({got, -1, 0, size, 0});
        return true;
    }
    const int n = blocksFor(mGlobalModel, false, size);
    const int start = mGlobalModel.firstFit(n);
    *fits = start >= 0;
    if (start < 0)
        return got == nullptr ? true
                              : fail(std::string(what) + ": the global pool had no room, yet gave " + pointer(got));
    // With blocks and header of 16 bytes each, global block 3 is handed out at offset 3 * 16 + 16
    // = 64.
    void* want = static_cast<unsigned char*>(mGlobal.mData) + static_cast<size_t>(start) * kGlobalBlockSize + kHeader;
    if (got != want)
        return fail(std::string(what) + ": expected global block " + str(start) + " at " + pointer(want) + ", got " +
                    pointer(got));
    mGlobalModel.set(start, true, n);
    mGlobalModel.add(size, n);
    mGlobalLive.push_back({got, start, n, size, 0});
    return true;
}

void PoolHarness::globalRelease(void* p) {
    for (size_t i = 0; i < mGlobalLive.size(); ++i) {
        if (mGlobalLive[i].p != p) continue;
        // A copy, because the entry is erased before the function ends.
        const Live g = mGlobalLive[i];
        if (!mGlobalByCallbacks) mGlobalModel.set(g.first, false, g.blocks);
        mGlobalModel.remove(g.size, g.blocks);
        mGlobalLive.erase(mGlobalLive.begin() + static_cast<long>(i));
        return;
    }
    // Nothing is returned, so the failure is visible only in mError; doFree tests that afterwards.
    fail("the model holds no global allocation at " + pointer(p));
}

void PoolHarness::fillPattern(Live& a) {
    a.pattern = mNextPattern;
    // Steps through all 256 values before one repeats (0, 3, 18, 93 and so on), so allocations
    // filled one after another carry different patterns.
    mNextPattern = static_cast<uint8_t>(mNextPattern * 5 + 3);
    // A custom pool's blocks have no real memory behind them, so there is nothing to write.
    if (mCustom) return;
    unsigned char* b = static_cast<unsigned char*>(a.p);
    for (int i = 0; i < a.size; ++i) b[i] = patternByte(a.pattern, i);
}

bool PoolHarness::compareContents(const Live& a, int count) {
    if (mCustom) return true;
    const unsigned char* b = static_cast<const unsigned char*>(a.p);
    for (int i = 0; i < count; ++i)
        if (b[i] != patternByte(a.pattern, i))
            return fail("allocation at block " + str(a.first) + " (" + str(a.size) + " bytes): byte " + str(i) +
                        " is " + str(b[i]) + ", expected " + str(patternByte(a.pattern, i)));
    mFigures->bytesChecked += static_cast<uint64_t>(std::max(count, 0));
    return true;
}

// Everything from the start of a bitmap to the end of its blocks is the pool's to write. The rest,
// including the alignment slack, must still hold kGuardByte.
bool PoolHarness::checkGuards() {
    auto untouched = [](const unsigned char* from, const unsigned char* to) {
        for (const unsigned char* p = from; p < to; ++p)
            if (*p != kGuardByte) return false;
        return true;
    };
    const unsigned char* gStart = mGlobal.mBitmap;
    const unsigned char* gEnd = static_cast<const unsigned char*>(mGlobal.mData) + mGlobal.mSizeBytes;
    if (!untouched(mGlobalMemory.data(), gStart) || !untouched(gEnd, mGlobalMemory.data() + mGlobalMemory.size()))
        return fail("a byte outside the global pool's bitmap and blocks was written");
    if (!mCustom) {
        const unsigned char* start = mPool.mBitmap;
        const unsigned char* end = static_cast<const unsigned char*>(mPool.mData) + mPool.mSizeBytes;
        // Checked first, because the scans below need both ends to lie within mMemory.
        if (start < mPoolMemory || end > mPoolMemory + mPoolBytes)
            return fail("the pool's bitmap and blocks lie outside the memory it was given");
        if (!untouched(mMemory.data(), start) || !untouched(end, mMemory.data() + mMemory.size()))
            return fail("a byte outside the pool's bitmap and blocks was written");
    }
    return true;
}

// Compares the whole visible state, after refused calls too, which is how a refusal that changed
// something is caught.
bool PoolHarness::compare() {
    mFigures->checks++;
    const Model& m = mModel;
    if (mPool.mNumBlocks != m.numBlocks)
        return fail("mNumBlocks " + str(mPool.mNumBlocks) + ", expected " + str(m.numBlocks));
    int usedBlocks = 0;
    for (int b = 0; b < m.numBlocks; ++b) {
        if (bitOf(mPool, b) != (m.used[static_cast<size_t>(b)] != 0))
            return fail("block " + str(b) + " is marked " + (bitOf(mPool, b) ? "in use" : "free") +
                        ", expected the other");
        usedBlocks += m.used[static_cast<size_t>(b)];
    }
    // The three arrays run in parallel: a field added to one needs its entry at the same place in
    // the others, and the loop's limit raised.
    const int32_t got[] = {mPool.mBytesInUse,     mPool.mBytesInUseMax,     mPool.mBlocksInUse, mPool.mBlocksInUseMax,
                           mPool.mPeakBlockBytes, mPool.mPeakOverheadBytes, mPool.mFirstFree};
    const int32_t want[] = {m.bytes, m.bytesMax, m.blocks, m.blocksMax, m.peakBlockBytes, m.peakOverhead, m.firstFree};
    const char* names[] = {"mBytesInUse",     "mBytesInUseMax",     "mBlocksInUse", "mBlocksInUseMax",
                           "mPeakBlockBytes", "mPeakOverheadBytes", "mFirstFree"};
    for (int i = 0; i < 7; ++i)
        if (got[i] != want[i]) return fail(std::string(names[i]) + " is " + str(got[i]) + ", expected " + str(want[i]));
    // Counted from the block map and not from the model's statistics, so it is a separate check on
    // the free space.
    if (mPool.getAvailable() != (m.numBlocks - usedBlocks) * m.blockSize)
        return fail("getAvailable " + str(mPool.getAvailable()) + ", expected " +
                    str((m.numBlocks - usedBlocks) * m.blockSize));
    for (const Live& a : mLive) {
        // Read straight from memory, so an allocation that overwrote its neighbour's header shows
        // up here.
        const BlockHeader* h = headerOf(mPool, a.p);
        if (h->mSize != a.size || h->mBlocks != a.blocks || h->mFirstBlock != a.first)
            return fail("header of the allocation at block " + str(a.first) + " reads size " + str(h->mSize) + ", " +
                        str(h->mBlocks) + " blocks from " + str(h->mFirstBlock) + "; expected " + str(a.size) + ", " +
                        str(a.blocks) + " from " + str(a.first));
        if (mPool.getSize(a.p, kFile, 0) != a.size) return fail("getSize disagrees with the header");
    }
    if (mCounter != mCounterModel)
        return fail("the registered counter reads " + str(mCounter) + ", expected " + str(mCounterModel));
    // The global pool: no traffic but the custom pool's records.
    const Model& g = mGlobalModel;
    if (mGlobal.mBytesInUse != g.bytes || mGlobal.mBlocksInUse != g.blocks)
        return fail("the global pool holds " + str(mGlobal.mBytesInUse) + " bytes in " + str(mGlobal.mBlocksInUse) +
                    " blocks, expected " + str(g.bytes) + " in " + str(g.blocks));
    if (!mGlobalByCallbacks) {
        if (mGlobal.mFirstFree != g.firstFree) return fail("the global pool's mFirstFree disagrees");
        for (int b = 0; b < g.numBlocks; ++b)
            if (bitOf(mGlobal, b) != (g.used[static_cast<size_t>(b)] != 0))
                return fail("global block " + str(b) + " is marked wrongly");
    }
    return checkGuards();
}

// Works out from the model where the allocation must land, makes the call, then holds the result
// against that. One of calloc, realloc of null or plain alloc is used; the prediction is the same
// for the three.
bool PoolHarness::doAlloc(int size, bool zeroed, bool viaRealloc) {
    const int n = blocksFor(mModel, mCustom, size);
    int start = n < 0 ? -1 : mModel.firstFit(n);
    bool recordFits = true;
    if (start >= 0 && mCustom) {
        // The run is marked before the record is asked for, and released if the record does not
        // fit. Both calls to set use the same start, so firstFree also returns to its old value.
        mModel.set(start, true, n);
        recordFits = globalPredicts(kHeader);
        if (!recordFits) {
            mModel.set(start, false, n);  // refused whole: the run goes back
            start = -1;
        }
    }
    void* p = zeroed       ? mPool.calloc(size, kFile, static_cast<int>(mStep), 7)
              : viaRealloc ? mPool.realloc(nullptr, size, kFile, static_cast<int>(mStep), 7)
                           : mPool.alloc(size, kFile, static_cast<int>(mStep), 7);
    const std::string what = std::string(zeroed       ? "calloc("
                                         : viaRealloc ? "realloc(null, "
                                                      : "alloc(") +
                             str(size) + ")";
    if (start < 0) {
        mFigures->refused++;
        if (p != nullptr)
            return fail(what + ": expected null (" +
                        (n < 0        ? "no such size"
                         : recordFits ? "no room"
                                      : "no header record") +
                        "), got " + pointer(p));
        // A refused call must leave bitmap, statistics and peaks as they were.
        return compare();
    }
    if (p == nullptr) return fail(what + ": got null, expected blocks " + str(start) + " to " + str(start + n - 1));
    if (mCustom) {
        // For a custom pool p is the header record, so its address is judged by the global model.
        // The blocks were already marked during the prediction.
        bool fits = true;
        if (!globalAllocate(kHeader, p, (what + ": its header record").c_str(), &fits)) return false;
    } else {
        void* want = static_cast<unsigned char*>(mPool.mData) +
                     static_cast<size_t>(start) * static_cast<size_t>(mBlockSize) + kHeader;
        if (p != want)
            return fail(what + ": expected block " + str(start) + " (" + pointer(want) + "), got " + pointer(p));
        mModel.set(start, true, n);
    }
    mModel.add(size, n);
    // A paused counter misses this change for good: resuming does not make up for it.
    if (!mPaused) mCounterModel += static_cast<uint32_t>(size);
    if (zeroed && !mCustom) {
        const unsigned char* b = static_cast<const unsigned char*>(p);
        // Blocks used earlier still carry pattern bytes, so memory that calloc did not clear is
        // noticed.
        for (int i = 0; i < size; ++i)
            if (b[i] != 0) return fail(what + ": byte " + str(i) + " is not zero");
        mFigures->bytesChecked += static_cast<uint64_t>(size);
    }
    Live a = {p, start, n, size, 0};
    fillPattern(a);
    mLive.push_back(a);
    return compare();
}

// Predicts one of three outcomes: the allocation stays where it is, moves to the first run that
// fits, or is refused with its old blocks and contents intact.
bool PoolHarness::doRealloc(size_t index, int size) {
    Live a = mLive[index];
    if (!compareContents(a, a.size)) return false;
    const int n = blocksFor(mModel, mCustom, size);
    int start = -1;
    if (n >= 0) {
        // Marking the blocks again cannot restore this. With firstFree at 10 and the allocation in
        // blocks 2 and 3, the release lowers it to 2 and the marking raises it only to 4.
        const int32_t savedFirstFree = mModel.firstFree;
        // Its own blocks count as free during the search, so it can grow in place or move to a run
        // that overlaps them: blocks 4 and 5 can become 3 to 5 when 3 is free and 6 is taken.
        mModel.set(a.first, false, a.blocks);
        start = mModel.runFree(a.first, n) ? a.first : mModel.firstFit(n);
        if (start < 0) {
            mModel.set(a.first, true, a.blocks);
            mModel.firstFree = savedFirstFree;
        } else {
            mModel.set(start, true, n);
        }
    }
    void* p = mPool.realloc(a.p, size, kFile, static_cast<int>(mStep), 7);
    const std::string what = "realloc(" + str(a.size) + " bytes at block " + str(a.first) + ", " + str(size) + ")";
    if (start < 0) {
        mFigures->refused++;
        if (p != nullptr) return fail(what + ": expected null, got " + pointer(p));
        // After a refusal the caller still owns the old allocation, so its bytes must be
        // unchanged.
        if (!compareContents(a, a.size)) return false;
        return compare();
    }
    if (p == nullptr) return fail(what + ": got null, expected blocks " + str(start) + " to " + str(start + n - 1));
    // A custom pool's caller holds the header record, which stays put even when the blocks it
    // describes move.
    void* want = mCustom ? a.p
                         : static_cast<unsigned char*>(mPool.mData) +
                               static_cast<size_t>(start) * static_cast<size_t>(mBlockSize) + kHeader;
    if (p != want) return fail(what + ": expected " + pointer(want) + " (block " + str(start) + "), got " + pointer(p));
    // Removed before the new size is added, so that the peaks never count the old and the new
    // allocation together.
    mModel.remove(a.size, a.blocks);
    mModel.add(size, n);
    // The unsigned difference wraps when the allocation shrinks, and adding it still comes out
    // right: 100 to 40 bytes lowers the counter by 60.
    if (!mPaused) mCounterModel += static_cast<uint32_t>(size) - static_cast<uint32_t>(a.size);
    const int kept = std::min(a.size, size);
    // Keeps the old pattern for now, so that the bytes carried over are checked at the new address
    // before fillPattern overwrites them.
    Live moved = {p, start, n, size, a.pattern};
    if (!compareContents(moved, kept)) return false;
    fillPattern(moved);
    mLive[index] = moved;
    return compare();
}

bool PoolHarness::doFree(size_t index) {
    const Live a = mLive[index];
    // The last chance to notice that another operation damaged these bytes.
    if (!compareContents(a, a.size)) return false;
    mPool.free(a.p, kFile, static_cast<int>(mStep), 7);
    mModel.set(a.first, false, a.blocks);
    mModel.remove(a.size, a.blocks);
    if (!mPaused) mCounterModel -= static_cast<uint32_t>(a.size);
    if (mCustom) globalRelease(a.p);
    mLive.erase(mLive.begin() + static_cast<long>(index));
    // The test of mError catches a failed globalRelease, which has no result of its own.
    return mError.empty() && compare();
}

// Closes the pool and lays it again over the same range, to show that nothing of its earlier life
// remains.
bool PoolHarness::relay() {
    if (mCustom) {
        while (!mLive.empty())
            if (!doFree(mLive.size() - 1)) return false;
        // Both addresses are read before close, as the global model needs them to find the entries
        // to release.
        void* bitmap = mPool.mBitmap;
        void* crit = mPool.mCrit;
        mPool.close();
        globalRelease(bitmap);
        globalRelease(crit);
        const int64_t bytes = static_cast<int64_t>(mWantBlocks) * mBlockSize;
        // Asked after the old storage has been released in the model and before initCustom takes
        // new storage; elsewhere the answer would describe another state.
        const bool bitmapFits = globalPredicts((mModel.numBlocks + 7) / 8);
        const ResultCode rc = mPool.initCustom(kCustomBase, static_cast<int>(bytes), mBlockSize);
        if (!bitmapFits) return fail("the global pool has no room to lay the custom pool again");
        if (rc != RESULT_OK) return fail("initCustom again returned " + str(rc));
        bool fits = true;
        if (!globalAllocate((mPool.mNumBlocks + 7) / 8, mPool.mBitmap, "the custom bitmap again", &fits) ||
            !globalAllocate(kCritBytes, mPool.mCrit, "the custom critical section again", &fits))
            return false;
    } else {
        // Outstanding allocations are forgotten; the counter keeps what they added.
        mPool.close();
        if (mPool.init(mPoolMemory, mPoolBytes, mBlockSize) != RESULT_OK) return fail("init again failed");
        mPool.mAllocCallback = nullptr;
        mPool.mReallocCallback = nullptr;
        mPool.mFreeCallback = nullptr;
        // The old addresses mean nothing in the new pool, so no later operation may pick them.
        mLive.clear();
        const unsigned char* data = static_cast<const unsigned char*>(mPool.mData);
        // This time the blocks may hold patterns from earlier allocations, so the check shows that
        // init clears used memory as well.
        for (int i = 0; i < mPool.mSizeBytes; ++i)
            if (data[i] != 0) return fail("init again left byte " + str(i) + " non-zero");
        mFigures->bytesChecked += static_cast<uint64_t>(mPool.mSizeBytes);
    }
    mModel.reset(mPool.mNumBlocks, mBlockSize);
    return compare();
}

// Decodes and runs one operation. After a failure it refuses to go on, because the model no longer
// matches the pool.
bool PoolHarness::step(uint8_t opcode, ByteSource& args) {
    if (!mLaid || !mError.empty()) return false;
    ++mStep;
    mFigures->operations++;
    Op op = static_cast<Op>(opcode % kOpCount);
    // With nothing live there is no index to choose, and the remainder by mLive.size() would
    // divide by zero, so such operations become allocations.
    const bool anyLive = !mLive.empty();
    if (!anyLive && (op == OP_REALLOC || op == OP_REALLOC2 || op == OP_FREE || op == OP_FREE2 || op == OP_FREE3))
        op = OP_ALLOC;
    // The comparison depends on the order of Op: enumerators up to OP_CALLOC are treated as
    // allocations.
    if (mLive.size() >= kMaxLive && (op <= OP_CALLOC || op == OP_REALLOC_NULL)) op = OP_FREE;
    switch (op) {
        // The repeated enumerators do the same thing, so more opcode values lead to the common
        // operations.
        case OP_ALLOC:
        case OP_ALLOC2:
        case OP_ALLOC3:
            return doAlloc(decodeSize(args), false, false);
        case OP_CALLOC:
            return doAlloc(decodeSize(args), true, false);
        case OP_REALLOC_NULL:
            return doAlloc(decodeSize(args), false, true);
        case OP_REALLOC:
        case OP_REALLOC2: {
            // Read in a statement of its own, because the order in which function arguments are
            // evaluated is not fixed and the same input must always decode the same way.
            const size_t index = arg(args) % mLive.size();
            return doRealloc(index, decodeSize(args));
        }
        case OP_FREE:
        case OP_FREE2:
        case OP_FREE3:
            return doFree(arg(args) % mLive.size());
        case OP_ODD_SIZE: {
            const uint8_t kind = arg(args);
            const int size = oddSize(arg(args));
            // The kind selects alloc, calloc or realloc for 0, 1 and 2. A realloc with nothing
            // live falls through to a plain alloc.
            if (kind % 3 == 2 && anyLive) return doRealloc(arg(args) % mLive.size(), size);
            if (mLive.size() >= kMaxLive) return doFree(0);
            return doAlloc(size, kind % 3 == 1, false);
        }
        case OP_PAUSE_COUNTER:
            // The model's flag flips together with the pool's, so both leave the counter alone
            // from the same operation on.
            mPaused = !mPaused;
            mPool.pauseCounter(&mCounter, mPaused, kFile, 0);
            return compare();
        case OP_CHECK_CONTENTS:
            for (const Live& a : mLive)
                if (!compareContents(a, a.size)) return false;
            return compare();
        case OP_RELAY:
            return relay();
        default:
            return fail("unknown operation");
    }
}

// Frees what is left, then closes the pool under test before asking whether the global pool is
// empty, since a custom pool holds its bitmap and critical section until close.
bool PoolHarness::finish() {
    if (!mLaid) return false;
    while (!mLive.empty())
        if (!doFree(mLive.size() - 1)) return false;
    if (mModel.bytes != 0 || mModel.blocks != 0) return fail("the model is not empty at the end");
    mPool.removeCounter(&mCounter, kFile, 0);
    if (mCustom) {
        void* bitmap = mPool.mBitmap;
        void* crit = mPool.mCrit;
        mPool.close();
        globalRelease(bitmap);
        globalRelease(crit);
    } else {
        mPool.close();
    }
    if (mGlobal.mBytesInUse != 0 || mGlobal.mBlocksInUse != 0 || !mGlobalLive.empty())
        return fail("the global pool still holds " + str(mGlobal.mBytesInUse) + " bytes after close");
    mGlobal.close();
    // Tells the destructor that the pool is already closed; after an earlier return it still has
    // that to do.
    mLaid = false;
    return mError.empty();
}

bool runInput(const uint8_t* data, size_t size, Figures* figures, std::string* error) {
    const uint8_t shape0 = size > 0 ? data[0] : 0;
    const uint8_t shape1 = size > 1 ? data[1] : 0;
    // Limited by the input's size, so an input of zero or one byte gives an empty sequence of
    // operations and missing shape bytes count as zero.
    const uint8_t* ops = data + std::min<size_t>(size, 2);
    const size_t opBytes = size - std::min<size_t>(size, 2);
    for (bool custom : {false, true}) {
        PoolHarness pool(custom, shape0, shape1, figures);
        // Each kind of pool gets a new source over the same bytes, so both run from the first
        // opcode.
        BufferSource source(ops, opBytes);
        uint8_t op;
        bool ok = pool.error().empty();
        while (ok && source.next(&op)) ok = pool.step(op, source);
        if (ok) ok = pool.finish();
        if (!ok) {
            *error = pool.describe() + ": " + pool.error();
            return false;
        }
    }
    return true;
}

}  // namespace poolcheck
