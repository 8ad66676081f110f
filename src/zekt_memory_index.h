// An exact index beside a pool's block bitmap, answering the first-fit search
// with exactly the run the block-by-block search returns.
//
// Per bitmap word (32 blocks) it keeps the free runs at the word's start and
// end, its longest free run, and its score: the larger of its longest run and
// its final run plus the next word's first run, capped at 32. A request of
// n <= 32 blocks starts its first fit inside word i or in word i's final free
// run, going on into word i + 1; so the first fit lies in the first word whose
// score reaches n. The scores of each set of 32 words are held bit-sliced:
// six 32-bit planes, bit j of plane b being bit b of word j's score, so that
// the words of a set scoring n or more come out of one comparison done on
// all 32 at once, and a new score is six bit writes, without a branch.
// Above the words, levels of the same planes: each set's largest score is
// an entry of the level above, 32 sets to a set there, up to one set at the
// top. The largest scores are exact, so a search climbs from its word until
// a set holds an entry that reaches n after it, and goes straight down
// through the first such entry of each level to the word.
// Longer requests use a binary tree whose spans hold their first, final and
// longest free runs; it is brought up to date only when such a request comes.
//
// The pool object's layout is fixed and shared with the host, so the index
// lives outside it: its memory comes from the system heap when the pool is
// laid and goes back when it is closed, and it is found by the pool's address.
// It is only ever a cache of the bitmap: before each use it is checked against
// the pool (bitmap address, block count, blocks in use, first free block) and
// rebuilt from the bitmap when something else has changed the pool; a run it
// offers is checked against the bitmap before it is handed out, and when it
// finds no run the bitmap is searched as well. Code outside the library that
// marks blocks by writing the bitmap itself, and leaves those fields as they
// were, can make the index offer a free run other than the lowest until the
// pool's next operation that finds no room or a run in use.
#ifndef ZEKT_MEMORY_INDEX_H
#define ZEKT_MEMORY_INDEX_H

#include <stdint.h>

#include <atomic>

#include "zekt/zekt_memory.h"

namespace ZEKT {

class PoolIndex {
public:
    /// Builds an index for the pool's current bitmap and registers it under
    /// the pool's address; does nothing when the memory cannot be had or the
    /// table of indexes is full (the pool then searches its bitmap).
    static void attach(MemPool& pool);
    /// Unregisters and frees the pool's index, if it has one.
    static void detach(MemPool& pool);
    /// The pool's index, or null. No check against the pool.
    static inline PoolIndex* find(const MemPool& pool);
    /// The pool's index made current with its bitmap (rebuilt if the pool
    /// changed behind it), or null when there is none or it cannot serve.
    static inline PoolIndex* current(const MemPool& pool);

    /// First fit: the lowest start >= from of n >= 1 free blocks below the
    /// block count, or -1.
    int firstFit(int from, int n);
    /// Blocks first to last changed in the bitmap.
    void changed(int first, int last);
    /// Word `word`, which lies wholly below the block count, changed in the
    /// bitmap and now has the free blocks `free` (1 bits); `changed` is the
    /// bits (contiguous, not 0) that it gave back (`given`) or took.
    void wordChanged(int word, uint32_t free, uint32_t changed, bool given);
    /// The same for words `word` and `word` + 1, with `free` and `nextFree`
    /// and the bits of each that changed.
    void twoWordsChanged(int word, uint32_t free, uint32_t nextFree, uint32_t changed, uint32_t nextChanged,
                         bool given);
    /// True when the index is for this pool's bitmap as it is laid now.
    bool describes(const MemPool& pool) const { return pool.mBitmap == mBits && pool.mNumBlocks == mNumBlocks; }
    /// Records the pool's state after an operation of its own.
    void remember(const MemPool& pool) {
        mBlocksInUse = pool.mBlocksInUse;
        mFirstFree = pool.mFirstFree;
    }
    /// True when the pool's fields are as the index last saw them: nothing
    /// else has allocated, released or marked blocks since, as far as the
    /// fields show.
    bool inStep(const MemPool& pool) const {
        return describes(pool) && pool.mBlocksInUse == mBlocksInUse && pool.mFirstFree == mFirstFree;
    }
    /// Recomputes everything from the bitmap.
    void rebuild(const MemPool& pool);
    /// True when the index agrees with itself and the bitmap: every word's
    /// runs those of its bitmap word, every score that of its word's runs,
    /// the planes those scores, every set's largest score the largest in its
    /// planes and its entry in the level above, every entry past the last 0,
    /// and every span of the run tree that is up to date the sum of its
    /// halves. Otherwise
    /// false, with the first difference described in `why`. For the checker.
    bool consistent(char* why, int whySize) const;

    /// The table of indexes by pool address: open addressing with linear
    /// probing. A slot never becomes empty again once used: a closed pool
    /// leaves kGone, which a later registration may take. Lookups run inside
    /// the pools' operations on any thread; registration and removal run in
    /// init, initCustom and close, which overlap no other operation on the
    /// same pool.
    struct Slot {
        std::atomic<MemPool*> owner;
        PoolIndex* index;
    };
    enum { kSlots = 128 };
    static Slot sSlots[kSlots];
    static int home(const MemPool* pool) {
        return static_cast<int>((static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pool)) * 2654435761u) >> 25);
    }
    static inline Slot* slotOf(const MemPool* pool);

private:
    PoolIndex* resync(const MemPool& pool);

    struct Word {
        uint8_t pre, suf, longest, score;  // free runs at the start, at the end, the longest; the score
    };
    struct Node {
        int32_t pre, suf, max;  // the same for a span of words
    };
    /// The scores of a set's 32 members: how many have each score, the
    /// scores below 32 that some member has (bit s), and the largest.
    struct Tally {
        uint32_t present;
        uint8_t count[33];
        uint8_t largest;
    };
    /// Levels of planes: level 0 holds the words' scores, 32 to a set; each
    /// level above holds the largest score of every set of the level below;
    /// the top level has one set.
    enum { kMaxPlaneLevels = 5, kPlanes = 8 };

    uint32_t freeBits(int word) const;
    static void describe(Word& w, uint32_t free);
    static void describeAfter(Word& w, uint32_t free, uint32_t changed, bool given);
    void setWord(int word);
    uint8_t scoreOf(int word) const;
    void rescore(int word);
    void setScore(int word, uint8_t score);
    static uint32_t retally(Tally& t, uint32_t was, uint32_t now);
    uint32_t* planesOf(uint32_t group) const { return mPlanes[0] + group * kPlanes; }
    void buildLevels();
    void markStale(int word);
    void clean(uint32_t node, int32_t length);
    Node summary(uint32_t node) const;
    int firstWordScoring(int word, int n);
    int smallFit(int from, int n);
    int largeFit(int from, int n);
    int descend(uint32_t node, int32_t length, int32_t run, int n) const;
    int32_t startOf(uint32_t node) const;
    static Node combine(const Node& left, const Node& right, int32_t half);
    void checkTold(int word) const;

    const unsigned char* mBits;
    int32_t mNumBlocks;
    int32_t mBlocksInUse;  // the pool's mBlocksInUse and mFirstFree when last seen
    int32_t mFirstFree;
    int mWords;                          // words holding blocks 0 to mNumBlocks - 1
    uint32_t mLeaves;                    // a power of two >= mWords; word i is leaf mLeaves + i
    int mLevels;                         // log2(mLeaves)
    bool mAnyStale;                      // some span of the run tree is out of date
    Word* mWord;                         // mLeaves words; those from mWords on are all in use
    int mTop;                            // the top level of planes, 0 to kMaxPlaneLevels - 1
    uint32_t mSets[kMaxPlaneLevels];     // level k: sets of 32 entries, and one more all 0
    uint32_t* mPlanes[kMaxPlaneLevels];  // level k: per set kPlanes planes, 6 used
    Tally* mTally[kMaxPlaneLevels];      // level k below the top: per set
    Node* mNodes;                        // run tree: nodes 1 to mLeaves - 1; its leaves are mWord
    uint8_t* mStale;                     // per run-tree node: out of date; then so are its ancestors
};

/// What MemPool::set does, keeping `index` (the pool's, or null) current.
inline void markBlocks(MemPool& pool, PoolIndex* index, int start, int value, int count);

}  // namespace ZEKT

#include "zekt_memory_bitmap.h"

namespace ZEKT {

inline PoolIndex::Slot* PoolIndex::slotOf(const MemPool* pool) {
    for (int i = 0, at = home(pool); i < kSlots; ++i, at = (at + 1) & (kSlots - 1)) {
        MemPool* owner = sSlots[at].owner.load(std::memory_order_acquire);
        if (owner == pool) return &sSlots[at];
        if (owner == nullptr) return nullptr;
    }
    return nullptr;
}

inline PoolIndex* PoolIndex::find(const MemPool& pool) {
    Slot* slot = slotOf(&pool);
    return slot == nullptr ? nullptr : slot->index;
}

inline PoolIndex* PoolIndex::current(const MemPool& pool) {
    PoolIndex* index = find(pool);
    if (index == nullptr) return nullptr;
    if (index->inStep(pool)) return index;
    return index->resync(pool);
}

inline void markBlocks(MemPool& pool, PoolIndex* index, int start, int value, int count) {
    if (count < 0) return;
    const int word = start >> 5;
    const int last = (start + count - 1) >> 5;
    if (index != nullptr && count > 0 && start >= 0 && last <= word + 1 && last < pool.mNumBlocks / 32) {
        // One or two whole words of the bitmap: written at once, and the
        // index told their new values.
        bitmap::UnalignedWord* w = reinterpret_cast<bitmap::UnalignedWord*>(pool.mBitmap + 4 * word);
        const uint32_t high = bitmap::maskBelow(((start + count - 1) & 31) + 1);
        const uint32_t first = (last == word ? high : 0xFFFFFFFFu) & ~bitmap::maskBelow(start & 31);
        const uint32_t used = value != 0 ? (w[0] | first) : (w[0] & ~first);
        w[0] = used;
        if (last == word) {
            index->wordChanged(word, ~used, first, value == 0);
        } else {
            const uint32_t next = value != 0 ? (w[1] | high) : (w[1] & ~high);
            w[1] = next;
            index->twoWordsChanged(word, ~used, ~next, first, high, value == 0);
        }
    } else {
        bitmap::mark(pool.mBitmap, pool.mNumBlocks, start, count, value != 0);
        if (index != nullptr && count > 0) index->changed(start, start + count - 1);
    }
    if (value != 0) {
        if (start == pool.mFirstFree) pool.mFirstFree = start + count;
    } else if (start < pool.mFirstFree) {
        pool.mFirstFree = start;
    }
}

}  // namespace ZEKT

#endif
