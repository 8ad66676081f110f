// The pool as a host reaches it: the built library loaded with dlopen, a pool
// object in the host's own storage driven through the exported members, and
// the plain-named entry points and gMemoryCrit found by name.
#include <dlfcn.h>
#include <string.h>

#include <gtest/gtest.h>

#include "support/layout.h"
#include "zekt/zekt_dsp.h"
#include "zekt/zekt_memory.h"

namespace {

// Owns the dlopen handle. Pointers obtained through sym() are valid only while the Library lives,
// because its destructor closes the handle.
class Library {
public:
    // RTLD_NOW resolves undefined symbols during the load, so a missing dependency shows up in
    // loaded() and not in a later call.
    Library() : mHandle(dlopen(ZEKT_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL)) {}
    ~Library() {
        if (mHandle) dlclose(mHandle);
    }
    // Gives null both for a failed load and for an unknown name, so the caller must check before
    // calling.
    template <typename T>
    T sym(const char* name) const {
        return reinterpret_cast<T>(mHandle ? dlsym(mHandle, name) : nullptr);
    }
    bool loaded() const { return mHandle != nullptr; }

private:
    void* mHandle;
};

// Members are called as plain functions with the object as first argument, as the i386 Itanium C++
// ABI passes `this`. Nothing checks these signatures against the mangled names looked up below, so
// both must change together.
typedef void (*Construct)(ZEKT::MemPool*);
typedef ResultCode (*Init)(ZEKT::MemPool*, void*, int, int);
typedef void (*Close)(ZEKT::MemPool*);
typedef void* (*Alloc)(ZEKT::MemPool*, int, const char*, int, unsigned int);
typedef void (*Free)(ZEKT::MemPool*, void*, const char*, int, unsigned int);
typedef void* (*AllocC)(int, const char*, int);
typedef void (*FreeC)(void*, const char*, int);
typedef char* (*Strdup)(const char*);

TEST(PoolHost, AHostLaysItsOwnPoolObjectAndTheLibraryAllocatesFromIt) {
    Library lib;
    ASSERT_TRUE(lib.loaded()) << dlerror();
    const auto construct = lib.sym<Construct>("_ZN4ZEKT7MemPoolC1Ev");
    const auto init = lib.sym<Init>("_ZN4ZEKT7MemPool4initEPvii");
    const auto close = lib.sym<Close>("_ZN4ZEKT7MemPool5closeEv");
    const auto alloc = lib.sym<Alloc>("_ZN4ZEKT7MemPool5allocEiPKcij");
    const auto release = lib.sym<Free>("_ZN4ZEKT7MemPool4freeEPvPKcij");
    const auto allocC = lib.sym<AllocC>("ZEKT_Memory_allocC");
    const auto freeC = lib.sym<FreeC>("ZEKT_Memory_freeC");
    const auto strdup = lib.sym<Strdup>("ZEKT_strdup");
    // dlsym gives the address of the variable, hence the extra level of pointer.
    GlobalRecord** global = lib.sym<GlobalRecord**>("_ZN4ZEKT7gGlobalE");
    void* crit = lib.sym<void*>("gMemoryCrit");
    ASSERT_TRUE(construct && init && close && alloc && release && allocC && freeC && strdup && global && crit);

    // The host's storage for the object (356 bytes on i386), not zeroed.
    alignas(16) static unsigned char object[layout::kPoolObjectSize];
    memset(object, 0xCD, sizeof object);
    ZEKT::MemPool* pool = reinterpret_cast<ZEKT::MemPool*>(object);
    construct(pool);
    alignas(256) static unsigned char memory[65536];
    ASSERT_EQ(RESULT_OK, init(pool, memory, sizeof memory, 256));
    EXPECT_EQ(crit, static_cast<void*>(pool->mCrit)) << "a pool over memory holds gMemoryCrit";
    EXPECT_EQ(memory + 256, pool->mData);
    pool->mAllocCallback = nullptr;  // the host switches the pool to its bitmap
    pool->mReallocCallback = nullptr;
    pool->mFreeCallback = nullptr;

    // allocC, freeC and strdup take no pool argument; they reach this one through the global
    // record, so it must be set before they are called.
    GlobalRecord record = {nullptr, pool};
    *global = &record;
    void* a = alloc(pool, 100, "host", 1, 0);
    // The pointer lies 16 bytes into the first block; 16 + 100 fits in 256, so the next allocation
    // starts at memory + 512.
    EXPECT_EQ(memory + 256 + 16, a);
    char* s = strdup("level");
    EXPECT_EQ(reinterpret_cast<char*>(memory + 512 + 16), s);
    EXPECT_STREQ("level", s);
    void* c = allocC(1000, "host", 2);
    // 16 + 1000 = 1016 bytes need four blocks of 256.
    EXPECT_EQ(memory + 768 + 16, c);
    // Counts requested bytes without the 16 in front; "level" takes 6 with its terminator.
    EXPECT_EQ(100 + 6 + 1000, pool->mBytesInUse);
    EXPECT_EQ(1 + 1 + 4, pool->mBlocksInUse);
    freeC(c, "host", 3);
    freeC(s, "host", 4);
    release(pool, a, "host", 5, 0);
    EXPECT_EQ(0, pool->mBytesInUse);
    EXPECT_EQ(0, pool->mBlocksInUse);
    close(pool);
    EXPECT_EQ(nullptr, pool->mCrit);
    *global = nullptr;
}

}  // namespace
