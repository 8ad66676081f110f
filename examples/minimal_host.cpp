// The smallest complete host of a ZEKT plug-in, for engine developers to copy:
// load the library, read its descriptor, lay one instance the host's way,
// create it, set its level, run one buffer through it, release it, unload.
// It uses nothing but the public headers, the C library and the loader.
//
//   minimal_host PLUGIN.so [LEVEL]
//
// prints one line per sample: the input and the unit's output.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zekt/zekt_dsp.h"
#include "zekt/zekt_memory.h"

namespace {

typedef ZEKT::ZEKT_DSP_DESCRIPTION_EX* (*DescriptorExport)();

// The pool's members, looked up by their exported (mangled) names. A member
// function takes its object as a hidden first argument, so a plain function
// pointer with the object first calls it.
typedef void (*PoolConstruct)(ZEKT::MemPool* self);
typedef ResultCode (*PoolInit)(ZEKT::MemPool* self, void* memory, int size, int blockSize);
typedef void (*PoolClose)(ZEKT::MemPool* self);

// Where this host keeps its copy of the descriptor inside each instance's
// base part (+104 to +243 on i386): placed so that the copy's parameter count
// and array are the base part's own. The unit never reads the rest.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
const size_t kDescriptorCopy =
    offsetof(DSPUnitBase, mParameterCount) - offsetof(ZEKT::ZEKT_DSP_DESCRIPTION_EX, mParameterCount);
#pragma GCC diagnostic pop

// Entry 12 of the host's operation table. Create calls it once per parameter
// with the default value; a host passes the value on to set-parameter.
int applyParameter(DSPUnitBase* self, int index, float value) {
    const ZEKT::ZEKT_DSP_DESCRIPTION_EX* d = reinterpret_cast<const ZEKT::ZEKT_DSP_DESCRIPTION_EX*>(
        reinterpret_cast<const unsigned char*>(self) + kDescriptorCopy);
    return d->mSetParameterCallback(&self->mState, index, value);
}

void* const kOperationTable[16] = {
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    reinterpret_cast<void*>(&applyParameter),
    nullptr,
    nullptr,
    nullptr,
};

int fail(const char* what, const char* why) {
    fprintf(stderr, "minimal_host: %s: %s\n", what, why ? why : "unknown error");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: minimal_host PLUGIN.so [LEVEL]\n");
        return 2;
    }
    const float level = argc == 3 ? strtof(argv[2], nullptr) : 0.7f;

    // 1. Load the library and call its one entry point. The record it returns
    //    is refilled by every call, so take a copy.
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) return fail(argv[1], dlerror());
    DescriptorExport getDescriptor = reinterpret_cast<DescriptorExport>(dlsym(library, "ZEKTGetDSPDescriptionEx"));
    if (!getDescriptor) return fail(argv[1], "not a ZEKT plug-in");
    // The copy is plain bytes: a host never constructs the library's classes.
    alignas(8) unsigned char record[sizeof(ZEKT::ZEKT_DSP_DESCRIPTION_EX)];
    memcpy(record, static_cast<const void*>(getDescriptor()), sizeof record);
    const ZEKT::ZEKT_DSP_DESCRIPTION_EX& descriptor = *reinterpret_cast<ZEKT::ZEKT_DSP_DESCRIPTION_EX*>(record);

    // 2. The global record and its memory pool: a pool object constructed by
    //    the library's own code and laid over memory this host owns. With its
    //    callbacks cleared, every request is served from its block bitmap.
    PoolConstruct construct = reinterpret_cast<PoolConstruct>(dlsym(library, "_ZN4ZEKT7MemPoolC1Ev"));
    PoolInit init = reinterpret_cast<PoolInit>(dlsym(library, "_ZN4ZEKT7MemPool4initEPvii"));
    PoolClose close = reinterpret_cast<PoolClose>(dlsym(library, "_ZN4ZEKT7MemPool5closeEv"));
    if (!construct || !init || !close) return fail(argv[1], "the library has no memory pool");
    const int poolBytes = 64 * 1024;
    void* poolMemory = aligned_alloc(256, poolBytes);
    alignas(16) unsigned char poolObject[sizeof(ZEKT::MemPool)];
    ZEKT::MemPool* pool = reinterpret_cast<ZEKT::MemPool*>(poolObject);
    construct(pool);
    if (!poolMemory || init(pool, poolMemory, poolBytes, 256) != RESULT_OK) return fail(argv[1], "no pool");
    pool->mAllocCallback = nullptr;
    pool->mReallocCallback = nullptr;
    pool->mFreeCallback = nullptr;
    GlobalRecord global = {};
    global.mMemPool = pool;

    // 3. Lay one instance: the size the descriptor announces, the base part
    //    zeroed, then the operation table, the global record, and a copy of
    //    the descriptor whose parameter count and array land on the base
    //    part's (+184 and +188 on i386).
    void* memory = aligned_alloc(16, (static_cast<size_t>(descriptor.mInstanceSize) + 15) & ~size_t(15));
    if (!memory) return fail(argv[1], "out of memory");
    DSPUnitBase* base = static_cast<DSPUnitBase*>(memory);
    memset(memory, 0, sizeof(DSPUnitBase));
    base->mOps = kOperationTable;
    base->mGlobal = &global;
    memcpy(static_cast<unsigned char*>(memory) + kDescriptorCopy, record, sizeof record);

    // 4. Create: the unit picks its processing path and asks for its defaults
    //    through applyParameter. Every callback takes the state record (+28 on i386).
    ZEKT_DSP_STATE* state = &base->mState;
    if (descriptor.mCreateCallback(state) != RESULT_OK) return fail(argv[1], "create failed");

    // 5. Set the level (parameter 0), read it back with its text.
    descriptor.mSetParameterCallback(state, 0, level);
    float value = 0.0f;
    char text[ZEKT_PARAMETER_TEXT_SIZE] = {};
    descriptor.mGetParameterCallback(state, 0, &value, text);
    printf("# %s, Level %s\n", descriptor.mName, text);

    // 6. Run one buffer: 16 stereo frames, interleaved, from -1.5 to 1.5.
    const unsigned int frames = 16;
    float input[2 * frames], output[2 * frames];
    for (unsigned int i = 0; i < 2 * frames; ++i) input[i] = -1.5f + 3.0f * static_cast<float>(i) / (2 * frames - 1);
    descriptor.mReadCallback(state, input, output, frames, 2, 2);
    for (unsigned int i = 0; i < 2 * frames; ++i)
        printf("%.9g %.9g\n", static_cast<double>(input[i]), static_cast<double>(output[i]));

    // 7. Release the unit, then free its memory, close the pool, unload.
    descriptor.mReleaseCallback(state);
    free(memory);
    close(pool);
    free(poolMemory);
    dlclose(library);
    return 0;
}
