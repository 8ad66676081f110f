// Thread identity: the process id, shared by every thread of the process and
// never 0. The pool's memory counters are matched by it.
#include <unistd.h>

#include "zekt/zekt_os.h"

ResultCode ZEKT_OS_Thread_GetCurrentID(unsigned int* id) {
    *id = static_cast<unsigned int>(getpid());
    return RESULT_OK;
}
