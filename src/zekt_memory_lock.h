// The pool's critical section held for a scope: every operation of the pool
// that reads or writes its bitmap, statistics or counter table holds it.
#ifndef ZEKT_MEMORY_LOCK_H
#define ZEKT_MEMORY_LOCK_H

#include "zekt_os_critsec.h"

namespace ZEKT {

/// Enters `crit` at construction and leaves it at destruction; a null
/// critical section (a pool laid without one) is not locked.
class PoolLock {
public:
    explicit PoolLock(ZEKT_OS_CRITICALSECTION* crit) : mCrit(crit) { os::enter(mCrit); }
    ~PoolLock() { os::leave(mCrit); }
    PoolLock(const PoolLock&) = delete;
    PoolLock& operator=(const PoolLock&) = delete;

private:
    ZEKT_OS_CRITICALSECTION* mCrit;
};

}  // namespace ZEKT

#endif
