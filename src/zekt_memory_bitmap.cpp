// Block bitmap primitives, a whole 32-bit word at a time where the word lies
// inside the bitmap and byte by byte at its ragged end.
#include "zekt_memory_bitmap.h"

namespace ZEKT {
namespace bitmap {

namespace {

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

inline int popcount(uint32_t x) {
    x = x - ((x >> 1) & 0x55555555u);
    x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0Fu;
    return static_cast<int>((x * 0x01010101u) >> 24);
}

}  // namespace

uint32_t freeBitsAtEnd(const unsigned char* bits, int numBlocks, int word) { return ~usedBits(bits, numBlocks, word); }

int findRun(const unsigned char* bits, int numBlocks, int from, int n) {
    if (n == 0) return from;
    if (n < 0) return -1;
    if (from < 0) from = 0;
    if (from >= numBlocks || n > numBlocks - from) return -1;
    const int fullWords = numBlocks / 32;
    const int lastWord = (numBlocks - 1) / 32;
    int word = from / 32;
    uint32_t f = freeBits(bits, numBlocks, word) & ~maskBelow(from % 32);
    int run = 0;  // free blocks ending at the start of word `word`
    for (;;) {
        // Here f is the free bits of `word`, which is not the last word when word < fullWords.
        if (f != 0) {
            if (run + trailingOnes(f) >= n) return word * 32 - run;
            if (n <= 32) {
                const uint32_t starts = runStarts(f, n);
                if (starts != 0) return word * 32 + __builtin_ctz(starts);
            }
            run = f == 0xFFFFFFFFu ? run + 32 : leadingOnes(f);
        } else {
            run = 0;
        }
        if (++word > lastWord) return -1;
        // Whole words inside the bitmap, as few steps as possible.
        if (n <= 32) {
            while (word < fullWords) {
                f = ~*reinterpret_cast<const UnalignedWord*>(bits + 4 * word);
                if (f != 0) break;
                run = 0;
                ++word;
            }
        } else {
            while (word < fullWords) {
                f = ~*reinterpret_cast<const UnalignedWord*>(bits + 4 * word);
                if (f == 0xFFFFFFFFu) {
                    run += 32;
                    if (run >= n) return (word + 1) * 32 - run;
                } else if (f == 0) {
                    run = 0;
                } else {
                    if (run + trailingOnes(f) >= n) return word * 32 - run;
                    run = leadingOnes(f);
                }
                ++word;
            }
        }
        if (word > lastWord) return -1;
        if (word >= fullWords) f = freeBits(bits, numBlocks, word);
    }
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

int countFree(const unsigned char* bits, int numBlocks) {
    if (numBlocks <= 0) return 0;
    int n = 0;
    const int lastWord = (numBlocks - 1) / 32;
    for (int word = 0; word <= lastWord; ++word) n += popcount(freeBits(bits, numBlocks, word));
    return n;
}

}  // namespace bitmap
}  // namespace ZEKT
