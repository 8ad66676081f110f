// Pieces of the memory pool shared by its source files.
#ifndef ZEKT_MEMORY_INTERNAL_H
#define ZEKT_MEMORY_INTERNAL_H

#include <stdint.h>

#include "zekt/zekt_dsp.h"
#include "zekt/zekt_memory.h"
#include "zekt/zekt_os.h"

namespace ZEKT {

/// Source file name of the pool's own traffic with the global pool.
extern const char kMemoryFile[];

/// The line numbers that go with kMemoryFile. Hosts see them in what they
/// record about allocations, so they are fixed.
const int kLineCustomBitmap = 255;      // contract value, not a line number: initCustom's bitmap
const int kLineCustomBitmapBack = 305;  // contract value, not a line number: close gives it back
const int kLineHeaderRecord = 583;      // contract value, not a line number: a custom allocation's header
const int kLineHeaderRecordBack = 695;  // contract value, not a line number: free gives it back
const int kLineCounterAdd = 86;         // contract value, not a line number: LocalMemoryCounter()
const int kLineCounterRemove = 98;      // contract value, not a line number: LocalMemoryCounter::remove

/// The pool every other pool and helper takes its memory from.
inline MemPool* globalPool() { return gGlobal->mMemPool; }

/// The calling thread's identity, or 0 when it cannot be had (no thread has
/// the identity 0, which marks a free counter slot).
inline unsigned int currentThreadId() {
    unsigned int id = 0;
    return ZEKT_OS_Thread_GetCurrentID(&id) == RESULT_OK ? id : 0;
}

/// Two's-complement addition and product of the signed 32-bit statistics:
/// they are not tested for overflow and wrap instead.
inline int32_t wrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wrapSub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t wrapMul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

/// Writes n zero bytes from p, a word at a time where p is aligned.
inline void fillZero(void* memory, int64_t n) {
    unsigned char* p = static_cast<unsigned char*>(memory);
    while (n > 0 && (reinterpret_cast<uintptr_t>(p) & 3u) != 0) {
        *p++ = 0;
        --n;
    }
    uint32_t* w = reinterpret_cast<uint32_t*>(p);
    for (; n >= 4; n -= 4) *w++ = 0;
    p = reinterpret_cast<unsigned char*>(w);
    while (n-- > 0) *p++ = 0;
}

}  // namespace ZEKT

#endif
