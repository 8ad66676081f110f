// The pool against glibc malloc/free on one random churn: the whole churn
// untimed inside (its time, and the mean per operation), and each operation
// timed alone (median and 99th percentile), on warm memory (the pool's taken
// once, glibc's heap grown by an untimed churn first) and on cold (the pool's
// fresh from the system each time, glibc's heap trimmed back to it); and the
// pool's free-run search
// alone against the literal block-by-block search on a fragmented bitmap:
// the word-at-a-time bitmap search, and the first-fit index the pool now
// searches through.
#include <malloc.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_common.h"
#include "zekt/zekt_memory.h"
#include "zekt_memory_bitmap.h"
#include "zekt_memory_index.h"

namespace zektbench {

namespace {

const int kLiveSlots = 4000;
const int kMinSize = 16;
const int kMaxSize = 4096;
const int kPoolBytes = 16 << 20;
const int kBlockBytes = 256;
const int kSearchBlocks = 262144;

// --- the churn -------------------------------------------------------------

// One sequence for both allocators: fill every slot, then rounds that each
// free a random live slot and fill it again with a new size.
struct Churn {
    std::vector<int> fillSizes;
    std::vector<int> slot;
    std::vector<int> size;
};

const Churn& churn() {
    static const Churn c = [] {
        Churn r;
        uint32_t state = 0xC0FFEEu;
        const int span = kMaxSize - kMinSize + 1;
        for (int i = 0; i < kLiveSlots; ++i)
            r.fillSizes.push_back(kMinSize + static_cast<int>(nextRandom(&state) % span));
        const int rounds = settings().tiny ? 2000 : 100000;
        for (int i = 0; i < rounds; ++i) {
            r.slot.push_back(static_cast<int>(nextRandom(&state) % kLiveSlots));
            r.size.push_back(kMinSize + static_cast<int>(nextRandom(&state) % span));
        }
        return r;
    }();
    return c;
}

// Warm rows reuse memory across iterations, cold rows take it fresh.
enum class Memory { Warm, Cold };

// The warm rows' 16 MiB for the pool, taken once for the whole run.
void* warmPoolMemory() {
    static void* memory = [] {
        void* m = nullptr;
        return posix_memalign(&m, 4096, kPoolBytes) == 0 ? m : nullptr;
    }();
    return memory;
}

// The pool as a host lays it: 16 MiB of the host's memory, 256-byte blocks;
// laid afresh for every churn, over the run's one block of memory (warm) or
// over a block just taken from the system (cold).
class PoolAllocator {
public:
    explicit PoolAllocator(Memory memory) : mOwned(memory == Memory::Cold) {
        if (mOwned) {
            if (posix_memalign(&mMemory, 4096, kPoolBytes) != 0) mMemory = nullptr;
        } else {
            mMemory = warmPoolMemory();
        }
        mOk = mMemory && mPool.init(mMemory, kPoolBytes, kBlockBytes) == RESULT_OK;
        // init leaves the default callbacks, which pass every request to the
        // heap; with them cleared the pool serves requests from its bitmap.
        mPool.mAllocCallback = nullptr;
        mPool.mReallocCallback = nullptr;
        mPool.mFreeCallback = nullptr;
    }
    ~PoolAllocator() {
        mPool.close();
        if (mOwned) free(mMemory);
    }
    PoolAllocator(const PoolAllocator&) = delete;
    PoolAllocator& operator=(const PoolAllocator&) = delete;
    bool ok() const { return mOk; }
    void* alloc(int size) { return mPool.alloc(size, __FILE__, __LINE__, 0); }
    void release(void* p) { mPool.free(p, __FILE__, __LINE__, 0); }
    /// True once the bitmap holds the live allocations (not a callback).
    bool servedFromBitmap() const { return mPool.mBlocksInUse > 0; }
    std::string describe() const {
        return "16 MiB pool of 256-byte blocks (" + std::to_string(mPool.mNumBlocks) + " blocks)";
    }

private:
    bool mOwned;
    void* mMemory = nullptr;
    ZEKT::MemPool mPool;
    bool mOk = false;
};

// glibc's heap: kept as the last churn left it (warm), or trimmed back to
// the system before each churn (cold), so that the churn grows it again.
class MallocAllocator {
public:
    explicit MallocAllocator(Memory memory) {
        if (memory == Memory::Cold) malloc_trim(0);
    }
    bool ok() const { return true; }
    bool servedFromBitmap() const { return true; }
    void* alloc(int size) { return malloc(static_cast<size_t>(size)); }
    void release(void* p) { free(p); }
    std::string describe() const { return "glibc malloc/free"; }
};

struct Timings {
    std::vector<uint32_t> alloc, release;
    int failed = 0;
};

double percentile(std::vector<uint32_t> v, double q) {
    if (v.empty()) return 0.0;
    const size_t k = std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return static_cast<double>(v[k]);
}

// Ticks of one operation, less the timer's own cost.
inline uint32_t since(uint64_t start, uint64_t end) {
    const uint64_t d = end - start;
    const uint64_t o = timerOverheadTicks();
    return static_cast<uint32_t>(d > o ? d - o : 0);
}

// The churn as a program runs it, with no timer inside: fill, the rounds,
// then every slot given back. Returns false when the pool did not serve the
// requests from its bitmap; *roundTicks gets the ticks of the rounds alone
// and *roundOps their operations.
template <class Allocator>
bool runWholeChurn(Allocator& a, const Churn& c, uint64_t* roundTicks, uint64_t* roundOps, int* failed) {
    std::vector<void*> live(kLiveSlots, nullptr);
    for (size_t i = 0; i < kLiveSlots; ++i) live[i] = a.alloc(c.fillSizes[i]);
    if (!a.servedFromBitmap()) return false;
    uint64_t ops = 0;
    const uint64_t t0 = ticks();
    for (size_t i = 0; i < c.slot.size(); ++i) {
        void*& p = live[static_cast<size_t>(c.slot[i])];
        if (p) {
            a.release(p);
            ++ops;
        }
        p = a.alloc(c.size[i]);
        ++ops;
        benchmark::DoNotOptimize(p);
        if (!p) ++*failed;
    }
    const uint64_t t1 = ticks();
    for (void* p : live)
        if (p) a.release(p);
    *roundTicks += t1 - t0;
    *roundOps += ops;
    return true;
}

// The same rounds with each operation timed alone.
template <class Allocator>
bool runTimedChurn(Allocator& a, const Churn& c, Timings* t) {
    std::vector<void*> live(kLiveSlots, nullptr);
    for (size_t i = 0; i < kLiveSlots; ++i) live[i] = a.alloc(c.fillSizes[i]);
    if (!a.servedFromBitmap()) return false;
    for (size_t i = 0; i < c.slot.size(); ++i) {
        void*& p = live[static_cast<size_t>(c.slot[i])];
        if (p) {
            const uint64_t t0 = ticks();
            a.release(p);
            const uint64_t t1 = ticks();
            t->release.push_back(since(t0, t1));
        }
        const uint64_t t0 = ticks();
        p = a.alloc(c.size[i]);
        const uint64_t t1 = ticks();
        t->alloc.push_back(since(t0, t1));
        benchmark::DoNotOptimize(p);
    }
    for (void* p : live)
        if (p) a.release(p);
    return true;
}

// Each iteration: the whole churn untimed inside (the benchmark's time, and
// the mean per operation of its rounds), then, with the benchmark's clock
// stopped, the same churn on a fresh allocator with every operation timed
// alone (the percentiles). On warm memory one churn runs first, untimed.
template <class Allocator>
void benchChurn(benchmark::State& state, Memory memory) {
    const Churn& c = churn();
    Timings t;
    t.alloc.reserve(c.slot.size() * 4);
    t.release.reserve(c.slot.size() * 4);
    uint64_t roundTicks = 0, roundOps = 0;
    std::string label;
    if (memory == Memory::Warm) {
        Allocator a(memory);
        uint64_t ticksUnused = 0, opsUnused = 0;
        int failedUnused = 0;
        if (a.ok()) runWholeChurn(a, c, &ticksUnused, &opsUnused, &failedUnused);
    }
    for (auto _ : state) {
        state.PauseTiming();
        bool served;
        {
            Allocator a(memory);
            if (!a.ok()) {
                state.SkipWithError("cannot lay the pool");
                return;
            }
            label = a.describe();
            state.ResumeTiming();
            served = runWholeChurn(a, c, &roundTicks, &roundOps, &t.failed);
            state.PauseTiming();
        }
        if (served) {
            Allocator b(memory);
            served = b.ok() && runTimedChurn(b, c, &t);
        }
        state.ResumeTiming();
        if (!served) {
            state.SkipWithError("the pool did not serve the requests from its bitmap");
            return;
        }
    }
    const double ns = nsPerTick();
    std::vector<uint32_t> both(t.alloc);
    both.insert(both.end(), t.release.begin(), t.release.end());
    state.counters["op_mean_ns"] =
        roundOps == 0 ? 0.0 : static_cast<double>(roundTicks) * ns / static_cast<double>(roundOps);
    state.counters["alloc_median_ns"] = percentile(t.alloc, 0.5) * ns;
    state.counters["alloc_p99_ns"] = percentile(t.alloc, 0.99) * ns;
    state.counters["free_median_ns"] = percentile(t.release, 0.5) * ns;
    state.counters["free_p99_ns"] = percentile(t.release, 0.99) * ns;
    state.counters["op_median_ns"] = percentile(both, 0.5) * ns;
    state.counters["op_p99_ns"] = percentile(both, 0.99) * ns;
    state.counters["timer_step_ns"] = static_cast<double>(timerStepTicks()) * ns;
    state.counters["failed_allocs"] = t.failed;
    state.counters["live_slots"] = kLiveSlots;
    state.counters["timed_ops"] = static_cast<double>(both.size()) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<int64_t>(roundOps));
    state.SetLabel(label);
}

// --- the free-run search ---------------------------------------------------

bool blockUsed(const unsigned char* bits, int block) { return (bits[block >> 3] >> (block & 7)) & 1; }

uint32_t wordAt(const unsigned char* bits, int byte) {
    return static_cast<uint32_t>(bits[byte]) | static_cast<uint32_t>(bits[byte + 1]) << 8 |
           static_cast<uint32_t>(bits[byte + 2]) << 16 | static_cast<uint32_t>(bits[byte + 3]) << 24;
}

// The search exactly as the pool's rule states it: block by block from
// `from`, skipping 32 blocks where a whole aligned bitmap word is in use.
// The bitmap's length is a multiple of 4 bytes, so every word lies inside it.
int literalSearch(const unsigned char* bits, int numBlocks, int from, int n) {
    if (n < 0) return -1;
    int p = from;
    int run = 0;
    while (run < n) {
        if (p >= numBlocks) return -1;
        if (blockUsed(bits, p))
            run = 0;
        else
            ++run;
        if (p % 32 == 0 && wordAt(bits, p / 8) == 0xFFFFFFFFu)
            p += 32;
        else
            p += 1;
    }
    return p - n;
}

struct SearchCase {
    std::vector<unsigned char> bits;
    std::vector<int> from, n;
};

// A bitmap after long churn: used runs of 1 to 40 blocks between holes of
// mostly 1 to 8 free blocks, now and then a longer one; requests of 1 to 64
// blocks from random starting blocks.
const SearchCase& searchCase() {
    static const SearchCase c = [] {
        SearchCase r;
        r.bits.assign(kSearchBlocks / 8, 0);
        uint32_t state = 0x5EED5EEDu;
        int p = 0;
        while (p < kSearchBlocks) {
            const int used = 1 + static_cast<int>(nextRandom(&state) % 40);
            for (int i = 0; i < used && p < kSearchBlocks; ++i, ++p)
                r.bits[static_cast<size_t>(p >> 3)] |= static_cast<unsigned char>(1u << (p & 7));
            const uint32_t roll = nextRandom(&state);
            const int hole =
                roll % 16 == 0 ? 1 + static_cast<int>(roll / 16 % 96) : 1 + static_cast<int>(roll / 16 % 8);
            p += hole;
        }
        const int queries = settings().tiny ? 64 : 1024;
        for (int i = 0; i < queries; ++i) {
            r.from.push_back(static_cast<int>(nextRandom(&state) % kSearchBlocks));
            r.n.push_back(1 + static_cast<int>(nextRandom(&state) % 64));
        }
        return r;
    }();
    return c;
}

// The pool's first-fit index over the search bitmap, built as the pool
// builds it when it is laid (the pool object here holds only what the index
// reads: the bitmap, its block count and the blocks in use).
class SearchIndex {
public:
    explicit SearchIndex(const SearchCase& c) {
        mPool.mBitmap = const_cast<unsigned char*>(c.bits.data());
        mPool.mNumBlocks = kSearchBlocks;
        mPool.mBlocksInUse = kSearchBlocks - ZEKT::bitmap::countFree(c.bits.data(), kSearchBlocks);
        mPool.mFirstFree = 0;
        ZEKT::PoolIndex::attach(mPool);
        mIndex = ZEKT::PoolIndex::current(mPool);
    }
    ~SearchIndex() { ZEKT::PoolIndex::detach(mPool); }
    SearchIndex(const SearchIndex&) = delete;
    SearchIndex& operator=(const SearchIndex&) = delete;

    bool ok() const { return mIndex != nullptr; }
    /// The first fit as the pool's allocation finds it: the index's run,
    /// checked against the bitmap before it would be handed out.
    int find(int from, int n) const {
        const int start = mIndex->firstFit(from, n);
        if (start >= 0 && !ZEKT::bitmap::shortRunIsFree(mPool.mBitmap, mPool.mNumBlocks, start, n)) return -2;
        return start;
    }

private:
    ZEKT::MemPool mPool;
    ZEKT::PoolIndex* mIndex = nullptr;
};

enum class Search { Literal, Word, Index };

const char* searchName(Search s) {
    switch (s) {
        case Search::Literal:
            return "pool/search/literal";
        case Search::Word:
            return "pool/search/word";
        case Search::Index:
            return "pool/search/index";
    }
    return "?";
}

int search(Search s, const SearchIndex& index, const unsigned char* bits, int from, int n) {
    switch (s) {
        case Search::Literal:
            return literalSearch(bits, kSearchBlocks, from, n);
        case Search::Word:
            return ZEKT::bitmap::findRun(bits, kSearchBlocks, from, n);
        case Search::Index:
            return index.find(from, n);
    }
    return -1;
}

// Index of the first request on which the search differs from the literal
// one, or -1.
int firstMismatch(const SearchCase& c, Search s, const SearchIndex& index) {
    for (size_t i = 0; i < c.from.size(); ++i) {
        const int a = literalSearch(c.bits.data(), kSearchBlocks, c.from[i], c.n[i]);
        const int b = search(s, index, c.bits.data(), c.from[i], c.n[i]);
        if (a != b) return static_cast<int>(i);
    }
    return -1;
}

void benchSearch(benchmark::State& state, Search which) {
    const SearchCase& c = searchCase();
    const SearchIndex index(c);
    if (!index.ok()) {
        state.SkipWithError("the pool's index cannot be built");
        return;
    }
    const int mismatch = firstMismatch(c, which, index);
    if (mismatch >= 0) {
        const std::string why = "searches differ on request " + std::to_string(mismatch) + " (from " +
                                std::to_string(c.from[static_cast<size_t>(mismatch)]) + ", " +
                                std::to_string(c.n[static_cast<size_t>(mismatch)]) + " blocks)";
        state.SkipWithError(why.c_str());
        return;
    }
    const unsigned char* bits = c.bits.data();
    for (auto _ : state) {
        int sum = 0;
        for (size_t i = 0; i < c.from.size(); ++i) sum += search(which, index, bits, c.from[i], c.n[i]);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(c.from.size()));
    state.counters["identical"] = 1;
    state.counters["queries"] = static_cast<double>(c.from.size());
    state.counters["blocks"] = kSearchBlocks;
}

}  // namespace

void registerPoolBenchmarks() {
    const int iterations = settings().tiny ? 1 : 3;
    const struct {
        const char* name;
        void (*run)(benchmark::State&, Memory);
        Memory memory;
    } churns[] = {
        {"pool/churn/pool", benchChurn<PoolAllocator>, Memory::Warm},
        {"pool/churn/malloc", benchChurn<MallocAllocator>, Memory::Warm},
        {"pool/churn_cold/pool", benchChurn<PoolAllocator>, Memory::Cold},
        {"pool/churn_cold/malloc", benchChurn<MallocAllocator>, Memory::Cold},
    };
    for (const auto& r : churns) {
        const auto run = r.run;
        const Memory memory = r.memory;
        benchmark::RegisterBenchmark(r.name, [run, memory](benchmark::State& s) { run(s, memory); })
            ->Iterations(iterations)
            ->Unit(benchmark::kMillisecond);
    }
    for (Search which : {Search::Literal, Search::Word, Search::Index}) {
        benchmark::internal::Benchmark* b =
            benchmark::RegisterBenchmark(searchName(which), [which](benchmark::State& s) { benchSearch(s, which); });
        b->Unit(benchmark::kMicrosecond);
        if (settings().tiny) b->MinTime(0.002);
    }
}

}  // namespace zektbench
