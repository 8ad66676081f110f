// The Linux platform layer: heap memory, critical sections, thread identity,
// files, time, threads, semaphores, shared libraries and debug output.
// Every operation but the memory functions returns a ResultCode.
#ifndef ZEKT_OS_H
#define ZEKT_OS_H

#include <pthread.h>
#include <semaphore.h>
#include "zekt_types.h"

/// A critical section: exactly one recursive POSIX mutex.
struct ZEKT_OS_CRITICALSECTION {
    pthread_mutex_t mMutex;
};

/// A counting semaphore: one unnamed POSIX semaphore, private to the process.
struct ZEKT_OS_SEMAPHORE {
    sem_t mSem;
};

/// A shared library: the loader's handle as dlopen returns it.
struct ZEKT_OS_LIBRARY;

/// Thread priorities; values of 3 and above, and below -2, are accepted too.
enum ZEKT_THREAD_PRIORITY : int32_t {
    ZEKT_THREAD_PRIORITY_LOWEST = -2,
    ZEKT_THREAD_PRIORITY_LOW = -1,
    ZEKT_THREAD_PRIORITY_NORMAL = 0,
    ZEKT_THREAD_PRIORITY_HIGH = 1,
    ZEKT_THREAD_PRIORITY_HIGHER = 2,
    ZEKT_THREAD_PRIORITY_CRITICAL = 3,
};

/// The one static critical section that every pool over a memory block shares.
extern ZEKT_API ZEKT_OS_CRITICALSECTION gMemoryCrit;

/// malloc(size); null on failure.
ZEKT_API void* ZEKT_OS_Memory_Alloc(int size);
/// realloc(block, size); on failure null, and the old block stays valid.
ZEKT_API void* ZEKT_OS_Memory_Realloc(void* block, int size);
/// free(block); null does nothing.
ZEKT_API void ZEKT_OS_Memory_Free(void* block);

/// Creates a recursive critical section: gMemoryCrit when useStatic, else
/// storage from the global pool. Null place: RESULT_INVALID_ARGUMENT.
ZEKT_API ResultCode ZEKT_OS_CriticalSection_Create(ZEKT_OS_CRITICALSECTION** crit, bool useStatic);
/// Destroys it and gives pool storage back. Null: RESULT_INVALID_ARGUMENT.
ZEKT_API ResultCode ZEKT_OS_CriticalSection_Free(ZEKT_OS_CRITICALSECTION* crit);
/// Locks (recursively). Null: RESULT_INVALID_ARGUMENT; lock failure: RESULT_OUT_OF_RESOURCES.
ZEKT_API ResultCode ZEKT_OS_CriticalSection_Enter(ZEKT_OS_CRITICALSECTION* crit);
/// Unlocks. Null: RESULT_INVALID_ARGUMENT; not the holder: RESULT_OUT_OF_RESOURCES.
ZEKT_API ResultCode ZEKT_OS_CriticalSection_Leave(ZEKT_OS_CRITICALSECTION* crit);
/// Stores the thread identity (the process id, never 0); always RESULT_OK.
ZEKT_API ResultCode ZEKT_OS_Thread_GetCurrentID(unsigned int* id);

/// fopen(path, mode): the mode text chooses the access; `flags` is ignored on
/// this platform. Always stores the stream in `handle`, null on failure. When
/// `size` is given, stores the stream's length (0xffffffff where it has none,
/// e.g. a pipe) and leaves it at offset 0. Failure: RESULT_CANNOT_OPEN, size
/// untouched. `path`, `mode` and `handle` must be valid.
ZEKT_API ResultCode ZEKT_OS_File_Open(const char* path, char* mode, int flags, unsigned int* size, void** handle);
/// fclose. Null: RESULT_INVALID_ARGUMENT.
ZEKT_API ResultCode ZEKT_OS_File_Close(void* handle);
/// fread of up to `wanted` bytes; stores the count read. RESULT_END_OF_FILE
/// whenever the stream's end indicator is set (also with a partial count; it
/// stays set until a seek), else RESULT_IO_ERROR whenever its error indicator
/// is (it is never cleared). Null handle: RESULT_INVALID_ARGUMENT, count not
/// written. `destination` and `read` must be valid.
ZEKT_API ResultCode ZEKT_OS_File_Read(void* handle, void* destination, unsigned int wanted, unsigned int* read);
/// fseek from the start; clears the end indicator. The offset is the stream's
/// signed long: on 32-bit x86, 2^31 and above are refused. Refused:
/// RESULT_IO_ERROR. Null: RESULT_INVALID_ARGUMENT.
ZEKT_API ResultCode ZEKT_OS_File_Seek(void* handle, unsigned int offset);
/// Writes the text to standard error exactly (no prefix, no line break);
/// always RESULT_OK. `text` must be valid.
ZEKT_API ResultCode ZEKT_OS_Debug_OutputStr(const char* text);
/// Stores microseconds at millisecond resolution (a multiple of 1000 until it
/// wraps) since the whole second of the process's first query, modulo 2^32
/// (about 71.6 minutes); always RESULT_OK. Any thread. `timeStamp` must be valid.
ZEKT_API ResultCode ZEKT_OS_Time_GetNs(unsigned int* timeStamp);
/// Sleeps the calling thread for the whole time (any 32-bit count, no wrap);
/// a signal may cut it short. Always RESULT_OK.
ZEKT_API ResultCode ZEKT_OS_Time_Sleep(unsigned int milliseconds);
/// Starts a thread that calls fn(arg) and ends when it returns; the thread's
/// exit value is fn's result. Scheduling: priority 3 and above SCHED_FIFO 99,
/// 2 SCHED_FIFO 94, 1 SCHED_FIFO 90, 0 and below SCHED_OTHER 0; where the
/// process may not set it, the thread keeps the scheduling it started with
/// (the creator's) and creation still succeeds. The thread may run before its
/// scheduling is applied. Stores the pthread_t in `handle`; the thread is not
/// detached, so the caller may pthread_join it. `name`, `stack` and
/// `stackSize` are ignored on this platform; `fn` must be valid.
/// Null `handle`: RESULT_INVALID_ARGUMENT, no thread. Refused:
/// RESULT_OUT_OF_RESOURCES, `handle` untouched.
ZEKT_API ResultCode ZEKT_OS_Thread_Create(const char* name, unsigned int (*fn)(void*), void* arg,
                                          ZEKT_THREAD_PRIORITY priority, void* stack, int stackSize, void** handle);
/// Does nothing (neither joins, detaches nor cancels); RESULT_OK.
ZEKT_API ResultCode ZEKT_OS_Thread_Destroy(void* handle);
/// Creates a semaphore with count 0, storage from the global pool (ZEKT::gGlobal
/// must be set). Null place: RESULT_INVALID_ARGUMENT; no storage or no
/// semaphore: RESULT_OUT_OF_RESOURCES, place untouched.
ZEKT_API ResultCode ZEKT_OS_Semaphore_Create(ZEKT_OS_SEMAPHORE** sem);
/// Destroys it and gives its storage back; no thread may be waiting on it.
/// Null: RESULT_INVALID_ARGUMENT, nothing done.
ZEKT_API ResultCode ZEKT_OS_Semaphore_Free(ZEKT_OS_SEMAPHORE* sem);
/// Blocks until the count is above 0 and lowers it. Null: RESULT_INVALID_ARGUMENT;
/// failure, including a wait cut short by a signal: RESULT_OUT_OF_RESOURCES. Any thread.
ZEKT_API ResultCode ZEKT_OS_Semaphore_Wait(ZEKT_OS_SEMAPHORE* sem);
/// Raises the count by one; the flag is ignored on this platform. Null:
/// RESULT_INVALID_ARGUMENT; failure: RESULT_OUT_OF_RESOURCES. Any thread.
ZEKT_API ResultCode ZEKT_OS_Semaphore_Signal(ZEKT_OS_SEMAPHORE* sem, bool flag);
/// dlopen(path, RTLD_LAZY); always stores the loader's handle, null on failure.
/// Null argument: RESULT_INVALID_ARGUMENT, nothing written; failure: RESULT_CANNOT_OPEN.
ZEKT_API ResultCode ZEKT_OS_Library_Load(const char* path, ZEKT_OS_LIBRARY** library);
/// dlsym, stored in `address`; a null library searches the process's global
/// scope. Not found: RESULT_INVALID_ARGUMENT with null stored. `name` and
/// `address` must be valid.
ZEKT_API ResultCode ZEKT_OS_Library_GetProcAddress(ZEKT_OS_LIBRARY* library, const char* name, void** address);
/// dlclose; addresses taken through it become invalid. Null: RESULT_INVALID_ARGUMENT.
ZEKT_API ResultCode ZEKT_OS_Library_Free(ZEKT_OS_LIBRARY* library);

#if defined(__i386__)
static_assert(sizeof(ZEKT_OS_CRITICALSECTION) == 24, "critical section is one mutex");
static_assert(sizeof(ZEKT_OS_SEMAPHORE) == 16, "semaphore is one sem_t");
#endif
#if defined(__x86_64__)
static_assert(sizeof(ZEKT_OS_CRITICALSECTION) == 40, "critical section is one mutex");
static_assert(sizeof(ZEKT_OS_SEMAPHORE) == 32, "semaphore is one sem_t");
#endif

#endif
