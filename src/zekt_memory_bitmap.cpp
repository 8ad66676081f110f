// Block bitmap primitives, a whole 32-bit word at a time where the word lies
// inside the bitmap and byte by byte at its ragged end.
#include "zekt_memory_bitmap.h"

namespace ZEKT {
namespace bitmap {

namespace {

typedef uint32_t __attribute__((may_alias, aligned(1))) UnalignedWord;

// Used bits of word `word`, 1 for in use; bytes past the bitmap read as in use.
uint32_t usedBits(const unsigned char* bits, int numBlocks, int word) {
    const int bytes = static_cast<int>((static_cast<unsigned int>(numBlocks) + 7u) / 8u);
    const int first = word * 4;
    uint32_t w;
    if (first + 4 <= bytes) {
        w = *reinterpret_cast<const UnalignedWord*>(bits + first);
    } else {
        w = 0xFFFFFFFFu;
        for (int i = 0; first + i < bytes; ++i) {
            w &= ~(0xFFu << (8 * i));
            w |= static_cast<uint32_t>(bits[first + i]) << (8 * i);
        }
    }
    const int valid = numBlocks - word * 32;  // blocks of this word below numBlocks
    if (valid < 32) w |= valid <= 0 ? 0xFFFFFFFFu : (0xFFFFFFFFu << valid);
    return w;
}

inline int trailingOnes(uint32_t x) { return x == 0xFFFFFFFFu ? 32 : __builtin_ctz(~x); }
inline int leadingOnes(uint32_t x) { return x == 0xFFFFFFFFu ? 32 : __builtin_clz(~x); }

// Bit j of the result is 1 when bits j to j + n - 1 of f are all 1 (1 <= n <= 32).
inline uint32_t runStarts(uint32_t f, int n) {
    int have = 1;
    while (have < n && f != 0) {
        const int shift = have < n - have ? have : n - have;
        f &= f >> shift;
        have += shift;
    }
    return f;
}

inline int popcount(uint32_t x) {
    x = x - ((x >> 1) & 0x55555555u);
    x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0Fu;
    return static_cast<int>((x * 0x01010101u) >> 24);
}

inline uint32_t maskBelow(int bit) { return bit >= 32 ? 0xFFFFFFFFu : ((1u << bit) - 1u); }

}  // namespace

uint32_t freeBits(const unsigned char* bits, int numBlocks, int word) {
    return ~usedBits(bits, numBlocks, word);
}

int longestOnes(uint32_t x) {
    int n = 0;
    while (x != 0) {
        x &= x >> 1;
        ++n;
    }
    return n;
}

int findRun(const unsigned char* bits, int numBlocks, int from, int n) {
    if (n == 0) return from;
    if (n < 0) return -1;
    if (from < 0) from = 0;
    if (from >= numBlocks || n > numBlocks - from) return -1;
    const int lastWord = (numBlocks - 1) / 32;
    int run = 0;  // free blocks ending at the start of the current word
    for (int word = from / 32; word <= lastWord; ++word) {
        uint32_t f = freeBits(bits, numBlocks, word);
        if (word == from / 32) f &= ~maskBelow(from % 32);
        if (f == 0) {
            run = 0;
            continue;
        }
        if (run > 0 && run + trailingOnes(f) >= n) return word * 32 - run;
        if (n <= 32) {
            const uint32_t starts = runStarts(f, n);
            if (starts != 0) return word * 32 + __builtin_ctz(starts);
        }
        run = f == 0xFFFFFFFFu ? run + 32 : leadingOnes(f);
    }
    return -1;
}

bool runIsFree(const unsigned char* bits, int numBlocks, int start, int n) {
    if (n <= 0) return n == 0;
    if (start < 0 || start >= numBlocks || n > numBlocks - start) return false;
    const int end = start + n;
    for (int word = start / 32; word * 32 < end; ++word) {
        uint32_t want = 0xFFFFFFFFu;
        if (word == start / 32) want &= ~maskBelow(start % 32);
        if (word == (end - 1) / 32) want &= maskBelow(end - word * 32);
        if ((freeBits(bits, numBlocks, word) & want) != want) return false;
    }
    return true;
}

void mark(unsigned char* bits, int start, int count, bool used) {
    if (count <= 0) return;
    int pos = start;
    const int end = start + count;
    while (pos < end && (pos & 7) != 0) {
        if (used)
            bits[pos >> 3] = static_cast<unsigned char>(bits[pos >> 3] | (1u << (pos & 7)));
        else
            bits[pos >> 3] = static_cast<unsigned char>(bits[pos >> 3] & ~(1u << (pos & 7)));
        ++pos;
    }
    const unsigned char fill = used ? 0xFF : 0x00;
    for (; end - pos >= 8; pos += 8) bits[pos >> 3] = fill;
    while (pos < end) {
        if (used)
            bits[pos >> 3] = static_cast<unsigned char>(bits[pos >> 3] | (1u << (pos & 7)));
        else
            bits[pos >> 3] = static_cast<unsigned char>(bits[pos >> 3] & ~(1u << (pos & 7)));
        ++pos;
    }
}

int countFree(const unsigned char* bits, int numBlocks) {
    if (numBlocks <= 0) return 0;
    int n = 0;
    const int lastWord = (numBlocks - 1) / 32;
    for (int word = 0; word <= lastWord; ++word) n += popcount(freeBits(bits, numBlocks, word));
    return n;
}

}  // namespace bitmap
}  // namespace ZEKT
