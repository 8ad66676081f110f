/* The real-time probe of zekt-host: counts the calls of allocation, lock and
 * system-call functions that anything in the process makes while the probe
 * is armed. zekt-host defines these functions itself (rt_probe.c) and exports
 * them, so a loaded plug-in's calls reach them before the C library; each one
 * counts and then forwards to the next definition. In AddressSanitizer builds
 * the allocator's own hooks count allocations instead. */
#ifndef ZEKT_HOST_RT_PROBE_H
#define ZEKT_HOST_RT_PROBE_H

#ifdef __cplusplus
extern "C" {
#endif

enum { ZEKT_PROBE_MAX_NAMES = 8 };

/** What the probe saw between arm and disarm. */
struct ZektProbeCounts {
    unsigned allocations;                   /**< malloc, calloc, realloc, free and the aligned allocators */
    unsigned locks;                         /**< pthread mutex, rwlock, spin, condition and semaphore calls */
    unsigned syscalls;                      /**< system-call wrappers and stdio output */
    unsigned names;                         /**< how many entries of name are set */
    const char* name[ZEKT_PROBE_MAX_NAMES]; /**< the first distinct functions called */
};

/** Prepares the probe (resolves the forwarded functions, installs the
 *  allocator hooks of sanitizer builds). Returns 1 when every interposed
 *  function is the one the process's global scope resolves to, else 0 with
 *  the first one that is not in *missing. Call from one thread, unarmed. */
int zekt_probe_setup(const char** missing);
/** Clears the counts and starts counting, for every thread. */
void zekt_probe_arm(void);
/** Stops counting and copies the counts out. */
void zekt_probe_disarm(struct ZektProbeCounts* counts);
/** Bytes the process's heap holds in live allocations. */
unsigned long zekt_probe_heap_in_use(void);

#ifdef __cplusplus
}
#endif

#endif
