// Several threads at once on one pool: allocating, writing their patterns,
// reallocating and freeing. Nothing is corrupted, and at the end the
// statistics and the bitmap are back to empty.
#include <atomic>
#include <random>
#include <thread>

#include "support/pool.h"

using namespace pooltest;
using ZEKT::MemPool;

namespace {

const char kFile[] = "threads";

// One slot of a thread. A null p means the slot is empty, and byte i of the data holds tag + i,
// wrapped to 8 bits.
struct Held {
    unsigned char* p = nullptr;
    int size = 0;
    unsigned char tag = 0;
};

// One thread's work; returns the number of damaged allocations it saw.
int churn(MemPool& pool, unsigned int seed, int steps, bool custom) {
    // Generator and slots belong to the thread, so the pool is all that the threads share. Damage
    // is counted and returned, and the main thread does the expecting.
    std::mt19937 random(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    Held held[16];
    int damaged = 0;
    auto intact = [&](const Held& h, int count) {
        // In a custom pool p points to the header record, so the recorded size is compared and
        // count plays no part.
        if (custom) return static_cast<const BlockHeader*>(static_cast<void*>(h.p))->mSize == h.size;
        for (int i = 0; i < count; ++i)
            if (h.p[i] != static_cast<unsigned char>(h.tag + i)) return false;
        return true;
    };
    auto write = [&](Held& h) {
        h.tag = static_cast<unsigned char>(pick(0, 255));
        if (!custom)
            for (int i = 0; i < h.size; ++i) h.p[i] = static_cast<unsigned char>(h.tag + i);
    };
    for (int step = 0; step < steps; ++step) {
        Held& h = held[pick(0, 15)];
        if (h.p == nullptr) {
            h.size = pick(0, 1500);
            h.p = static_cast<unsigned char*>(pool.alloc(h.size, kFile, step, 0));
            if (h.p != nullptr) write(h);
        } else if (pick(0, 1) == 0) {
            damaged += !intact(h, h.size);
            const int size = pick(0, 3000);
            unsigned char* q = static_cast<unsigned char*>(pool.realloc(h.p, size, kFile, step, 0));
            // If the realloc fails, the slot keeps its old pointer, size and tag, and the next
            // visit checks that the data is still there.
            if (q != nullptr) {
                // Checks the kept front part against the old tag. It has to come before write,
                // which draws a new one.
                damaged += !custom && !intact(Held{q, std::min(size, h.size), h.tag}, std::min(size, h.size));
                h.p = q;
                h.size = size;
                write(h);
            }
        } else {
            damaged += !intact(h, h.size);
            pool.free(h.p, kFile, step, 0);
            h.p = nullptr;
        }
    }
    // Gives back what is still held, so that the pool can be expected to be empty after the join.
    for (Held& h : held)
        if (h.p != nullptr) {
            damaged += !intact(h, h.size);
            pool.free(h.p, kFile, 0, 0);
        }
    return damaged;
}

void runThreads(MemPool& pool, bool custom) {
    const int kThreads = 4;
    std::atomic<int> damaged(0);
    std::vector<std::thread> threads;
    // t is captured by value because the loop goes on changing it while the threads start.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] { damaged += churn(pool, 1000u + static_cast<unsigned>(t), 4000, custom); });
    // The statistics below are read directly from the pool, so all threads must have ended first.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(0, damaged.load());
    EXPECT_EQ("", checkInvariants(pool, {}));
    EXPECT_EQ(0, pool.mBytesInUse);
    EXPECT_EQ(0, pool.mBlocksInUse);
    EXPECT_GT(pool.mBlocksInUseMax, 0);
    EXPECT_EQ(pool.mNumBlocks * pool.mBlockSize, pool.getAvailable());
}

TEST(PoolThreads, OverAMemoryBlock) {
    // Four threads with 16 slots hold at most 64 allocations. The largest, 3000 bytes and a
    // header, takes 48 blocks of 64 bytes, so 196608 bytes are held at most between calls.
    Memory memory(1 << 20);
    MemPool pool;
    ASSERT_EQ(RESULT_OK, layBitmapPool(pool, memory.data(), 1 << 20, 64));
    runThreads(pool, false);
    pool.close();
}

// A custom pool takes its own lock, then the global pool's for each header
// record: two locks, always in that order.
TEST(PoolThreads, CustomWithRecordsFromTheGlobalPool) {
    GlobalPool global;
    // Read before initCustom and compared after close, so anything the pool itself took from the
    // global pool must be back too.
    const int globalBytes = global.pool().mBytesInUse;
    MemPool pool;
    ASSERT_EQ(RESULT_OK, pool.initCustom(reinterpret_cast<void*>(0x20000000), 4 << 20, 256));
    runThreads(pool, true);
    pool.close();
    EXPECT_EQ(globalBytes, global.pool().mBytesInUse);
}

}  // namespace
