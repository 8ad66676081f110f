// Block bitmap primitives of the memory pool: bit i of byte i / 8 is 1 when
// block i is in use. Every function reads and writes only the bytes that hold
// blocks 0 to numBlocks - 1, that is (numBlocks + 7) / 8 bytes, so a bitmap of
// exactly that length (a custom pool's) is never overrun.
#ifndef ZEKT_MEMORY_BITMAP_H
#define ZEKT_MEMORY_BITMAP_H

#include <stdint.h>

namespace ZEKT {
namespace bitmap {

/// Bits of word `word` (blocks 32 * word to 32 * word + 31) that are free,
/// as 1 bits; blocks from numBlocks on read as in use.
uint32_t freeBits(const unsigned char* bits, int numBlocks, int word);

/// Start of the lowest run of n free blocks that starts at or after `from`
/// and ends at or before numBlocks, or -1. n = 0 gives `from`; n < 0 gives -1.
/// This is the first fit of a search that starts at `from`.
int findRun(const unsigned char* bits, int numBlocks, int from, int n);

/// True when blocks start to start + n - 1 are all free and below numBlocks.
bool runIsFree(const unsigned char* bits, int numBlocks, int start, int n);

/// Marks count blocks from start in use (used) or free; count <= 0 does nothing.
void mark(unsigned char* bits, int start, int count, bool used);

/// Number of free blocks among 0 to numBlocks - 1.
int countFree(const unsigned char* bits, int numBlocks);

/// Longest run of 1 bits in x.
int longestOnes(uint32_t x);

}  // namespace bitmap
}  // namespace ZEKT

#endif
