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

/// fopen(path, mode); stores the stream (null on failure) and, when `size`
/// is given, the file's size. Failure: RESULT_CANNOT_OPEN.
ZEKT_API ResultCode ZEKT_OS_File_Open(const char* path, char* mode, int flags, unsigned int* size,
                                      void** handle);
/// fclose. Null: RESULT_INVALID_ARGUMENT.
ZEKT_API ResultCode ZEKT_OS_File_Close(void* handle);
/// fread; RESULT_END_OF_FILE once the stream's end indicator is set, else
/// RESULT_IO_ERROR when its error indicator is. Null: RESULT_INVALID_ARGUMENT.
ZEKT_API ResultCode ZEKT_OS_File_Read(void* handle, void* destination, unsigned int wanted,
                                      unsigned int* read);
/// fseek from the start. Refused: RESULT_IO_ERROR. Null: RESULT_INVALID_ARGUMENT.
ZEKT_API ResultCode ZEKT_OS_File_Seek(void* handle, unsigned int offset);
/// Writes the text to standard error exactly; always RESULT_OK.
ZEKT_API ResultCode ZEKT_OS_Debug_OutputStr(const char* text);
/// Stores microseconds at millisecond resolution since the first query's second; RESULT_OK.
ZEKT_API ResultCode ZEKT_OS_Time_GetNs(unsigned int* timeStamp);
/// Sleeps the calling thread; RESULT_OK.
ZEKT_API ResultCode ZEKT_OS_Time_Sleep(unsigned int milliseconds);
/// Starts a thread running fn(arg) with the mapped scheduling. Null handle
/// place: RESULT_INVALID_ARGUMENT; refused: RESULT_OUT_OF_RESOURCES.
ZEKT_API ResultCode ZEKT_OS_Thread_Create(const char* name, unsigned int (*fn)(void*), void* arg,
                                          ZEKT_THREAD_PRIORITY priority, void* stack, int stackSize,
                                          void** handle);
/// Does nothing; RESULT_OK.
ZEKT_API ResultCode ZEKT_OS_Thread_Destroy(void* handle);
/// Creates a semaphore with count 0 from the global pool.
ZEKT_API ResultCode ZEKT_OS_Semaphore_Create(ZEKT_OS_SEMAPHORE** sem);
/// Destroys it and gives its storage back. Null: RESULT_INVALID_ARGUMENT.
ZEKT_API ResultCode ZEKT_OS_Semaphore_Free(ZEKT_OS_SEMAPHORE* sem);
/// Waits until the count is above 0 and lowers it.
ZEKT_API ResultCode ZEKT_OS_Semaphore_Wait(ZEKT_OS_SEMAPHORE* sem);
/// Raises the count; the flag is ignored on this platform.
ZEKT_API ResultCode ZEKT_OS_Semaphore_Signal(ZEKT_OS_SEMAPHORE* sem, bool flag);
/// dlopen(path, RTLD_LAZY). Null argument: RESULT_INVALID_ARGUMENT; failure: RESULT_CANNOT_OPEN.
ZEKT_API ResultCode ZEKT_OS_Library_Load(const char* path, ZEKT_OS_LIBRARY** library);
/// dlsym; a null library searches the process's global scope. Not found: RESULT_INVALID_ARGUMENT.
ZEKT_API ResultCode ZEKT_OS_Library_GetProcAddress(ZEKT_OS_LIBRARY* library, const char* name,
                                                   void** address);
/// dlclose. Null: RESULT_INVALID_ARGUMENT.
ZEKT_API ResultCode ZEKT_OS_Library_Free(ZEKT_OS_LIBRARY* library);

#if defined(__i386__)
static_assert(sizeof(ZEKT_OS_CRITICALSECTION) == 24, "critical section is one mutex");
static_assert(sizeof(ZEKT_OS_SEMAPHORE) == 16, "semaphore is one sem_t");
#endif

#endif
