// Thread creation with the platform's priority mapping.
//
// The caller's thread function returns unsigned int, the system's start
// routine returns void*: a small start record carries the function and its
// argument to the new thread, which calls the function with its own signature.
#include <pthread.h>
#include <sched.h>
#include <stdint.h>
#include <stdlib.h>

#include "zekt/zekt_os.h"

static_assert(sizeof(pthread_t) <= sizeof(void*), "a thread handle holds a pthread_t");

namespace {

typedef unsigned int (*ThreadFunction)(void*);

/// What the new thread needs to call the caller's function. The creator
/// allocates it; once the thread exists, the thread owns it and frees it
/// before calling the function. If the thread is refused, the creator frees it.
struct StartRecord {
    ThreadFunction mFunction;
    void* mArgument;
};

/// The system's start routine. Its result is the function's unsigned result,
/// for whoever joins the thread.
void* threadStart(void* record) {
    StartRecord start = *static_cast<StartRecord*>(record);
    free(record);
    return reinterpret_cast<void*>(static_cast<uintptr_t>(start.mFunction(start.mArgument)));
}

struct Scheduling {
    int mPolicy;
    int mPriority;
};

/// 3 and above: FIFO 99; 2: FIFO 94; 1: FIFO 90; 0 and below: OTHER 0.
Scheduling schedulingFor(ZEKT_THREAD_PRIORITY priority) {
    if (priority >= ZEKT_THREAD_PRIORITY_CRITICAL) {
        return {SCHED_FIFO, 99};
    }
    if (priority == ZEKT_THREAD_PRIORITY_HIGHER) {
        return {SCHED_FIFO, 94};
    }
    if (priority == ZEKT_THREAD_PRIORITY_HIGH) {
        return {SCHED_FIFO, 90};
    }
    return {SCHED_OTHER, 0};
}

}  // namespace

ResultCode ZEKT_OS_Thread_Create(const char* name, unsigned int (*fn)(void*), void* arg, ZEKT_THREAD_PRIORITY priority,
                                 void* stack, int stackSize, void** handle) {
    (void)name;  // threads have no names on this platform
    (void)stack;
    (void)stackSize;
    if (handle == nullptr) {
        return RESULT_INVALID_ARGUMENT;
    }
    StartRecord* record = static_cast<StartRecord*>(malloc(sizeof(StartRecord)));
    if (record == nullptr) {
        return RESULT_OUT_OF_RESOURCES;
    }
    record->mFunction = fn;
    record->mArgument = arg;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, threadStart, record) != 0) {
        free(record);
        return RESULT_OUT_OF_RESOURCES;
    }
    // Refused where the process may not schedule in real time: the thread
    // then keeps the scheduling it started with.
    const Scheduling scheduling = schedulingFor(priority);
    sched_param param = {};
    param.sched_priority = scheduling.mPriority;
    pthread_setschedparam(thread, scheduling.mPolicy, &param);
    *handle = reinterpret_cast<void*>(thread);
    return RESULT_OK;
}

ResultCode ZEKT_OS_Thread_Destroy(void* handle) {
    (void)handle;  // the thread ends by returning from its function
    return RESULT_OK;
}
