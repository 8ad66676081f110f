// The pool's invariants, written as a checker. Debug builds (ZEKT_POOL_CHECKS)
// run it after each of the pool's operations; the tests run it with the
// allocations they hold. It is internal to the library: not exported.
#ifndef ZEKT_MEMORY_CHECK_H
#define ZEKT_MEMORY_CHECK_H

#include "zekt/zekt_memory.h"

namespace ZEKT {

/// A live allocation as its holder knows it.
struct PoolRun {
    int first;   ///< first block
    int blocks;  ///< blocks held (0 for a custom allocation of 0 bytes)
    int size;    ///< requested size
};

/// Checks `pool`. Always: no high-water mark below its current value, and
/// the peak block bytes the block peak times the block size (the first-fit
/// index checks itself: PoolIndex::consistent, and in debug builds around
/// every word it is told of). With `live` (the live allocations, sorted by first block; null
/// for none known): the runs lie in the pool and do not overlap, the marked
/// blocks are exactly theirs, every block below mFirstFree is in use, and the
/// statistics and getAvailable are their sums. Returns null when all hold,
/// else a one-line description of the first violation, written into `why`
/// (`whySize` bytes). Any thread that keeps the pool still; takes no lock,
/// allocates nothing.
const char* checkPool(MemPool& pool, const PoolRun* live, int liveCount, char* why, int whySize);

/// In debug builds (ZEKT_POOL_CHECKS), checkPool without allocations after
/// each of the pool's operations: a violation is written to the standard
/// error stream and ends the process. Otherwise nothing.
#if defined(ZEKT_POOL_CHECKS)
void checkAfterOperation(MemPool& pool);
#else
inline void checkAfterOperation(MemPool&) {}
#endif

}  // namespace ZEKT

#endif
