// Counting semaphores: unnamed POSIX semaphores, private to the process,
// with storage from the global pool.
#include <semaphore.h>

#include "zekt/zekt_dsp.h"
#include "zekt/zekt_memory.h"
#include "zekt/zekt_os.h"

namespace {

const char kPlatformSource[] = "src/zekt_os_misc";

ZEKT::MemPool* globalPool() { return ZEKT::gGlobal->mMemPool; }

}  // namespace

ResultCode ZEKT_OS_Semaphore_Create(ZEKT_OS_SEMAPHORE** sem) {
    if (sem == nullptr) {
        return RESULT_INVALID_ARGUMENT;
    }
    void* storage = globalPool()->alloc(sizeof(ZEKT_OS_SEMAPHORE), kPlatformSource, 614, 0);
    if (storage == nullptr) {
        return RESULT_OUT_OF_RESOURCES;
    }
    ZEKT_OS_SEMAPHORE* created = static_cast<ZEKT_OS_SEMAPHORE*>(storage);
    if (sem_init(&created->mSem, 0, 0) < 0) {
        globalPool()->free(storage, kPlatformSource, 623, 0);
        return RESULT_OUT_OF_RESOURCES;
    }
    *sem = created;
    return RESULT_OK;
}

ResultCode ZEKT_OS_Semaphore_Free(ZEKT_OS_SEMAPHORE* sem) {
    if (sem == nullptr) {
        return RESULT_INVALID_ARGUMENT;
    }
    sem_destroy(&sem->mSem);
    globalPool()->free(sem, kPlatformSource, 648, 0);
    return RESULT_OK;
}

ResultCode ZEKT_OS_Semaphore_Wait(ZEKT_OS_SEMAPHORE* sem) {
    if (sem == nullptr) {
        return RESULT_INVALID_ARGUMENT;
    }
    // No retry: a wait cut short by a signal is reported as a failure.
    return sem_wait(&sem->mSem) < 0 ? RESULT_OUT_OF_RESOURCES : RESULT_OK;
}

ResultCode ZEKT_OS_Semaphore_Signal(ZEKT_OS_SEMAPHORE* sem, bool flag) {
    (void)flag;  // no meaning on this platform
    if (sem == nullptr) {
        return RESULT_INVALID_ARGUMENT;
    }
    return sem_post(&sem->mSem) < 0 ? RESULT_OUT_OF_RESOURCES : RESULT_OK;
}
