// The pool's first-fit index and the table that finds it by pool address.
#include "zekt_memory_index.h"

#include <atomic>

#include "zekt_memory_bitmap.h"
#include "zekt/zekt_os.h"

namespace ZEKT {

namespace {

// Largest index built: for 2^20 words (2^25 blocks, a 4 MiB bitmap), 18 MiB.
// Larger pools search their bitmap.
const int kMaxLevels = 20;

// Bytes of x that are >= n (all bytes and n below 128), as bit 7 of each byte.
inline uint32_t bytesAtLeast(uint32_t x, int n) {
    return ((x | 0x80808080u) - static_cast<uint32_t>(n) * 0x01010101u) & 0x80808080u;
}

inline uint8_t largestByte(uint32_t x) {
    const uint32_t a = x & 0xFFu, b = (x >> 8) & 0xFFu, c = (x >> 16) & 0xFFu, d = x >> 24;
    const uint32_t ab = a > b ? a : b, cd = c > d ? c : d;
    return static_cast<uint8_t>(ab > cd ? ab : cd);
}

inline uint32_t loadWord(const uint8_t* p) { return *reinterpret_cast<const bitmap::UnalignedWord*>(p); }

// Requests up to this many blocks use the score tree.
const int kSmall = 32;

MemPool* const kGone = reinterpret_cast<MemPool*>(1);
MemPool* const kTaken = reinterpret_cast<MemPool*>(2);

bool enter(MemPool* pool, PoolIndex* index) {
    PoolIndex::Slot* slots = PoolIndex::sSlots;
    for (int i = 0, at = PoolIndex::home(pool); i < PoolIndex::kSlots; ++i, at = (at + 1) & (PoolIndex::kSlots - 1)) {
        MemPool* seen = slots[at].owner.load(std::memory_order_relaxed);
        while (seen == nullptr || seen == kGone) {
            if (slots[at].owner.compare_exchange_weak(seen, kTaken, std::memory_order_acq_rel)) {
                slots[at].index = index;
                slots[at].owner.store(pool, std::memory_order_release);
                return true;
            }
        }
    }
    return false;
}

}  // namespace

PoolIndex::Slot PoolIndex::sSlots[PoolIndex::kSlots];

void PoolIndex::attach(MemPool& pool) {
    detach(pool);
    if (pool.mBitmap == nullptr || pool.mNumBlocks <= 0) return;
    const int words = static_cast<int>((static_cast<uint32_t>(pool.mNumBlocks) + 31u) / 32u);
    int levels = 0;
    while ((1 << levels) < words) ++levels;
    if (levels > kMaxLevels) return;
    const uint32_t leaves = 1u << levels;
    // Score levels: each a multiple of 4 nodes (the spare ones score 0), up to one.
    uint32_t scoreStart[12], scoreSize[12], scoreBytes = 0;
    int scoreLevels = 0;
    for (uint32_t size = leaves;; size = (size + 3) / 4) {
        const uint32_t padded = size == 1 ? 4 : (size + 3) & ~3u;
        scoreStart[scoreLevels] = scoreBytes;
        scoreSize[scoreLevels] = size;
        scoreBytes += padded;
        if (size == 1) break;
        ++scoreLevels;
    }
    const uint32_t bytes = sizeof(PoolIndex) + leaves * (sizeof(Node) + sizeof(Word) + 1) + scoreBytes;
    void* memory = ZEKT_OS_Memory_Alloc(static_cast<int>(bytes));
    if (memory == nullptr) return;
    PoolIndex* index = static_cast<PoolIndex*>(memory);
    index->mLeaves = leaves;
    index->mLevels = levels;
    index->mNodes = reinterpret_cast<Node*>(index + 1);
    index->mWord = reinterpret_cast<Word*>(index->mNodes + leaves);
    index->mScore = reinterpret_cast<uint8_t*>(index->mWord + leaves);
    index->mStale = index->mScore + scoreBytes;
    index->mScoreLevels = scoreLevels;
    for (int i = 0; i <= scoreLevels; ++i) {
        index->mScoreStart[i] = scoreStart[i];
        index->mScoreSize[i] = scoreSize[i];
    }
    index->rebuild(pool);
    if (!enter(&pool, index)) ZEKT_OS_Memory_Free(memory);
}

void PoolIndex::detach(MemPool& pool) {
    Slot* slot = slotOf(&pool);
    if (slot == nullptr) return;
    PoolIndex* index = slot->index;
    slot->owner.store(kGone, std::memory_order_release);
    ZEKT_OS_Memory_Free(index);
}

PoolIndex* PoolIndex::resync(const MemPool& pool) {
    // Changed behind the index's back (laid again, or allocated from by other code).
    if (pool.mBitmap == nullptr || pool.mNumBlocks <= 0 ||
        (static_cast<uint32_t>(pool.mNumBlocks) + 31u) / 32u > mLeaves)
        return nullptr;
    rebuild(pool);
    return this;
}

inline uint32_t PoolIndex::freeBits(int word) const {
    return word < mWords ? bitmap::freeBits(mBits, mNumBlocks, word) : 0;
}

inline void PoolIndex::setWord(int word) {
    uint32_t f = freeBits(word);
    Word& w = mWord[word];
    if (f == 0) {
        w.pre = w.suf = w.longest = 0;
        return;
    }
    if (f == 0xFFFFFFFFu) {
        w.pre = w.suf = w.longest = 32;
        return;
    }
    w.pre = static_cast<uint8_t>(bitmap::trailingOnes(f));
    w.suf = static_cast<uint8_t>(bitmap::leadingOnes(f));
    w.longest = static_cast<uint8_t>(bitmap::longestOnes(f));
}

inline uint8_t PoolIndex::scoreOf(int word) const {
    const Word& w = mWord[word];
    const int next = static_cast<uint32_t>(word) + 1 < mLeaves ? mWord[word + 1].pre : 0;
    int score = w.suf + next;
    if (w.longest > score) score = w.longest;
    return static_cast<uint8_t>(score < kSmall ? score : kSmall);
}

// Sets the score of `word` and carries the change up while a node's largest changes.
inline void PoolIndex::setScore(int word) {
    uint32_t at = static_cast<uint32_t>(word);
    uint8_t* level = scoreLevel(0);
    // The four siblings are read and written as one word, never a byte then the word.
    bitmap::UnalignedWord* group = reinterpret_cast<bitmap::UnalignedWord*>(level + (at & ~3u));
    uint32_t children = *group;
    const int shift = 8 * static_cast<int>(at & 3u);
    const uint8_t now = scoreOf(word);
    if (static_cast<uint8_t>(children >> shift) == now) return;
    children = (children & ~(0xFFu << shift)) | (static_cast<uint32_t>(now) << shift);
    *group = children;
    for (int k = 1; k <= mScoreLevels; ++k) {
        at >>= 2;
        level = scoreLevel(k);
        group = reinterpret_cast<bitmap::UnalignedWord*>(level + (at & ~3u));
        const uint32_t siblings = *group;
        const int at8 = 8 * static_cast<int>(at & 3u);
        const uint8_t largest = largestByte(children);
        if (static_cast<uint8_t>(siblings >> at8) == largest) return;
        children = (siblings & ~(0xFFu << at8)) | (static_cast<uint32_t>(largest) << at8);
        *group = children;
    }
}

inline void PoolIndex::markStale(int word) {
    for (uint32_t node = (mLeaves + static_cast<uint32_t>(word)) >> 1; node >= 1 && !mStale[node]; node >>= 1)
        mStale[node] = 1;
    mAnyStale = true;
}

inline PoolIndex::Node PoolIndex::summary(uint32_t node) const {
    if (node >= mLeaves) {
        const Word& w = mWord[node - mLeaves];
        return Node{w.pre, w.suf, w.longest};
    }
    return mNodes[node];
}

// Brings the run tree's span `node` (of `length` blocks) up to date.
void PoolIndex::clean(uint32_t node, int32_t length) {
    if (node >= mLeaves || !mStale[node]) return;
    const int32_t half = length / 2;
    clean(2 * node, half);
    clean(2 * node + 1, half);
    const Node l = summary(2 * node), r = summary(2 * node + 1);
    Node& n = mNodes[node];
    n.pre = l.pre == half ? half + r.pre : l.pre;
    n.suf = r.suf == half ? half + l.suf : r.suf;
    n.max = l.suf + r.pre;
    if (l.max > n.max) n.max = l.max;
    if (r.max > n.max) n.max = r.max;
    mStale[node] = 0;
}

int32_t PoolIndex::startOf(uint32_t node) const {
    const int depth = 31 - __builtin_clz(node);
    return static_cast<int32_t>(((node << (mLevels - depth)) - mLeaves) * 32u);
}

void PoolIndex::rebuild(const MemPool& pool) {
    mBits = pool.mBitmap;
    mNumBlocks = pool.mNumBlocks;
    mBlocksInUse = pool.mBlocksInUse;
    mFirstFree = pool.mFirstFree;
    mWords = static_cast<int>((static_cast<uint32_t>(mNumBlocks) + 31u) / 32u);
    for (uint32_t word = 0; word < mLeaves; ++word) setWord(static_cast<int>(word));
    for (int k = 0; k <= mScoreLevels; ++k) {
        uint8_t* level = scoreLevel(k);
        const uint32_t padded = mScoreSize[k] == 1 ? 4 : (mScoreSize[k] + 3) & ~3u;
        for (uint32_t i = 0; i < padded; ++i) {
            if (i >= mScoreSize[k])
                level[i] = 0;
            else if (k == 0)
                level[i] = scoreOf(static_cast<int>(i));
            else
                level[i] = largestByte(loadWord(scoreLevel(k - 1) + 4 * i));
        }
    }
    for (uint32_t node = 1; node < mLeaves; ++node) mStale[node] = 1;
    mAnyStale = true;
    clean(1, static_cast<int32_t>(32u * mLeaves));
    mAnyStale = false;
}

void PoolIndex::changed(int first, int last) {
    const int a = static_cast<int>(static_cast<uint32_t>(first) / 32u);
    const int b = static_cast<int>(static_cast<uint32_t>(last) / 32u);
    const uint8_t firstPre = mWord[a].pre;
    for (int word = a; word <= b; ++word) setWord(word);
    // A word's score depends on it and on the next word's first run.
    if (a > 0 && mWord[a].pre != firstPre) setScore(a - 1);
    for (int word = a; word <= b; ++word) setScore(word);
    for (int word = a; word <= b; ++word) markStale(word);
}

// The first word from `word` on whose score reaches n, or -1.
int PoolIndex::firstWordScoring(int word, int n) const {
    uint32_t at = static_cast<uint32_t>(word);
    int k = 0;
    // Climb: this node's later siblings, then the parent's, and so on.
    for (;; ++k) {
        if (k > mScoreLevels || at >= mScoreSize[k]) return -1;
        const uint32_t found = bytesAtLeast(loadWord(scoreLevel(k) + (at & ~3u)), n) & (0xFFFFFFFFu << (8 * (at & 3u)));
        if (found != 0) {
            at = (at & ~3u) + (__builtin_ctz(found) >> 3);
            break;
        }
        at = (at >> 2) + 1;
    }
    // Descend to the first child that reaches n.
    for (; k > 0; --k) {
        at = 4 * at + (__builtin_ctz(bytesAtLeast(loadWord(scoreLevel(k - 1) + 4 * at), n)) >> 3);
    }
    return static_cast<int>(at);
}

int PoolIndex::smallFit(int from, int n) const {
    const int word = from / 32;
    const uint32_t f = freeBits(word) & ~bitmap::maskBelow(from % 32);
    const uint32_t starts = bitmap::runStarts(f, n);
    if (starts != 0) return word * 32 + __builtin_ctz(starts);
    const int suf = bitmap::leadingOnes(f);
    if (suf > 0 && word + 1 < mWords && suf + mWord[word + 1].pre >= n) return (word + 1) * 32 - suf;
    const int at = firstWordScoring(word + 1, n);
    if (at < 0 || at >= mWords) return -1;
    const uint32_t g = bitmap::runStarts(freeBits(at), n);
    if (g != 0) return at * 32 + __builtin_ctz(g);
    return (at + 1) * 32 - mWord[at].suf;
}

// Inside `node` (of `length` blocks), which holds the first fit given `run`
// free blocks right before it.
int PoolIndex::descend(uint32_t node, int32_t length, int32_t run, int n) const {
    while (node < mLeaves) {
        length /= 2;
        const uint32_t left = 2 * node;
        const Node l = summary(left);
        if (run + l.pre >= n) return startOf(left) - run;
        if (l.max >= n) {
            node = left;
            continue;
        }
        run = l.pre == length ? run + length : l.suf;
        const Node r = summary(left + 1);
        if (run + r.pre >= n) return startOf(left + 1) - run;
        node = left + 1;
    }
    const int word = static_cast<int>(node - mLeaves);
    const uint32_t f = freeBits(word);
    if (run + bitmap::trailingOnes(f) >= n) return word * 32 - run;
    return word * 32 + __builtin_ctz(bitmap::runStarts(f, n));
}

int PoolIndex::largeFit(int from, int n) {
    if (mAnyStale) {
        clean(1, static_cast<int32_t>(32u * mLeaves));
        mAnyStale = false;
    }
    const int word = from / 32;
    const uint32_t f = freeBits(word) & ~bitmap::maskBelow(from % 32);
    int32_t run = f == 0xFFFFFFFFu ? 32 : bitmap::leadingOnes(f);
    uint32_t node = mLeaves + static_cast<uint32_t>(word);
    int32_t length = 32;
    for (;;) {  // the spans right of the word, in order
        while (node & 1u) {
            node >>= 1;
            length *= 2;
        }
        if (node == 0) return -1;
        ++node;
        const Node s = summary(node);
        if (run + s.pre >= n) return startOf(node) - run;
        if (s.max >= n) return descend(node, length, run, n);
        run = s.pre == length ? run + length : s.suf;
    }
}

int PoolIndex::firstFit(int from, int n) {
    if (from < 0) from = 0;
    if (n <= 0 || from >= mNumBlocks || n > mNumBlocks - from) return -1;
    return n <= kSmall ? smallFit(from, n) : largeFit(from, n);
}

}  // namespace ZEKT
