/* The real-time probe: zekt-host's own definitions of the allocation, lock and
 * system-call functions. The executable exports them (rt_probe.dynlist), so a
 * plug-in loaded later binds its calls here before the C library. Each one
 * notes the call while the probe is armed and forwards to the next definition
 * (the C library's, or a sanitizer's interceptor). Every forward is resolved
 * in zekt_probe_setup, so an armed window never calls the dynamic loader.
 *
 * The C library declares these functions with their own types; this file
 * declares none of them and uses ABI-equal types instead (built with
 * -fno-builtin, and for 32-bit x86 only: long is the size of a pointer). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdarg.h>
#include <stddef.h>

#include "validate/rt_probe.h"

/* The values index gCount, so a new kind needs a larger array there, a longer loop in
   zekt_probe_arm and a field to receive it in zekt_probe_disarm. */
enum { KIND_ALLOC, KIND_LOCK, KIND_SYSCALL };

/* Nonzero while a window is open. The wrappers can run in any thread of the process, so this flag
   and the tables below are read and written through atomic operations and need no lock, which
   would itself be a call the probe counts. */
static int gArmed;
static unsigned gCount[3];
/* Pointers to the wrappers' string literals, not copies: noting a name allocates nothing, and the
   pointers stay valid after the window. */
static const char* gNames[ZEKT_PROBE_MAX_NAMES];
/* Counts slots handed out, not names stored, so it can grow past ZEKT_PROBE_MAX_NAMES. Readers
   must clamp it before using it as an index bound. */
static unsigned gNameCount;

/* Called by each wrapper before it forwards. It adds one to the count of its kind and records the
   name if it is new, using nothing but atomic operations, so noting a call cannot lead back into a
   wrapper. */
static void note(int kind, const char* name) {
    /* Calls outside a window leave here and change nothing. The acquire pairs with the release in
       zekt_probe_arm: a thread that sees the flag set also sees the cleared tables. */
    if (!__atomic_load_n(&gArmed, __ATOMIC_ACQUIRE)) return;
    __atomic_fetch_add(&gCount[kind], 1u, __ATOMIC_RELAXED);
    unsigned n = __atomic_load_n(&gNameCount, __ATOMIC_ACQUIRE);
    /* Compares pointers, not text. That is enough because a wrapper passes the same literal each
       time, so its second call ends here with the count raised and no new name. */
    for (unsigned i = 0; i < n && i < ZEKT_PROBE_MAX_NAMES; ++i)
        if (__atomic_load_n(&gNames[i], __ATOMIC_RELAXED) == name) return;
    /* Taking the slot number first gives two threads different slots even when they add names at
       the same moment. If both are making the first call of the same function, its name may be
       listed twice, but the count stays right. With the table full, the slot is at or beyond the
       limit and the name is dropped, while the call has already been counted. */
    unsigned slot = __atomic_fetch_add(&gNameCount, 1u, __ATOMIC_ACQ_REL);
    if (slot < ZEKT_PROBE_MAX_NAMES) __atomic_store_n(&gNames[slot], name, __ATOMIC_RELEASE);
}

/* The next definition after zekt-host's, or null when the C library lacks it. */
static void* lookup(void** slot, const char* name, const char* version) {
    /* A filled slot is returned without touching the dynamic loader, which is what lets the
       wrappers run inside an armed window once setup has filled the slots. */
    void* p = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    if (p) return p;
    /* The named version goes first because glibc can carry several versions of one symbol, such as
       pthread_cond_wait with an older condition variable layout, and a lookup by name alone may
       pick the wrong one. RTLD_NEXT starts the search after this executable, so a wrapper does not
       find itself. */
    if (version) p = dlvsym(RTLD_NEXT, name, version);
    /* Reached for rows without a version, and also when the C library does not have the version
       asked for; the default definition is used then. */
    if (!p) p = dlsym(RTLD_NEXT, name);
    /* Threads that race here look up the same symbol and store the same address. A null result is
       not stored, so a missing function is searched for again on the next call. */
    if (p) __atomic_store_n(slot, p, __ATOMIC_RELEASE);
    return p;
}

/* As lookup, for a call: trapping beats calling null. */
static void* resolve(void** slot, const char* name, const char* version) {
    /* After setup this is a plain load of the slot. A wrapper called before setup, for example
       while the program starts, goes to the dynamic loader here and fills the slot itself. */
    void* p = lookup(slot, name, version);
    if (!p) __builtin_trap();
    return p;
}

/* kind, result, name, symbol version (0: the default), parameters, arguments */
#define PROBE_FIXED(X)                                                                                                 \
    X(KIND_LOCK, int, pthread_mutex_lock, 0, (void* m), (m))                                                           \
    X(KIND_LOCK, int, pthread_mutex_trylock, 0, (void* m), (m))                                                        \
    X(KIND_LOCK, int, pthread_mutex_unlock, 0, (void* m), (m))                                                         \
    X(KIND_LOCK, int, pthread_mutex_timedlock, 0, (void* m, const void* t), (m, t))                                    \
    X(KIND_LOCK, int, pthread_mutex_init, 0, (void* m, const void* a), (m, a))                                         \
    X(KIND_LOCK, int, pthread_mutex_destroy, 0, (void* m), (m))                                                        \
    X(KIND_LOCK, int, pthread_rwlock_rdlock, 0, (void* l), (l))                                                        \
    X(KIND_LOCK, int, pthread_rwlock_wrlock, 0, (void* l), (l))                                                        \
    X(KIND_LOCK, int, pthread_rwlock_unlock, 0, (void* l), (l))                                                        \
    X(KIND_LOCK, int, pthread_spin_lock, 0, (void* l), (l))                                                            \
    X(KIND_LOCK, int, pthread_spin_unlock, 0, (void* l), (l))                                                          \
    X(KIND_LOCK, int, pthread_cond_wait, "GLIBC_2.3.2", (void* c, void* m), (c, m))                                    \
    X(KIND_LOCK, int, pthread_cond_timedwait, "GLIBC_2.3.2", (void* c, void* m, const void* t), (c, m, t))             \
    X(KIND_LOCK, int, pthread_cond_signal, "GLIBC_2.3.2", (void* c), (c))                                              \
    X(KIND_LOCK, int, pthread_cond_broadcast, "GLIBC_2.3.2", (void* c), (c))                                           \
    X(KIND_LOCK, int, sem_wait, "GLIBC_2.34", (void* s), (s))                                                          \
    X(KIND_LOCK, int, sem_trywait, "GLIBC_2.34", (void* s), (s))                                                       \
    X(KIND_LOCK, int, sem_timedwait, "GLIBC_2.34", (void* s, const void* t), (s, t))                                   \
    X(KIND_LOCK, int, sem_post, "GLIBC_2.34", (void* s), (s))                                                          \
    X(KIND_LOCK, int, pthread_mutex_clocklock, 0, (void* m, int c, const void* t), (m, c, t))                          \
    X(KIND_LOCK, int, __pthread_mutex_clocklock64, 0, (void* m, int c, const void* t), (m, c, t))                      \
    X(KIND_LOCK, int, __pthread_mutex_timedlock64, 0, (void* m, const void* t), (m, t))                                \
    X(KIND_LOCK, int, pthread_rwlock_tryrdlock, 0, (void* l), (l))                                                     \
    X(KIND_LOCK, int, pthread_rwlock_trywrlock, 0, (void* l), (l))                                                     \
    X(KIND_LOCK, int, pthread_rwlock_timedrdlock, 0, (void* l, const void* t), (l, t))                                 \
    X(KIND_LOCK, int, pthread_rwlock_timedwrlock, 0, (void* l, const void* t), (l, t))                                 \
    X(KIND_LOCK, int, __pthread_rwlock_timedrdlock64, 0, (void* l, const void* t), (l, t))                             \
    X(KIND_LOCK, int, __pthread_rwlock_timedwrlock64, 0, (void* l, const void* t), (l, t))                             \
    X(KIND_LOCK, int, pthread_spin_trylock, 0, (void* l), (l))                                                         \
    X(KIND_LOCK, int, __pthread_cond_timedwait64, 0, (void* c, void* m, const void* t), (c, m, t))                     \
    X(KIND_LOCK, int, sem_clockwait, 0, (void* s, int c, const void* t), (s, c, t))                                    \
    X(KIND_LOCK, int, __sem_clockwait64, 0, (void* s, int c, const void* t), (s, c, t))                                \
    X(KIND_LOCK, int, __sem_timedwait64, 0, (void* s, const void* t), (s, t))                                          \
    X(KIND_SYSCALL, long, read, 0, (int fd, void* b, unsigned long n), (fd, b, n))                                     \
    X(KIND_SYSCALL, long, write, 0, (int fd, const void* b, unsigned long n), (fd, b, n))                              \
    X(KIND_SYSCALL, long, pread, 0, (int fd, void* b, unsigned long n, long o), (fd, b, n, o))                         \
    X(KIND_SYSCALL, long, pwrite, 0, (int fd, const void* b, unsigned long n, long o), (fd, b, n, o))                  \
    X(KIND_SYSCALL, long, pread64, 0, (int fd, void* b, unsigned long n, long long o), (fd, b, n, o))                  \
    X(KIND_SYSCALL, long, pwrite64, 0, (int fd, const void* b, unsigned long n, long long o), (fd, b, n, o))           \
    X(KIND_SYSCALL, long, readv, 0, (int fd, const void* v, int n), (fd, v, n))                                        \
    X(KIND_SYSCALL, long, writev, 0, (int fd, const void* v, int n), (fd, v, n))                                       \
    X(KIND_SYSCALL, int, close, 0, (int fd), (fd))                                                                     \
    X(KIND_SYSCALL, long, lseek, 0, (int fd, long o, int w), (fd, o, w))                                               \
    X(KIND_SYSCALL, long long, lseek64, 0, (int fd, long long o, int w), (fd, o, w))                                   \
    X(KIND_SYSCALL, int, fsync, 0, (int fd), (fd))                                                                     \
    X(KIND_SYSCALL, int, poll, 0, (void* f, unsigned long n, int t), (f, n, t))                                        \
    X(KIND_SYSCALL, int, select, 0, (int n, void* r, void* w, void* e, void* t), (n, r, w, e, t))                      \
    X(KIND_SYSCALL, void*, mmap, 0, (void* a, unsigned long n, int p, int f, int fd, long o), (a, n, p, f, fd, o))     \
    X(KIND_SYSCALL, void*, mmap64, 0, (void* a, unsigned long n, int p, int f, int fd, long long o),                   \
      (a, n, p, f, fd, o))                                                                                             \
    X(KIND_SYSCALL, int, munmap, 0, (void* a, unsigned long n), (a, n))                                                \
    X(KIND_SYSCALL, int, mprotect, 0, (void* a, unsigned long n, int p), (a, n, p))                                    \
    X(KIND_SYSCALL, int, madvise, 0, (void* a, unsigned long n, int p), (a, n, p))                                     \
    X(KIND_SYSCALL, int, brk, 0, (void* a), (a))                                                                       \
    X(KIND_SYSCALL, void*, sbrk, 0, (long n), (n))                                                                     \
    X(KIND_SYSCALL, int, nanosleep, 0, (const void* r, void* left), (r, left))                                         \
    X(KIND_SYSCALL, int, __nanosleep64, 0, (const void* r, void* left), (r, left))                                     \
    X(KIND_SYSCALL, int, clock_nanosleep, 0, (int c, int f, const void* r, void* left), (c, f, r, left))               \
    X(KIND_SYSCALL, int, __clock_nanosleep_time64, 0, (int c, int f, const void* r, void* left), (c, f, r, left))      \
    X(KIND_SYSCALL, int, usleep, 0, (unsigned u), (u))                                                                 \
    X(KIND_SYSCALL, unsigned, sleep, 0, (unsigned s), (s))                                                             \
    X(KIND_SYSCALL, int, sched_yield, 0, (void), ())                                                                   \
    X(KIND_SYSCALL, int, gettimeofday, 0, (void* tv, void* tz), (tv, tz))                                              \
    X(KIND_SYSCALL, int, __gettimeofday64, 0, (void* tv, void* tz), (tv, tz))                                          \
    X(KIND_SYSCALL, int, clock_gettime, 0, (int c, void* t), (c, t))                                                   \
    X(KIND_SYSCALL, int, __clock_gettime64, 0, (int c, void* t), (c, t))                                               \
    X(KIND_SYSCALL, long, time, 0, (long* t), (t))                                                                     \
    X(KIND_SYSCALL, long long, __time64, 0, (long long* t), (t))                                                       \
    X(KIND_SYSCALL, int, getpid, 0, (void), ())                                                                        \
    X(KIND_SYSCALL, int, fstat, 0, (int fd, void* st), (fd, st))                                                       \
    X(KIND_SYSCALL, int, fstat64, 0, (int fd, void* st), (fd, st))                                                     \
    X(KIND_SYSCALL, int, __fstat64_time64, 0, (int fd, void* st), (fd, st))                                            \
    X(KIND_SYSCALL, int, stat, 0, (const char* p, void* st), (p, st))                                                  \
    X(KIND_SYSCALL, int, stat64, 0, (const char* p, void* st), (p, st))                                                \
    X(KIND_SYSCALL, int, __stat64_time64, 0, (const char* p, void* st), (p, st))                                       \
    X(KIND_SYSCALL, int, lstat, 0, (const char* p, void* st), (p, st))                                                 \
    X(KIND_SYSCALL, int, lstat64, 0, (const char* p, void* st), (p, st))                                               \
    X(KIND_SYSCALL, int, __lstat64_time64, 0, (const char* p, void* st), (p, st))                                      \
    X(KIND_SYSCALL, int, fstatat, 0, (int d, const char* p, void* st, int f), (d, p, st, f))                           \
    X(KIND_SYSCALL, int, fstatat64, 0, (int d, const char* p, void* st, int f), (d, p, st, f))                         \
    X(KIND_SYSCALL, int, __fstatat64_time64, 0, (int d, const char* p, void* st, int f), (d, p, st, f))                \
    X(KIND_SYSCALL, int, statx, 0, (int d, const char* p, int f, unsigned m, void* st), (d, p, f, m, st))              \
    X(KIND_SYSCALL, long, getrandom, 0, (void* b, unsigned long n, unsigned f), (b, n, f))                             \
    X(KIND_SYSCALL, int, getentropy, 0, (void* b, unsigned long n), (b, n))                                            \
    X(KIND_SYSCALL, int, ppoll, 0, (void* f, unsigned long n, const void* t, const void* m), (f, n, t, m))             \
    X(KIND_SYSCALL, int, __ppoll64, 0, (void* f, unsigned long n, const void* t, const void* m), (f, n, t, m))         \
    X(KIND_SYSCALL, int, __select64, 0, (int n, void* r, void* w, void* e, void* t), (n, r, w, e, t))                  \
    X(KIND_SYSCALL, int, pselect, 0, (int n, void* r, void* w, void* e, const void* t, const void* m),                 \
      (n, r, w, e, t, m))                                                                                              \
    X(KIND_SYSCALL, int, __pselect64, 0, (int n, void* r, void* w, void* e, const void* t, const void* m),             \
      (n, r, w, e, t, m))                                                                                              \
    X(KIND_SYSCALL, int, epoll_wait, 0, (int e, void* v, int n, int t), (e, v, n, t))                                  \
    X(KIND_SYSCALL, int, epoll_pwait, 0, (int e, void* v, int n, int t, const void* m), (e, v, n, t, m))               \
    X(KIND_SYSCALL, int, eventfd_read, 0, (int fd, void* v), (fd, v))                                                  \
    X(KIND_SYSCALL, int, eventfd_write, 0, (int fd, unsigned long long v), (fd, v))                                    \
    X(KIND_SYSCALL, int, socket, 0, (int d, int t, int p), (d, t, p))                                                  \
    X(KIND_SYSCALL, int, connect, 0, (int s, const void* a, unsigned l), (s, a, l))                                    \
    X(KIND_SYSCALL, long, send, 0, (int s, const void* b, unsigned long n, int f), (s, b, n, f))                       \
    X(KIND_SYSCALL, long, recv, 0, (int s, void* b, unsigned long n, int f), (s, b, n, f))                             \
    X(KIND_SYSCALL, long, sendto, 0, (int s, const void* b, unsigned long n, int f, const void* a, unsigned l),        \
      (s, b, n, f, a, l))                                                                                              \
    X(KIND_SYSCALL, long, recvfrom, 0, (int s, void* b, unsigned long n, int f, void* a, void* l), (s, b, n, f, a, l)) \
    X(KIND_SYSCALL, long, sendmsg, 0, (int s, const void* m, int f), (s, m, f))                                        \
    X(KIND_SYSCALL, long, recvmsg, 0, (int s, void* m, int f), (s, m, f))                                              \
    X(KIND_SYSCALL, int, pthread_create, 0, (void* t, const void* a, void* f, void* arg), (t, a, f, arg))              \
    X(KIND_SYSCALL, int, gettid, 0, (void), ())                                                                        \
    X(KIND_SYSCALL, unsigned long, fwrite, 0, (const void* p, unsigned long s, unsigned long n, void* f),              \
      (p, s, n, f))                                                                                                    \
    X(KIND_SYSCALL, int, fputs, 0, (const char* s, void* f), (s, f))                                                   \
    X(KIND_SYSCALL, int, puts, 0, (const char* s), (s))                                                                \
    X(KIND_SYSCALL, int, fputc, 0, (int c, void* f), (c, f))                                                           \
    X(KIND_SYSCALL, int, putc, 0, (int c, void* f), (c, f))                                                            \
    X(KIND_SYSCALL, int, putchar, 0, (int c), (c))                                                                     \
    X(KIND_SYSCALL, int, fflush, 0, (void* f), (f))                                                                    \
    X(KIND_SYSCALL, int, vprintf, 0, (const char* fmt, va_list ap), (fmt, ap))                                         \
    X(KIND_SYSCALL, int, vfprintf, 0, (void* f, const char* fmt, va_list ap), (f, fmt, ap))

/* Turns one row into a slot and a wrapper. The row for close becomes next_close and a function
   close(int fd) that notes "close" as a system call, casts the resolved address to int(*)(int fd)
   and calls it with (fd). The args column brings its own parentheses, so it forms the call
   directly, and an empty () serves functions without parameters. */
#define PROBE_DEFINE(kind, ret, name, version, params, args)               \
    static void* next_##name;                                              \
    ret name params {                                                      \
        note(kind, #name);                                                 \
        return ((ret(*) params)resolve(&next_##name, #name, version))args; \
    }
/* Must stand before printf and fprintf below, because it also defines the next_vprintf and
   next_vfprintf slots they forward through. */
PROBE_FIXED(PROBE_DEFINE)

/* The variadic ones forward what their callers can have passed. */
static void* next_open;
/* Cannot be a row of PROBE_FIXED, since the third argument is there for some flags only and has to
   be fetched by hand. */
int open(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    /* The mode is read just when the caller must have passed one: with O_CREAT (0100) or O_TMPFILE
       (020200000). O_TMPFILE includes the O_DIRECTORY bit, so the whole mask is compared: flags of
       0200000 alone give 0200000, not 020200000, and mode stays 0. Fetching an argument that was
       not passed would be undefined. */
    int mode = (flags & 0100) || (flags & 020200000) == 020200000 ? va_arg(ap, int) : 0;
    va_end(ap);
    note(KIND_SYSCALL, "open");
    return ((int (*)(const char*, int, ...))resolve(&next_open, "open", 0))(path, flags, mode);
}
static void* next_open64;
/* A separate symbol from open, so it needs its own wrapper and slot; a caller built for large
   files binds to this name. The mode follows the same rule as in open. */
int open64(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    int mode = (flags & 0100) || (flags & 020200000) == 020200000 ? va_arg(ap, int) : 0;
    va_end(ap);
    note(KIND_SYSCALL, "open64");
    return ((int (*)(const char*, int, ...))resolve(&next_open64, "open64", 0))(path, flags, mode);
}
static void* next_openat;
/* As open, with the directory descriptor in front. The variable arguments still start after flags,
   so va_start names flags and not path. */
int openat(int dir, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    int mode = (flags & 0100) || (flags & 020200000) == 020200000 ? va_arg(ap, int) : 0;
    va_end(ap);
    note(KIND_SYSCALL, "openat");
    return ((int (*)(int, const char*, int, ...))resolve(&next_openat, "openat", 0))(dir, path, flags, mode);
}
static void* next_ioctl;
/* The argument may be an integer or a pointer depending on the request. It is fetched as one
   pointer-sized word, which holds either on 32-bit x86, and is handed on without being looked at. */
int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    note(KIND_SYSCALL, "ioctl");
    return ((int (*)(int, unsigned long, ...))resolve(&next_ioctl, "ioctl", 0))(fd, request, arg);
}
static void* next_fcntl;
/* Some commands take an int and others a pointer to a structure. As in ioctl, one pointer-sized
   word carries both kinds, so the wrapper needs no table of commands. */
int fcntl(int fd, int cmd, ...) {
    va_list ap;
    va_start(ap, cmd);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    note(KIND_SYSCALL, "fcntl");
    return ((int (*)(int, int, ...))resolve(&next_fcntl, "fcntl", 0))(fd, cmd, arg);
}
/* Sanitizer builds leave syscall alone: on this architecture the sanitizer's
 * runtime makes its own system calls through it, from before it has set
 * itself up (when this code cannot run) to the handling of each allocation. */
#if !defined(__SANITIZE_ADDRESS__)
static void* next_syscall;
/* Catches code that enters the kernel by number instead of through a named wrapper. Calls are
   noted under the one name "syscall", whatever the number, so a message does not tell which system
   call it was. */
long syscall(long number, ...) {
    va_list ap;
    va_start(ap, number);
    /* Linux system calls take at most six arguments, and each is the size of a long here, so six
       words cover any number without knowing which call it is. */
    long a[6];
    for (int i = 0; i < 6; ++i) a[i] = va_arg(ap, long);
    va_end(ap);
    note(KIND_SYSCALL, "syscall");
    return ((long (*)(long, ...))resolve(&next_syscall, "syscall", 0))(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
#endif
/* A va_list cannot be passed to another variadic function, so this forwards to vprintf. It goes
   straight to the next definition through next_vprintf, not to the wrapper above, so the call is
   not noted a second time under another name. */
int printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    note(KIND_SYSCALL, "printf");
    int r = ((int (*)(const char*, va_list))resolve(&next_vprintf, "vprintf", 0))(fmt, ap);
    /* ap must stay open until the forwarded call has returned, because that call reads the
       arguments through it. */
    va_end(ap);
    return r;
}
/* Built like printf, through the slot of vfprintf; the stream is handed on as an opaque pointer. */
int fprintf(void* f, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    note(KIND_SYSCALL, "fprintf");
    int r = ((int (*)(void*, const char*, va_list))resolve(&next_vfprintf, "vfprintf", 0))(f, fmt, ap);
    va_end(ap);
    return r;
}

/* What setup needs to check one wrapper: its exported name and version, its own address to compare
   with what the loader finds, and the slot to fill. A null next means there is no slot to fill:
   the wrapper forwards some other way. */
struct Entry {
    const char* name;
    const char* version;
    void* self;
    void** next;
};

/* Builds the table from the same rows as the wrappers, so a function added to PROBE_FIXED is
   defined, resolved and checked without a second edit. The comma ends the macro, which is why the
   first handwritten entry follows the list directly. */
#define PROBE_ENTRY(kind, ret, name, version, params, args) {#name, version, (void*)&name, &next_##name},
/* The handwritten wrappers must be added here by hand, or setup neither fills their slots nor
   notices that their calls go elsewhere. printf and fprintf have no slot, because the vprintf and
   vfprintf rows fill the ones they use. */
static const struct Entry kEntries[] = {
    PROBE_FIXED(PROBE_ENTRY){"open", 0, (void*)&open, &next_open},
    {"open64", 0, (void*)&open64, &next_open64},
    {"openat", 0, (void*)&openat, &next_openat},
    {"ioctl", 0, (void*)&ioctl, &next_ioctl},
    {"fcntl", 0, (void*)&fcntl, &next_fcntl},
#if !defined(__SANITIZE_ADDRESS__)
    {"syscall", 0, (void*)&syscall, &next_syscall},
#endif
    {"printf", 0, (void*)&printf, 0},
    {"fprintf", 0, (void*)&fprintf, 0},
};

#if defined(__SANITIZE_ADDRESS__)
/* The sanitizer owns the allocator; its hooks see every allocation and release. */
int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, unsigned long),
                                              void (*)(const volatile void*));
static void onAlloc(const volatile void* p, unsigned long n) {
    (void)p;
    (void)n;
    /* The hook receives an address and a size but not the function that was called, so calloc or
       realloc also shows up as "malloc" in a message. */
    note(KIND_ALLOC, "malloc");
}
static void onFree(const volatile void* p) {
    (void)p;
    /* Releases count as allocation calls too, as they do in the build without the sanitizer, so a
       strdup and free pair gives two in both. */
    note(KIND_ALLOC, "free");
}
unsigned long __sanitizer_get_current_allocated_bytes(void);
/* Asks the runtime for the total, since the hooks could not keep one: onFree is told the address
   but not the size. */
unsigned long zekt_probe_heap_in_use(void) { return __sanitizer_get_current_allocated_bytes(); }
static int installAllocationProbe(const char** missing) {
    /* Remembers success across calls, so that a repeated setup does not install the hooks twice
       and count each allocation double. After a failure it stays 0 and the next setup tries again. */
    static int installed;
    if (!installed) installed = __sanitizer_install_malloc_and_free_hooks(onAlloc, onFree) != 0;
    if (!installed) *missing = "the sanitizer's allocation hooks";
    return installed;
}
#else
/* The C library's allocator under its own names: no lookup, so these work
 * from the loader's first allocation on. */
void* __libc_malloc(unsigned long);
void* __libc_calloc(unsigned long, unsigned long);
void* __libc_realloc(void*, unsigned long);
void __libc_free(void*);
void* __libc_memalign(unsigned long, unsigned long);

/* Must not go through resolve: dlsym may allocate, which would lead back here before the slot is
   filled. __libc_malloc is bound directly and breaks that circle. */
void* malloc(unsigned long n) {
    note(KIND_ALLOC, "malloc");
    return __libc_malloc(n);
}
void* calloc(unsigned long count, unsigned long n) {
    note(KIND_ALLOC, "calloc");
    return __libc_calloc(count, n);
}
/* Counts as one call whether the block grows in place or moves, and also when p is null or the
   size is zero. */
void* realloc(void* p, unsigned long n) {
    note(KIND_ALLOC, "realloc");
    return __libc_realloc(p, n);
}
/* Noted before the pointer is looked at, so free(NULL) counts as a call although it releases
   nothing. */
void free(void* p) {
    note(KIND_ALLOC, "free");
    __libc_free(p);
}
void* memalign(unsigned long alignment, unsigned long n) {
    note(KIND_ALLOC, "memalign");
    return __libc_memalign(alignment, n);
}
/* Shares the allocator entry of memalign and differs in the name it notes. The block comes from
   the same heap, so free above can release it. */
void* aligned_alloc(unsigned long alignment, unsigned long n) {
    note(KIND_ALLOC, "aligned_alloc");
    return __libc_memalign(alignment, n);
}
static void* next_posix_memalign;
/* The one allocation wrapper here that forwards through a slot. installAllocationProbe fills it
   during setup, so a call in an armed window does not reach the dynamic loader. The error code is
   returned unchanged. */
int posix_memalign(void** out, unsigned long alignment, unsigned long n) {
    note(KIND_ALLOC, "posix_memalign");
    return ((int (*)(void**, unsigned long, unsigned long))resolve(&next_posix_memalign, "posix_memalign", 0))(
        out, alignment, n);
}
/* Must match glibc's struct mallinfo2 in the order, number and size of its fields, because
   mallinfo2 returns it by value and writes all ten. Its fields are size_t, which has the size of
   unsigned long here. */
struct MallocInfo {
    unsigned long arena, ordblks, smblks, hblks, hblkhd, usmblks, fsmblks, uordblks, fordblks, keepcost;
};
struct MallocInfo mallinfo2(void);
unsigned long zekt_probe_heap_in_use(void) {
    const struct MallocInfo info = mallinfo2();
    /* uordblks covers the blocks in use inside the arenas, and hblkhd the bytes in blocks that
       malloc mapped on their own. Large blocks usually belong to the second group, so leaving it
       out would hide them from the total. */
    return info.uordblks + info.hblkhd;
}
/* Nothing is installed in this build, as the definitions above already replace the C library's.
   What remains is to fill the one slot and prove that the process resolves these names to them. */
static int installAllocationProbe(const char** missing) {
    static const struct Entry alloc[] = {
        {"malloc", 0, (void*)&malloc, 0},
        {"calloc", 0, (void*)&calloc, 0},
        {"realloc", 0, (void*)&realloc, 0},
        {"free", 0, (void*)&free, 0},
        {"memalign", 0, (void*)&memalign, 0},
        {"aligned_alloc", 0, (void*)&aligned_alloc, 0},
        {"posix_memalign", 0, (void*)&posix_memalign, &next_posix_memalign},
    };
    for (unsigned i = 0; i < sizeof alloc / sizeof alloc[0]; ++i) {
        /* Applies to posix_memalign alone, the only entry with a slot. If the C library has no
           such function, the entry is passed over, as in zekt_probe_setup. */
        if (alloc[i].next && !lookup(alloc[i].next, alloc[i].name, alloc[i].version)) continue;
        if (dlsym(RTLD_DEFAULT, alloc[i].name) != alloc[i].self) {
            *missing = alloc[i].name;
            return 0;
        }
    }
    return 1;
}
#endif

/* Must succeed before the first window. It fills the forwarding slots and checks that each name
   leads to the wrapper here. It returns 1 when all do, or 0 with missing set to the first name
   that does not; on success missing is left as it was. */
int zekt_probe_setup(const char** missing) {
    for (unsigned i = 0; i < sizeof kEntries / sizeof kEntries[0]; ++i) {
        if (kEntries[i].next && !lookup(kEntries[i].next, kEntries[i].name, kEntries[i].version))
            continue; /* not in this C library: nothing can call it */
        /* RTLD_DEFAULT follows the global search order, where the executable comes first, so it
           finds what a library loaded later will normally bind to. If a wrapper is not exported,
           the C library's address comes back instead and differs from self. Without this
           comparison its calls would go by unnoted and a window would look free of them. */
        void* bound = dlsym(RTLD_DEFAULT, kEntries[i].name);
        if (bound != kEntries[i].self) {
            *missing = kEntries[i].name;
            return 0;
        }
    }
    /* Reached once the other wrappers are confirmed; the allocation side has its own version for
       each build and reports through the same missing pointer. */
    return installAllocationProbe(missing);
}

/* Opens a window from zero, so results do not add up across windows and a caller that wants a sum
   must keep it. Windows cannot be nested, since the tables are shared by the whole process and a
   second call would wipe the first one's counts. */
void zekt_probe_arm(void) {
    for (int i = 0; i < 3; ++i) __atomic_store_n(&gCount[i], 0u, __ATOMIC_RELAXED);
    /* Null marks a slot as not yet written, which zekt_probe_disarm relies on to skip it. */
    for (int i = 0; i < ZEKT_PROBE_MAX_NAMES; ++i) __atomic_store_n(&gNames[i], 0, __ATOMIC_RELAXED);
    __atomic_store_n(&gNameCount, 0u, __ATOMIC_RELAXED);
    /* Set last, with release order. If the flag went up first, a call from another thread could be
       noted and then wiped by the clearing above. */
    __atomic_store_n(&gArmed, 1, __ATOMIC_RELEASE);
}

/* Closes the window and copies the result out. The counts cover the calls of all threads while the
   flag was up, not just those of the thread that armed it. */
void zekt_probe_disarm(struct ZektProbeCounts* counts) {
    /* Cleared before anything is read, so that whatever the caller does next, such as building a
       message, is not noted. */
    __atomic_store_n(&gArmed, 0, __ATOMIC_RELEASE);
    counts->allocations = __atomic_load_n(&gCount[KIND_ALLOC], __ATOMIC_RELAXED);
    counts->locks = __atomic_load_n(&gCount[KIND_LOCK], __ATOMIC_RELAXED);
    counts->syscalls = __atomic_load_n(&gCount[KIND_SYSCALL], __ATOMIC_RELAXED);
    unsigned n = __atomic_load_n(&gNameCount, __ATOMIC_ACQUIRE);
    /* gNameCount may have passed the limit. With three more names than fit, n would be
       ZEKT_PROBE_MAX_NAMES + 3 and the loop would read beyond gNames. */
    if (n > ZEKT_PROBE_MAX_NAMES) n = ZEKT_PROBE_MAX_NAMES;
    counts->names = 0;
    for (unsigned i = 0; i < n; ++i) {
        const char* name = __atomic_load_n(&gNames[i], __ATOMIC_ACQUIRE);
        /* A thread may have taken a slot without having stored its name yet. Such a slot is still
           null and is left out, and the names that follow close the gap, so entries 0 to names - 1
           are all usable. */
        if (name) counts->name[counts->names++] = name;
    }
}
