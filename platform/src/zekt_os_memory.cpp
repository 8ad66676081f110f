// Heap memory: the end of the pool's default allocation chain. Each function
// makes exactly one call of the system allocator and passes its result back.
#include <stdlib.h>

#include "zekt/zekt_os.h"

void* ZEKT_OS_Memory_Alloc(int size) { return malloc(static_cast<size_t>(static_cast<unsigned int>(size))); }

void* ZEKT_OS_Memory_Realloc(void* block, int size) {
    return realloc(block, static_cast<size_t>(static_cast<unsigned int>(size)));
}

void ZEKT_OS_Memory_Free(void* block) { free(block); }
