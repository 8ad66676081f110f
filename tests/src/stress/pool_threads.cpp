// Threads at once on one pool: each allocates, writes a pattern of its own,
// reallocates and frees, and checks every byte it holds before it lets go.
// A shared table of claimed blocks catches two threads handed the same
// block; now and then a thread holds the pool's critical section and checks
// that the bitmap, the statistics and the registered counter agree. At the
// end the pool must be empty again. Over a memory block, then custom.
//   pool_threads [--threads N] [--ops N] [--seed S]    (--ops: per thread and mode)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "zekt/zekt_dsp.h"
#include "zekt/zekt_memory.h"
#include "zekt/zekt_os.h"

namespace {

// Runs several worker threads against one shared pool, first over a memory block and then over a
// custom range, and fails on the first disagreement between the pool's books and what the threads
// know they hold. main reads the options and calls runMode once per mode. runMode lays a global
// pool and the pool under test, starts the workers on Stress::run, joins them and then asks
// checkEmpty for a final verdict. Workers share the pool, the claim table and the atomic Totals,
// while their slots and random numbers are their own. A claim is taken after a block is handed out
// and given up before it goes back.
const char kFile[] = "pool_threads";
const int kSlots = 32;

// SplitMix64: the state advances by a fixed step and is then mixed, so equal seeds give equal
// sequences. It has no lock, hence one instance per thread.
class Random {
public:
    explicit Random(uint64_t seed) : mState(seed) {}
    uint32_t next() {
        uint64_t z = (mState += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return static_cast<uint32_t>((z ^ (z >> 31)) >> 32);
    }
    // Gives 0 to n - 1. n must be positive, since 0 would divide by zero.
    int below(int n) { return static_cast<int>(next() % static_cast<uint32_t>(n)); }

private:
    uint64_t mState;
};

// Written by all workers at once, so each figure is atomic.
struct Totals {
    std::atomic<unsigned long long> ops{0}, allocs{0}, reallocs{0}, frees{0}, refused{0}, bytesChecked{0},
        lockedChecks{0};
    std::atomic<unsigned long> failures{0};
    std::atomic<bool> reported{false};
};

void report(Totals& totals, const std::string& what) {
    totals.failures++;
    // exchange returns the earlier value, so one caller alone finds false and prints; later faults
    // just raise the count.
    if (!totals.reported.exchange(true)) fprintf(stderr, "pool_threads: %s\n", what.c_str());
}

class Stress {
public:
    // The pool must already be laid, because the claim table takes its length from mNumBlocks.
    Stress(ZEKT::MemPool& pool, bool custom, unsigned int* counter, Totals& totals)
        : mPool(pool),
          mCustom(custom),
          mCounter(counter),
          mTotals(totals),
          mClaims(static_cast<size_t>(pool.mNumBlocks)) {
        for (auto& c : mClaims) c.store(0);
    }

    void run(int thread, uint64_t seed, long ops) {
        // Gives each thread its own sequence: with seed 1, thread 0 starts from 1000003 and thread
        // 1 from 1000004.
        Random random(seed * 1000003u + static_cast<uint64_t>(thread));
        struct Held {
            void* p = nullptr;
            int size = 0;
            uint8_t tag = 0;
        } held[kSlots];
        for (long op = 0; op < ops; ++op) {
            // An empty slot is always filled; a filled one is reallocated or freed with equal
            // chance.
            Held& h = held[random.below(kSlots)];
            if (h.p == nullptr) {
                h.size = randomSize(random);
                h.p = mPool.alloc(h.size, kFile, thread, 0);
                mTotals.allocs++;
                if (h.p == nullptr) {
                    // A full pool may refuse, so this counts as a result and not as a failure. The
                    // slot stays empty.
                    mTotals.refused++;
                } else {
                    claim(h.p, true);
                    // Thread 3 draws tags 96 to 127. The cast keeps 8 bits, so from thread 8 on
                    // the ranges repeat.
                    h.tag = static_cast<uint8_t>(thread * 32 + random.below(32));
                    write(h.p, h.size, h.tag);
                }
            } else if (random.below(2) == 0) {
                check(h.p, h.size, h.tag, "before realloc");
                const int size = randomSize(random);
                // The claim must go first: once realloc gives blocks back, another thread can
                // receive and claim them before this call returns.
                claim(h.p, false);
                void* q = mPool.realloc(h.p, size, kFile, thread, 0);
                mTotals.reallocs++;
                if (q == nullptr) {
                    mTotals.refused++;
                    // A refusal leaves the old allocation with this thread, so its blocks are
                    // claimed again from the unchanged header.
                    claim(h.p, true);
                    check(h.p, h.size, h.tag, "after a refused realloc");
                } else {
                    claim(q, true);
                    // Just the bytes common to both sizes survive. Going from 200 to 500 compares
                    // 200 bytes, while the header must already say 500.
                    check(q, std::min(size, h.size), h.tag, "after realloc", size);
                    h.p = q;
                    h.size = size;
                    // A new tag shifts the expected value at each index by one, so bytes left over
                    // from the old pattern cannot pass as new ones.
                    h.tag = static_cast<uint8_t>(h.tag + 1);
                    write(h.p, h.size, h.tag);
                }
            } else {
                check(h.p, h.size, h.tag, "before free");
                // Reads the header, which belongs to the pool again as soon as free runs.
                claim(h.p, false);
                mPool.free(h.p, kFile, thread, 0);
                mTotals.frees++;
                h.p = nullptr;
            }
            mTotals.ops++;
            // Also true for operation 0. With 250000 operations a thread makes 123 of these
            // checks.
            if (op % 2048 == 0) lockedCheck();
        }
        // Empties the slots still filled, so that checkEmpty can demand zero.
        for (Held& h : held) {
            if (h.p == nullptr) continue;
            check(h.p, h.size, h.tag, "at the end");
            claim(h.p, false);
            mPool.free(h.p, kFile, thread, 0);
            mTotals.frees++;
        }
    }

    // After every thread has finished: empty, and the claims agree.
    void checkEmpty() {
        // Read without the lock, which is fine only because the workers have been joined.
        if (mPool.mBytesInUse != 0 || mPool.mBlocksInUse != 0)
            report(mTotals, "at the end the pool holds " + std::to_string(mPool.mBytesInUse) + " bytes in " +
                                std::to_string(mPool.mBlocksInUse) + " blocks");
        if (mPool.getAvailable() != mPool.mNumBlocks * mPool.mBlockSize)
            report(mTotals, "at the end getAvailable is " + std::to_string(mPool.getAvailable()));
        if (*mCounter != 0) report(mTotals, "at the end the registered counter is " + std::to_string(*mCounter));
        for (auto& c : mClaims)
            if (c.load()) report(mTotals, "a block is still claimed at the end");
    }

private:
    // 70% of the sizes are 0 to 512, 25% are 0 to 4096 and 5% are 0 to 32768. Size 0 is a legal
    // request.
    static int randomSize(Random& random) {
        const int r = random.below(100);
        if (r < 70) return random.below(513);
        if (r < 95) return random.below(4097);
        return random.below(32769);
    }

    const BlockHeader* header(void* p) const {
        // A custom pool returns the header record itself; otherwise the 16-byte header lies
        // directly before the caller's bytes.
        return mCustom ? static_cast<const BlockHeader*>(p)
                       : reinterpret_cast<const BlockHeader*>(static_cast<unsigned char*>(p) - 16);
    }

    // Marks the allocation's blocks as held by someone; two holders of one block is a fault.
    void claim(void* p, bool take) {
        const BlockHeader* h = header(p);
        // Checked before the loop, since these numbers index mClaims and a damaged header would
        // lead outside it.
        if (h->mFirstBlock < 0 || h->mBlocks < 0 || h->mFirstBlock + h->mBlocks > mPool.mNumBlocks) {
            report(mTotals, "a header names blocks outside the pool");
            return;
        }
        for (int b = h->mFirstBlock; b < h->mFirstBlock + h->mBlocks; ++b) {
            // Storing and fetching the old value is one atomic step, so if two threads claim the
            // same block, the later one sees 1.
            const uint8_t was = mClaims[static_cast<size_t>(b)].exchange(take ? 1 : 0);
            if (take && was) report(mTotals, "block " + std::to_string(b) + " was handed to two holders");
            if (!take && !was) report(mTotals, "block " + std::to_string(b) + " was released unclaimed");
        }
    }

    void write(void* p, int size, uint8_t tag) {
        // A custom pool's addresses have no memory behind them here and must not be touched.
        if (mCustom) return;
        unsigned char* b = static_cast<unsigned char*>(p);
        // With tag 5 the bytes run 5, 18, 31 and so on, modulo 256.
        for (int i = 0; i < size; ++i) b[i] = static_cast<unsigned char>(tag + i * 13);
    }

    // The first `size` bytes hold the pattern; the header names `recorded` bytes (default: size).
    void check(void* p, int size, uint8_t tag, const char* when, int recorded = -1) {
        if (header(p)->mSize != (recorded < 0 ? size : recorded))
            report(mTotals, std::string("header size changed ") + when);
        if (mCustom) return;
        const unsigned char* b = static_cast<const unsigned char*>(p);
        for (int i = 0; i < size; ++i) {
            if (b[i] != static_cast<unsigned char>(tag + i * 13)) {
                report(mTotals, std::string("byte ") + std::to_string(i) + " of a " + std::to_string(size) +
                                    "-byte allocation changed " + when);
                // One report per allocation is enough; its bytes are then left out of the total.
                return;
            }
        }
        mTotals.bytesChecked += static_cast<unsigned long long>(size);
    }

    // Inside the pool's critical section everything must add up.
    void lockedCheck() {
        // The figures are copied under the lock so that they belong to one moment; comparing and
        // reporting wait until it is released.
        ZEKT_OS_CriticalSection_Enter(mPool.mCrit);
        int used = 0;
        // Block 13 is bit 5 of byte 1.
        for (int b = 0; b < mPool.mNumBlocks; ++b) used += (mPool.mBitmap[b / 8] >> (b % 8)) & 1;
        bool belowFirstFree = true;
        // mFirstFree is a lower bound: blocks below it must be marked, but the block at it need
        // not be free.
        for (int b = 0; b < mPool.mFirstFree && b < mPool.mNumBlocks; ++b)
            belowFirstFree &= ((mPool.mBitmap[b / 8] >> (b % 8)) & 1) != 0;
        const int32_t inUse = mPool.mBlocksInUse, bytes = mPool.mBytesInUse;
        const unsigned int counter = *mCounter;
        ZEKT_OS_CriticalSection_Leave(mPool.mCrit);
        mTotals.lockedChecks++;
        if (used != inUse)
            report(mTotals, std::to_string(used) + " blocks marked, mBlocksInUse " + std::to_string(inUse));
        if (!belowFirstFree) report(mTotals, "a free block lies below mFirstFree");
        if (counter != static_cast<unsigned int>(bytes))
            report(mTotals, "the counter reads " + std::to_string(counter) + ", mBytesInUse " + std::to_string(bytes));
    }

    ZEKT::MemPool& mPool;
    bool mCustom;
    unsigned int* mCounter;
    Totals& mTotals;
    // One entry per block, 1 while a thread holds it.
    std::vector<std::atomic<uint8_t>> mClaims;
};

bool runMode(bool custom, int threads, long ops, uint64_t seed) {
    // The global pool: header records and the critical section of a custom pool.
    std::vector<unsigned char> globalMemory(4 << 20);
    ZEKT::MemPool global;
    global.init(globalMemory.data(), static_cast<int>(globalMemory.size()), 16);
    // Without callbacks a pool serves from its own bitmap instead of passing requests on.
    global.mAllocCallback = nullptr;
    global.mReallocCallback = nullptr;
    global.mFreeCallback = nullptr;
    GlobalRecord record = {nullptr, &global};
    // Must be set before initCustom, which takes its bitmap and critical section from the global
    // pool.
    ZEKT::gGlobal = &record;

    std::vector<unsigned char> memory(custom ? 0 : (512 << 10) + 256);
    ZEKT::MemPool pool;
    // The custom base address is a mere number; 512 KiB in blocks of 64 bytes gives 8192 blocks.
    const ResultCode rc = custom ? pool.initCustom(reinterpret_cast<void*>(0x40000000), 512 << 10, 64)
                                 : pool.init(memory.data(), static_cast<int>(memory.size()), 64);
    if (rc != RESULT_OK) {
        fprintf(stderr, "pool_threads: laying the pool returned %d\n", rc);
        return false;
    }
    // Has to follow init, which leaves the default heap callbacks in place.
    pool.mAllocCallback = nullptr;
    pool.mReallocCallback = nullptr;
    pool.mFreeCallback = nullptr;
    // Taken after laying, so the custom pool's bitmap and critical section are already included
    // and any later surplus is header records.
    const int32_t globalBaseline = global.mBytesInUse;
    unsigned int counter = 0;
    pool.addCounter(&counter, kFile, 0);

    Totals totals;
    Stress stress(pool, custom, &counter, totals);
    std::atomic<int> ready(0);
    std::vector<std::thread> workers;
    const time_t start = time(nullptr);
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            ready++;
            // Holds each worker until all have started, so that they really compete.
            while (ready.load() < threads) {}
            stress.run(t, seed, ops);
        });
    }
    for (std::thread& w : workers) w.join();
    stress.checkEmpty();
    // The pool must forget the address before the local variable goes away.
    pool.removeCounter(&counter, kFile, 0);
    if (custom && global.mBytesInUse != globalBaseline)
        report(totals, "the global pool holds " + std::to_string(global.mBytesInUse - globalBaseline) +
                           " bytes of header records at the end");
    printf(
        "%s pool, %d threads x %ld operations (seed %llu): %llu operations (%llu alloc, %llu realloc, %llu free; "
        "%llu rightly refused), %llu allocation bytes checked, %llu checks under the pool's lock, %ld s: %s\n",
        custom ? "custom" : "memory-block", threads, ops, static_cast<unsigned long long>(seed), totals.ops.load(),
        totals.allocs.load(), totals.reallocs.load(), totals.frees.load(), totals.refused.load(),
        totals.bytesChecked.load(), totals.lockedChecks.load(), static_cast<long>(time(nullptr) - start),
        totals.failures ? "FAILED" : "no fault");
    // The order matters: a custom pool returns its memory to the global pool, which must still be
    // open and reachable through gGlobal.
    pool.close();
    global.close();
    ZEKT::gGlobal = nullptr;
    return totals.failures == 0;
}

bool parseNumber(const char* text, unsigned long long* out) {
    char* end = nullptr;
    *out = strtoull(text, &end, 10);
    // Refuses empty text, trailing characters as in "8x", and a leading minus, which strtoull
    // would turn into a huge number.
    return end != text && *end == 0 && text[0] != '-';
}

}  // namespace

int main(int argc, char** argv) {
    unsigned long long threads = 8, ops = 250000, seed = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        unsigned long long* target = a == "--threads" ? &threads
                                     : a == "--ops"   ? &ops
                                     : a == "--seed"  ? &seed
                                                      : nullptr;
        // The index moves on only once a value is known to follow. The thread range is tested
        // after each option.
        if (!target || i + 1 >= argc || !parseNumber(argv[++i], target) || threads < 1 || threads > 64) {
            fprintf(stderr, "pool_threads: usage: pool_threads [--threads 1-64] [--ops N] [--seed S]\n");
            return 2;
        }
    }
    bool ok = runMode(false, static_cast<int>(threads), static_cast<long>(ops), seed);
    // runMode stands left of && so that the custom mode runs even after the first has failed.
    ok = runMode(true, static_cast<int>(threads), static_cast<long>(ops), seed) && ok;
    return ok ? 0 : 1;
}
