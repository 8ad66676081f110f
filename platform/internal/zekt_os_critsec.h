// Entering and leaving a critical section, for the library's own callers:
// exactly what ZEKT_OS_CriticalSection_Enter and _Leave do, without the call
// through the exported names.
#ifndef ZEKT_OS_CRITSEC_H
#define ZEKT_OS_CRITSEC_H

#include <pthread.h>

#include "zekt/zekt_os.h"

namespace ZEKT {
namespace os {

inline ResultCode enter(ZEKT_OS_CRITICALSECTION* crit) {
    if (crit == nullptr) return RESULT_INVALID_ARGUMENT;
    return pthread_mutex_lock(&crit->mMutex) == 0 ? RESULT_OK : RESULT_OUT_OF_RESOURCES;
}

inline ResultCode leave(ZEKT_OS_CRITICALSECTION* crit) {
    if (crit == nullptr) return RESULT_INVALID_ARGUMENT;
    return pthread_mutex_unlock(&crit->mMutex) == 0 ? RESULT_OK : RESULT_OUT_OF_RESOURCES;
}

}  // namespace os
}  // namespace ZEKT

#endif
