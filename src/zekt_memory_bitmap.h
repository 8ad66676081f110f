// Block bitmap primitives of the memory pool: bit i of byte i / 8 is 1 when
// block i is in use. Every function reads and writes only the bytes that hold
// blocks 0 to numBlocks - 1, that is (numBlocks + 7) / 8 bytes, so a bitmap of
// exactly that length (a custom pool's) is never overrun.
#ifndef ZEKT_MEMORY_BITMAP_H
#define ZEKT_MEMORY_BITMAP_H

#include <stdint.h>

namespace ZEKT {
namespace bitmap {

typedef uint32_t __attribute__((may_alias, aligned(1))) UnalignedWord;

/// Number of 1 bits from bit 0 up, and from bit 31 down.
inline int trailingOnes(uint32_t x) { return x == 0xFFFFFFFFu ? 32 : __builtin_ctz(~x); }
inline int leadingOnes(uint32_t x) { return x == 0xFFFFFFFFu ? 32 : __builtin_clz(~x); }

/// Bits 0 to bit - 1 set (bit 0 to 32).
inline uint32_t maskBelow(int bit) { return bit >= 32 ? 0xFFFFFFFFu : ((1u << bit) - 1u); }

/// Bit j of the result is 1 when bits j to j + n - 1 of f are all 1 (1 <= n <= 32).
/// Without data-dependent branches: with a_k as in longestOnes, a_n is the
/// AND of a_(2^i) >> (the smaller powers already taken) over the bits of n.
inline uint32_t runStarts(uint32_t f, int n) {
    if (n == 32) return f == 0xFFFFFFFFu ? 1u : 0u;
    const uint32_t a2 = f & (f >> 1), a4 = a2 & (a2 >> 2), a8 = a4 & (a4 >> 4), a16 = a8 & (a8 >> 8);
    const uint32_t steps[5] = {f, a2, a4, a8, a16};
    uint32_t starts = 0xFFFFFFFFu, shift = 0;
    for (int i = 0; i < 5; ++i) {
        const uint32_t take = 0u - ((static_cast<uint32_t>(n) >> i) & 1u);
        starts &= (steps[i] >> shift) | ~take;
        shift += (1u << i) & take;
    }
    return starts;
}

/// freeBits for a word that is not wholly below numBlocks.
uint32_t freeBitsAtEnd(const unsigned char* bits, int numBlocks, int word);

/// Bits of word `word` (blocks 32 * word to 32 * word + 31) that are free,
/// as 1 bits; blocks from numBlocks on read as in use.
inline uint32_t freeBits(const unsigned char* bits, int numBlocks, int word) {
    if (static_cast<unsigned int>(word) < static_cast<unsigned int>(numBlocks) / 32u)
        return ~*reinterpret_cast<const UnalignedWord*>(bits + 4 * word);
    return freeBitsAtEnd(bits, numBlocks, word);
}

/// Start of the lowest run of n free blocks that starts at or after `from`
/// and ends at or before numBlocks, or -1. n = 0 gives `from`; n < 0 gives -1.
/// This is the first fit of a search that starts at `from`.
int findRun(const unsigned char* bits, int numBlocks, int from, int n);

/// True when blocks start to start + n - 1 are all free and below numBlocks.
bool runIsFree(const unsigned char* bits, int numBlocks, int start, int n);

/// runIsFree, quicker for runs of up to 32 blocks.
inline bool shortRunIsFree(const unsigned char* bits, int numBlocks, int start, int n) {
    if (n < 1 || n > 32 || start < 0 || start >= numBlocks || n > numBlocks - start)
        return runIsFree(bits, numBlocks, start, n);
    const int word = start >> 5, offset = start & 31;
    const uint32_t low = freeBits(bits, numBlocks, word);
    if (offset + n <= 32) {
        const uint32_t want = (n == 32 ? 0xFFFFFFFFu : ((1u << n) - 1u)) << offset;
        return (low & want) == want;
    }
    const uint32_t want = maskBelow(offset + n - 32);
    return (low | maskBelow(offset)) == 0xFFFFFFFFu && (freeBits(bits, numBlocks, word + 1) & want) == want;
}

/// Sets (used) or clears the bits of `mask` in byte `at`.
inline void markByte(unsigned char* bits, int at, unsigned int mask, bool used) {
    if (used)
        bits[at] = static_cast<unsigned char>(bits[at] | mask);
    else
        bits[at] = static_cast<unsigned char>(bits[at] & ~mask);
}

/// Marks count blocks from start in use (used) or free; count <= 0 does nothing.
/// Whole 32-bit words are written where the word lies inside the bitmap of
/// numBlocks blocks (so that a following read of the word is served at once),
/// single bytes at its ragged end.
inline void mark(unsigned char* bits, int numBlocks, int start, int count, bool used) {
    if (count <= 0) return;
    const int end = start + count;  // one past the last block
    const int fullWords = static_cast<int>(static_cast<unsigned int>(numBlocks + 7) / 8u / 4u);
    for (int word = start >> 5; word * 32 < end; ++word) {
        const int lo = word * 32 > start ? 0 : start - word * 32;
        const int hi = end - word * 32 >= 32 ? 32 : end - word * 32;
        const uint32_t mask = (hi == 32 ? 0xFFFFFFFFu : ((1u << hi) - 1u)) & ~maskBelow(lo);
        if (word < fullWords) {
            UnalignedWord* w = reinterpret_cast<UnalignedWord*>(bits + 4 * word);
            *w = used ? (*w | mask) : (*w & ~mask);
        } else {
            for (int i = 0; i < 4; ++i) {
                const unsigned int byteMask = (mask >> (8 * i)) & 0xFFu;
                if (byteMask != 0) markByte(bits, 4 * word + i, byteMask, used);
            }
        }
    }
}

/// Number of free blocks among 0 to numBlocks - 1.
int countFree(const unsigned char* bits, int numBlocks);

/// Longest run of 1 bits in x, without data-dependent branches: with a_k
/// having bit j set when bits j to j + k - 1 of x are all 1, the run length is
/// found bit by bit from 16 down, as a_(l + k) = a_l & (a_k >> l), starting
/// from a_0 (all ones); that reaches 31 at most, and only x = 0xFFFFFFFF has 32.
inline int longestOnes(uint32_t x) {
    const uint32_t a2 = x & (x >> 1), a4 = a2 & (a2 >> 2), a8 = a4 & (a4 >> 4), a16 = a8 & (a8 >> 8);
    uint32_t found = 0u - static_cast<uint32_t>(a16 != 0);
    uint32_t have = a16 | ~found;  // a_length
    uint32_t length = 16u & found;
    const uint32_t steps[4] = {a8, a4, a2, x};
    for (int i = 0; i < 4; ++i) {
        const uint32_t longer = have & (steps[i] >> length);
        found = 0u - static_cast<uint32_t>(longer != 0);
        length += (8u >> i) & found;
        have ^= (have ^ longer) & found;
    }
    return static_cast<int>(length + static_cast<uint32_t>(x == 0xFFFFFFFFu));
}

/// Length of the run of 1 bits of f that holds the bits of `mask` (not 0;
/// its bits contiguous and all 1 in f).
inline int runAround(uint32_t f, uint32_t mask) {
    const int lo = __builtin_ctz(mask);
    const int hi = 32 - __builtin_clz(mask);  // one past the mask's last bit
    const uint32_t zerosBelow = ~f & maskBelow(lo);
    const uint32_t zerosAbove = ~f & ~maskBelow(hi);
    const int start = zerosBelow != 0 ? 32 - __builtin_clz(zerosBelow) : 0;
    const int end = zerosAbove != 0 ? __builtin_ctz(zerosAbove) : 32;
    return end - start;
}

}  // namespace bitmap
}  // namespace ZEKT

#endif
