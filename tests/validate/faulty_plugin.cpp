// A plug-in with one fault, chosen by the environment variable ZEKT_FAULT at
// load, laid around the real library: its descriptor is the real one with
// these callbacks in front. Lets the tests prove that 'zekt-host validate'
// reports each fault; without ZEKT_FAULT it behaves as the real plug-in.
#include <dlfcn.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "zekt/zekt_dsp.h"

namespace {

typedef ZEKT::ZEKT_DSP_DESCRIPTION_EX Descriptor;

const Descriptor* gReal = nullptr;
alignas(8) unsigned char gRecord[sizeof(Descriptor)];
bool gFilled = false;
const char* gFault = "";
pthread_mutex_t gMutex = PTHREAD_MUTEX_INITIALIZER;

bool fault(const char* name) { return strcmp(gFault, name) == 0; }

void allocate() {
    void* volatile p = malloc(16);
    free(p);
}

ResultCode create(ZEKT_DSP_STATE* state) {
    if (fault("leak-in-create")) {
        void* volatile p = malloc(64);
        (void)p;
    }
    const ResultCode r = gReal->mCreateCallback(state);
    // A byte of the host's descriptor copy in the base part (+104 to +243 on
    // i386, +80 to +271 on x86-64), outside the count and the array pointer.
    if (fault("base-in-create"))
        reinterpret_cast<unsigned char*>(state)[offsetof(DSPUnitBase, mParameters) + 12 -
                                                offsetof(DSPUnitBase, mState)] ^= 0x5A;
    return r;
}

ResultCode read(ZEKT_DSP_STATE* state, float* in, float* out, unsigned int frames, int channels,
                int outChannels) {
    const unsigned int n = frames * static_cast<unsigned int>(channels);
    if (fault("alloc-in-read")) allocate();
    if (fault("syscall-in-read")) (void)getpid();
    if (fault("stat-in-read")) {
        struct stat st;
        (void)fstat(0, &st);
    }
    if (fault("pread-in-read")) {
        char byte;
        (void)!pread64(0, &byte, 1, 0);
    }
    if (fault("crash-in-read") && frames == 4096) *static_cast<volatile int*>(nullptr) = 0;
    if (fault("unwritten") && n > 0) return gReal->mReadCallback(state, in, out, n - 1, 1, 1);
    const ResultCode r = gReal->mReadCallback(state, in, out, frames, channels, outChannels);
    if (fault("overrun") && n > 0) out[n] = out[n - 1];
    return r;
}

ResultCode setParameter(ZEKT_DSP_STATE* state, int index, float value) {
    if (fault("clamp")) value = value < 0.0f ? 0.0f : value > 1.0f ? 1.0f : value;
    if (fault("lock-in-set")) pthread_mutex_lock(&gMutex);
    const ResultCode r = gReal->mSetParameterCallback(state, index, value);
    if (fault("lock-in-set")) pthread_mutex_unlock(&gMutex);
    return r;
}

ResultCode getParameter(ZEKT_DSP_STATE* state, int index, float* value, char* text) {
    if (fault("alloc-in-get")) allocate();
    return gReal->mGetParameterCallback(state, index, value, text);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) Descriptor* ZEKTGetDSPDescriptionEx() {
    if (!gReal) {
        const char* f = getenv("ZEKT_FAULT");
        gFault = f ? f : "";
        void* real = dlopen(ZEKT_REAL_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        typedef Descriptor* (*Export)();
        Export get = real ? reinterpret_cast<Export>(dlsym(real, "ZEKTGetDSPDescriptionEx")) : nullptr;
        if (!get) abort();
        gReal = get();
    }
    // This fault fills the record once and never repairs it.
    if (!gFilled || !fault("stale-descriptor")) {
        memcpy(gRecord, static_cast<const void*>(gReal), sizeof gRecord);
        Descriptor* d = reinterpret_cast<Descriptor*>(gRecord);
        d->mCreateCallback = create;
        d->mReadCallback = read;
        d->mSetParameterCallback = setParameter;
        d->mGetParameterCallback = getParameter;
        gFilled = true;
    }
    return reinterpret_cast<Descriptor*>(gRecord);
}
