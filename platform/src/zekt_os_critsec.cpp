// Critical sections: one recursive POSIX mutex each. Pools laid over a memory
// block share the static gMemoryCrit; every other critical section takes its
// storage from the global pool.
#include <pthread.h>

#include "zekt_os_critsec.h"
#include "zekt/zekt_dsp.h"
#include "zekt/zekt_memory.h"
#include "zekt/zekt_os.h"

ZEKT_OS_CRITICALSECTION gMemoryCrit;

namespace {

const char kFile[] = "src/zekt_os_misc";
// The line numbers that go with kFile; hosts see them in what they record
// about allocations, so they are fixed.
const int kLineStorage = 409;      // contract value, not a line number: a critical section's storage
const int kLineTypeFailed = 427;   // contract value, not a line number: given back, no recursive type
const int kLineInitFailed = 440;   // contract value, not a line number: given back, no mutex
const int kLineStorageBack = 513;  // contract value, not a line number: given back by Free

void giveBack(ZEKT_OS_CRITICALSECTION* storage, int line) { ZEKT::gGlobal->mMemPool->free(storage, kFile, line, 0); }

}  // namespace

ResultCode ZEKT_OS_CriticalSection_Create(ZEKT_OS_CRITICALSECTION** crit, bool useStatic) {
    if (crit == nullptr) return RESULT_INVALID_ARGUMENT;
    ZEKT_OS_CRITICALSECTION* storage = &gMemoryCrit;
    if (!useStatic) {
        storage = static_cast<ZEKT_OS_CRITICALSECTION*>(
            ZEKT::gGlobal->mMemPool->alloc(sizeof(ZEKT_OS_CRITICALSECTION), kFile, kLineStorage, 0));
        if (storage == nullptr) return RESULT_OUT_OF_RESOURCES;
    }
    pthread_mutexattr_t attr;
    (void)pthread_mutexattr_init(&attr);
    if (pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) != 0) {
        (void)pthread_mutexattr_destroy(&attr);
        if (!useStatic) giveBack(storage, kLineTypeFailed);
        return RESULT_OUT_OF_RESOURCES;
    }
    const int rc = pthread_mutex_init(&storage->mMutex, &attr);
    (void)pthread_mutexattr_destroy(&attr);
    if (rc != 0) {
        if (!useStatic) giveBack(storage, kLineInitFailed);
        return RESULT_OUT_OF_RESOURCES;
    }
    *crit = storage;
    return RESULT_OK;
}

ResultCode ZEKT_OS_CriticalSection_Free(ZEKT_OS_CRITICALSECTION* crit) {
    if (crit == nullptr) return RESULT_INVALID_ARGUMENT;
    (void)pthread_mutex_destroy(&crit->mMutex);
    if (crit != &gMemoryCrit) giveBack(crit, kLineStorageBack);
    return RESULT_OK;
}

ResultCode ZEKT_OS_CriticalSection_Enter(ZEKT_OS_CRITICALSECTION* crit) { return ZEKT::os::enter(crit); }

ResultCode ZEKT_OS_CriticalSection_Leave(ZEKT_OS_CRITICALSECTION* crit) { return ZEKT::os::leave(crit); }
