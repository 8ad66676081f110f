// The pool's first-fit index and the table that finds it by pool address.
#include "zekt_memory_index.h"

#include <atomic>

#include <stdio.h>

#include "zekt_memory_bitmap.h"
#include "zekt/zekt_os.h"

namespace ZEKT {

namespace {

// Largest index built: for 2^20 words (2^25 blocks, a 4 MiB bitmap), 18 MiB.
// Larger pools search their bitmap.
const int kMaxLevels = 20;

// Requests up to this many blocks use the threshold sets.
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
    // Planes: level 0 per set of 32 words, each level above per 32 sets of
    // the one below, up to one set; each level with one more set, all 0,
    // where a search that climbs past the last set looks.
    uint32_t sets[kMaxPlaneLevels] = {};
    int top = 0;
    sets[0] = (static_cast<uint32_t>(words) + 31u) / 32u;
    while (sets[top] > 1u) {
        if (top + 1 == kMaxPlaneLevels) return;
        sets[top + 1] = (sets[top] + 31u) / 32u;
        ++top;
    }
    uint32_t planeWords = 0, largestBytes = 0;
    for (int k = 0; k <= top; ++k) {
        planeWords += (sets[k] + 1u) * kPlanes;
        if (k < top) largestBytes += sets[k] * static_cast<uint32_t>(sizeof(Tally));
    }
    // The planes start on a 32-byte boundary, so that no set spans two lines.
    const uint32_t bytes = static_cast<uint32_t>(sizeof(PoolIndex) + 32u + planeWords * 4u + largestBytes +
                                                 leaves * (sizeof(Node) + sizeof(Word) + 1));
    void* memory = ZEKT_OS_Memory_Alloc(static_cast<int>(bytes));
    if (memory == nullptr) return;
    PoolIndex* index = static_cast<PoolIndex*>(memory);
    index->mLeaves = leaves;
    index->mLevels = levels;
    const uintptr_t planesAt = (reinterpret_cast<uintptr_t>(index + 1) + 31u) & ~static_cast<uintptr_t>(31u);
    uint32_t* planes = reinterpret_cast<uint32_t*>(planesAt);
    index->mTop = top;
    for (int k = 0; k < kMaxPlaneLevels; ++k) {
        index->mSets[k] = k <= top ? sets[k] : 0;
        index->mPlanes[k] = nullptr;
        index->mTally[k] = nullptr;
        if (k > top) continue;
        index->mPlanes[k] = planes;
        planes += (sets[k] + 1u) * kPlanes;
    }
    Tally* tally = reinterpret_cast<Tally*>(planes);
    for (int k = 0; k < top; ++k) {
        index->mTally[k] = tally;
        tally += sets[k];
    }
    index->mNodes = reinterpret_cast<Node*>(tally);
    index->mWord = reinterpret_cast<Word*>(index->mNodes + leaves);
    index->mStale = reinterpret_cast<uint8_t*>(index->mWord + leaves);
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

inline void PoolIndex::describe(Word& w, uint32_t f) {
    const uint32_t used = ~f;
    w.pre = static_cast<uint8_t>(used != 0 ? __builtin_ctz(used) : 32);
    w.suf = static_cast<uint8_t>(used != 0 ? __builtin_clz(used) : 32);
    w.longest = static_cast<uint8_t>(bitmap::longestOnes(f));
}

// The same after the blocks `changed` (contiguous, not 0) of a word whose runs
// `w` held came back (`given`) or were taken. Given back, its longest run is
// its old one or the run now around them; taken, the runs are counted again.
inline void PoolIndex::describeAfter(Word& w, uint32_t f, uint32_t changed, bool given) {
    if (!given) {
        describe(w, f);
        return;
    }
    const uint32_t used = ~f;
    w.pre = static_cast<uint8_t>(used != 0 ? __builtin_ctz(used) : 32);
    w.suf = static_cast<uint8_t>(used != 0 ? __builtin_clz(used) : 32);
    const int around = bitmap::runAround(f, changed);
    if (around > w.longest) w.longest = static_cast<uint8_t>(around);
}

inline void PoolIndex::setWord(int word) { describe(mWord[word], freeBits(word)); }

inline uint8_t PoolIndex::scoreOf(int word) const {
    const Word& w = mWord[word];
    const int next = static_cast<uint32_t>(word) + 1 < mLeaves ? mWord[word + 1].pre : 0;
    int score = w.suf + next;
    if (w.longest > score) score = w.longest;
    return static_cast<uint8_t>(score < kSmall ? score : kSmall);
}

inline void PoolIndex::rescore(int word) {
    const uint8_t score = scoreOf(word);
    if (score != mWord[word].score) setScore(word, score);
}

namespace {

// Bits of a score (0 to 32).
const int kScoreBits = 6;

// The members of a group whose score reaches n (1 to 32), from the group's
// planes. A score of 32 is the only one with bit 5; below it, score >= n
// when score + (32 - n) carries out of five bits, and that carry is added
// up bit-sliced for all 32 members at once: carry' = majority(plane, carry,
// bit of 32 - n), with up[b] all ones where bit b of 32 - n is set.
inline uint32_t atLeast(const uint32_t* planes, const uint32_t* up) {
    uint32_t carry = planes[0] & up[0];
    for (int b = 1; b < 5; ++b) carry = (planes[b] & carry) | (up[b] & (planes[b] | carry));
    return planes[5] | carry;
}

// The largest score in a group, from its planes: bit by bit from the highest,
// keeping the members that have it wherever some member does.
inline uint32_t largestIn(const uint32_t* planes) {
    uint32_t members = 0xFFFFFFFFu, largest = 0;
    for (int b = kScoreBits - 1; b >= 0; --b) {
        const uint32_t having = members & planes[b];
        const uint32_t some = 0u - static_cast<uint32_t>(having != 0);
        members = (having & some) | (members & ~some);
        largest |= some & (1u << b);
    }
    return largest;
}

// Writes `score` as member `member`'s bits in the group's planes.
inline void writeScore(uint32_t* planes, uint32_t member, uint32_t score) {
    const uint32_t bit = 1u << (member % 32u);
    for (int b = 0; b < kScoreBits; ++b) planes[b] = (planes[b] & ~bit) | ((0u - ((score >> b) & 1u)) & bit);
}

// Member `member`'s score in the set's planes.
inline uint32_t entryOf(const uint32_t* planes, uint32_t member) {
    uint32_t score = 0;
    for (int b = 0; b < kScoreBits; ++b) score |= ((planes[b] >> (member % 32u)) & 1u) << b;
    return score;
}

// Changes member `member`'s score in the group's planes from `was` to `now`:
// the planes of the bits that differ flip.
inline void changeScore(uint32_t* planes, uint32_t member, uint32_t was, uint32_t now) {
    const uint32_t differ = was ^ now, m = member % 32u;
    planes[0] ^= (differ & 1u) << m;
    planes[1] ^= ((differ >> 1) & 1u) << m;
    planes[2] ^= ((differ >> 2) & 1u) << m;
    planes[3] ^= ((differ >> 3) & 1u) << m;
    planes[4] ^= ((differ >> 4) & 1u) << m;
    planes[5] ^= ((differ >> 5) & 1u) << m;
}

// For n = 1 to 32, the masks `up` of atLeast: all ones where bit b of 32 - n is set.
struct UpMasks {
    uint32_t up[33][5];
    constexpr UpMasks() : up() {
        for (int n = 1; n <= 32; ++n)
            for (int b = 0; b < 5; ++b) up[n][b] = 0u - ((static_cast<uint32_t>(32 - n) >> b) & 1u);
    }
};
constexpr UpMasks kUp;

}  // namespace

// Moves one member of a set from score `was` to `now` in its tally, and
// returns the set's largest score afterwards.
inline uint32_t PoolIndex::retally(Tally& t, uint32_t was, uint32_t now) {
    const uint32_t left = --t.count[was];
    ++t.count[now];
    const uint32_t gone = static_cast<uint32_t>(left == 0 && was < 32u) << (was & 31u);
    t.present = (t.present & ~gone) | (static_cast<uint32_t>(now < 32u) << (now & 31u));
    return t.count[32] != 0 ? 32u : 31u - static_cast<uint32_t>(__builtin_clz(t.present | 1u));
}

// Gives `word` a new score: its planes and its set's tally, the set's entry
// one level up (written whether it changed or not, which costs less than a
// branch that goes either way), and from there on up as far as a largest
// score changes.
inline void PoolIndex::setScore(int word, uint8_t score) {
    uint32_t was = mWord[word].score, now = score;
    mWord[word].score = score;
    uint32_t entry = static_cast<uint32_t>(word);
    changeScore(mPlanes[0] + entry / 32u * kPlanes, entry, was, now);
    for (int k = 0; k < mTop; ++k) {
        Tally& t = mTally[k][entry / 32u];
        const uint32_t l = retally(t, was, now);
        if (k > 0 && l == t.largest) return;
        was = t.largest;
        now = l;
        t.largest = static_cast<uint8_t>(l);
        entry /= 32u;
        changeScore(mPlanes[k + 1] + entry / 32u * kPlanes, entry, was, now);
    }
}

// Every level above the words from the one below.
void PoolIndex::buildLevels() {
    for (int k = 0; k < mTop; ++k) {
        for (uint32_t set = 0; set < mSets[k]; ++set) {
            Tally& t = mTally[k][set];
            t = Tally{};
            const uint32_t* planes = mPlanes[k] + set * kPlanes;
            for (uint32_t member = 0; member < 32u; ++member) {
                const uint32_t score = entryOf(planes, member);
                ++t.count[score];
                if (score < 32u) t.present |= 1u << score;
            }
            const uint32_t l = largestIn(planes);
            t.largest = static_cast<uint8_t>(l);
            writeScore(mPlanes[k + 1] + set / 32u * kPlanes, set, l);
        }
    }
}

inline void PoolIndex::markStale(int word) {
    uint32_t node = (mLeaves + static_cast<uint32_t>(word)) >> 1;
    if (node >= 1 && mStale[node]) return;  // and so are its ancestors
    for (; node >= 1 && !mStale[node]; node >>= 1) mStale[node] = 1;
    mAnyStale = true;
}

inline PoolIndex::Node PoolIndex::summary(uint32_t node) const {
    if (node >= mLeaves) {
        const Word& w = mWord[node - mLeaves];
        return Node{w.pre, w.suf, w.longest};
    }
    return mNodes[node];
}

// The summary of a span from those of its halves, each `half` blocks long.
PoolIndex::Node PoolIndex::combine(const Node& l, const Node& r, int32_t half) {
    Node n;
    n.pre = l.pre == half ? half + r.pre : l.pre;
    n.suf = r.suf == half ? half + l.suf : r.suf;
    n.max = l.suf + r.pre;
    if (l.max > n.max) n.max = l.max;
    if (r.max > n.max) n.max = r.max;
    return n;
}

// Brings the run tree's span `node` (of `length` blocks) up to date.
void PoolIndex::clean(uint32_t node, int32_t length) {
    if (node >= mLeaves || !mStale[node]) return;
    const int32_t half = length / 2;
    clean(2 * node, half);
    clean(2 * node + 1, half);
    mNodes[node] = combine(summary(2 * node), summary(2 * node + 1), half);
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
    for (int k = 0; k <= mTop; ++k)
        for (uint32_t i = 0; i < (mSets[k] + 1u) * kPlanes; ++i) mPlanes[k][i] = 0;
    for (uint32_t word = 0; word < mLeaves; ++word) {
        const uint8_t score = static_cast<int>(word) < mWords ? scoreOf(static_cast<int>(word)) : 0;
        mWord[word].score = score;
        if (word < static_cast<uint32_t>(mWords)) writeScore(planesOf(word / 32u), word, score);
    }
    buildLevels();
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
    if (a > 0 && mWord[a].pre != firstPre) rescore(a - 1);
    for (int word = a; word <= b; ++word) {
        rescore(word);
        markStale(word);
    }
    for (int word = a; word <= b; ++word) checkTold(word);
}

void PoolIndex::wordChanged(int word, uint32_t free, uint32_t changed, bool given) {
    Word& w = mWord[word];
    const uint8_t oldPre = w.pre;
    describeAfter(w, free, changed, given);
    if (word > 0 && w.pre != oldPre) rescore(word - 1);
    rescore(word);
    markStale(word);
    checkTold(word);
}

void PoolIndex::twoWordsChanged(int word, uint32_t free, uint32_t nextFree, uint32_t changed, uint32_t nextChanged,
                                bool given) {
    Word& w = mWord[word];
    const uint8_t oldPre = w.pre;
    describeAfter(w, free, changed, given);
    describeAfter(mWord[word + 1], nextFree, nextChanged, given);
    if (word > 0 && w.pre != oldPre) rescore(word - 1);
    rescore(word);
    rescore(word + 1);
    markStale(word);
    markStale(word + 1);
    checkTold(word);
    checkTold(word + 1);
}

// The first word from `word` on whose score reaches n (1 to 32), or -1. The
// word's group is looked into only where the level above says that it holds
// a word scoring n; from there up until a set holds an entry after the
// climb's that reaches n, then down through the first such entry of each
// level.
inline __attribute__((always_inline)) int PoolIndex::firstWordScoring(int word, int n) {
    if (word >= mWords) return -1;
    const uint32_t* up = kUp.up[n];
    const uint32_t group = static_cast<uint32_t>(word) / 32u;
    if (mTop == 0) {
        const uint32_t own = atLeast(mPlanes[0], up) & (0xFFFFFFFFu << (static_cast<uint32_t>(word) % 32u));
        return own != 0 ? __builtin_ctz(own) : -1;
    }
    uint32_t found = atLeast(mPlanes[1] + group / 32u * kPlanes, up) & (0xFFFFFFFFu << (group % 32u));
    if ((found >> (group % 32u)) & 1u) {
        const uint32_t own = atLeast(planesOf(group), up) & (0xFFFFFFFFu << (static_cast<uint32_t>(word) % 32u));
        if (own != 0) return static_cast<int>(32u * group + static_cast<uint32_t>(__builtin_ctz(own)));
        found &= found - 1u;
    }
    uint32_t entry = group;  // at level k
    int k = 1;
    while (found == 0) {
        if (k == mTop) return -1;
        entry = entry / 32u + 1u;
        ++k;
        found = atLeast(mPlanes[k] + entry / 32u * kPlanes, up) & (0xFFFFFFFFu << (entry % 32u));
    }
    uint32_t set = entry / 32u;
    for (; k > 0; --k) {
        set = 32u * set + static_cast<uint32_t>(__builtin_ctz(found));
        found = atLeast(mPlanes[k - 1] + set * kPlanes, up);
        if (found == 0) return -1;  // not while the largest scores are exact
    }
    return static_cast<int>(32u * set + static_cast<uint32_t>(__builtin_ctz(found)));
}

inline __attribute__((always_inline)) int PoolIndex::smallFit(int from, int n) {
    const int word = from / 32;
    // The first word is looked into only where its score says a run of n
    // starts in it (its blocks below `from` are then left out).
    if (mWord[word].score >= n) {
        const uint32_t f = freeBits(word) & ~bitmap::maskBelow(from % 32);
        const uint32_t starts = bitmap::runStarts(f, n);
        if (starts != 0) return word * 32 + __builtin_ctz(starts);
        const int suf = bitmap::leadingOnes(f);
        if (suf > 0 && word + 1 < mWords && suf + mWord[word + 1].pre >= n) return (word + 1) * 32 - suf;
    }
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

bool PoolIndex::consistent(char* why, int whySize) const {
    const size_t size = static_cast<size_t>(whySize);
    for (uint32_t word = 0; word < mLeaves; ++word) {
        const Word& w = mWord[word];
        if (static_cast<int>(word) >= mWords) {
            if (w.pre != 0 || w.suf != 0 || w.longest != 0 || w.score != 0) {
                (void)snprintf(why, size, "index: word %u past the bitmap has free runs", word);
                return false;
            }
            continue;
        }
        Word now = {};
        describe(now, freeBits(static_cast<int>(word)));
        if (now.pre != w.pre || now.suf != w.suf || now.longest != w.longest) {
            (void)snprintf(why, size, "index: word %u holds other runs than the bitmap's", word);
            return false;
        }
        if (w.score != scoreOf(static_cast<int>(word))) {
            (void)snprintf(why, size, "index: word %u scores %u, its runs give %u", word, w.score,
                           scoreOf(static_cast<int>(word)));
            return false;
        }
        const uint32_t inPlanes = entryOf(planesOf(word / 32u), word);
        if (inPlanes != w.score) {
            (void)snprintf(why, size, "index: word %u scores %u, its planes %u", word, w.score, inPlanes);
            return false;
        }
    }
    for (int k = 0; k <= mTop; ++k) {
        const uint32_t entries = k == 0 ? static_cast<uint32_t>(mWords) : mSets[k - 1];
        for (uint32_t e = entries; e < 32u * (mSets[k] + 1u); ++e) {
            if (entryOf(mPlanes[k] + e / 32u * kPlanes, e) != 0) {
                (void)snprintf(why, size, "index: entry %u of level %d, past the last, is not 0", e, k);
                return false;
            }
        }
        for (uint32_t set = 0; k < mTop && set < mSets[k]; ++set) {
            const uint32_t* planes = mPlanes[k] + set * kPlanes;
            const uint32_t l = largestIn(planes);
            const uint32_t above = entryOf(mPlanes[k + 1] + set / 32u * kPlanes, set);
            const Tally& t = mTally[k][set];
            if (t.largest != l || above != l) {
                (void)snprintf(why, size,
                               "index: set %u of level %d holds %u at most, noted as %u, entered above as %u", set, k,
                               l, t.largest, above);
                return false;
            }
            uint32_t count[33] = {}, present = 0;
            for (uint32_t member = 0; member < 32u; ++member) ++count[entryOf(planes, member)];
            for (uint32_t score = 0; score < 32u; ++score) present |= static_cast<uint32_t>(count[score] != 0) << score;
            bool same = t.present == present;
            for (uint32_t score = 0; score <= 32u; ++score) same = same && t.count[score] == count[score];
            if (!same) {
                (void)snprintf(why, size, "index: set %u of level %d is tallied otherwise than its scores", set, k);
                return false;
            }
        }
    }
    for (uint32_t node = mLeaves - 1; node >= 1; --node) {
        if (mStale[node]) continue;
        const int32_t half = static_cast<int32_t>(32u << (mLevels - 1 - (31 - __builtin_clz(node))));
        const Node want = combine(summary(2 * node), summary(2 * node + 1), half);
        const Node& n = mNodes[node];
        if (n.pre != want.pre || n.suf != want.suf || n.max != want.max) {
            (void)snprintf(why, size, "index: run-tree span %u is not the sum of its halves", node);
            return false;
        }
    }
    return true;
}

#if defined(ZEKT_POOL_CHECKS)
// Right after the index was told of a change of `word`: its runs as the
// index holds them against the bitmap, the scores of it and its neighbours
// against their runs and in the planes, the largest scores of its set and
// of those above.
void PoolIndex::checkTold(int word) const {
    const char* broke = nullptr;
    Word now = {};
    describe(now, freeBits(word));
    const Word& w = mWord[word];
    if (now.pre != w.pre || now.suf != w.suf || now.longest != w.longest) broke = "told other bits than the bitmap's";
    for (int at = word > 0 ? word - 1 : 0; broke == nullptr && at <= word + 1 && at < mWords; ++at) {
        const uint32_t inPlanes = entryOf(planesOf(static_cast<uint32_t>(at) / 32u), static_cast<uint32_t>(at));
        if (mWord[at].score != scoreOf(at) || inPlanes != mWord[at].score) broke = "a score is not its word's";
    }
    uint32_t entry = static_cast<uint32_t>(word);
    for (int k = 0; broke == nullptr && k < mTop; ++k, entry /= 32u) {
        const uint32_t set = entry / 32u, l = largestIn(mPlanes[k] + set * kPlanes);
        if (mTally[k][set].largest != l || entryOf(mPlanes[k + 1] + set / 32u * kPlanes, set) != l)
            broke = "a set's largest score is not the largest in it";
    }
    if (broke != nullptr) {
        char line[120];
        (void)snprintf(line, sizeof line, "zekt pool index: word %d: %s\n", word, broke);
        ZEKT_OS_Debug_OutputStr(line);
        __builtin_trap();
    }
}
#else
inline void PoolIndex::checkTold(int) const {}
#endif

}  // namespace ZEKT
