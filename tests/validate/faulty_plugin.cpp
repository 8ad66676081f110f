// A plug-in with one fault, chosen by the environment variable ZEKT_FAULT at
// load, laid around the real library: its descriptor is the real one with
// these callbacks in front. Lets the tests prove that 'zekt-host validate'
// reports each fault; without ZEKT_FAULT it behaves as the real plug-in.
#include <dlfcn.h>
#include <pthread.h>
#include <stdint.h>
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

// The unit's own fields past the host's base part, and where the callbacks'
// state lies in the instance, from the pinned layout.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
const size_t kStateOffset = offsetof(DSPUnitBase, mState);
const size_t kLevelOffset = offsetof(ZEKT::DSPDistortion, mLevel);
const size_t kUseSseOffset = offsetof(ZEKT::DSPDistortion, mUseSSE);
#pragma GCC diagnostic pop
unsigned char* instanceOf(ZEKT_DSP_STATE* state) { return reinterpret_cast<unsigned char*>(state) - kStateOffset; }
float* levelOf(ZEKT_DSP_STATE* state) { return reinterpret_cast<float*>(instanceOf(state) + kLevelOffset); }
bool usesSse(ZEKT_DSP_STATE* state) { return instanceOf(state)[kUseSseOffset] != 0; }

bool misaligned(const void* p) { return reinterpret_cast<uintptr_t>(p) % 16 != 0; }

void flipLowestBit(float* sample) {
    uint32_t u;
    memcpy(&u, sample, 4);
    u ^= 1u;
    memcpy(sample, &u, 4);
}

void allocate() {
    void* volatile p = malloc(16);
    free(p);
}

ResultCode create(ZEKT_DSP_STATE* state) {
    if (fault("leak-in-create")) {
        void* volatile p = malloc(64);
        (void)p;
    }
    if (fault("null-create-ok") && !state) return RESULT_OK;
    ResultCode r;
    if (fault("create-descriptor-count") && state) {
        // Delivers the descriptor's defaults, not those of the instance's own
        // count and array.
        DSPUnitBase* base = reinterpret_cast<DSPUnitBase*>(instanceOf(state));
        const int32_t count = base->mParameterCount;
        ParameterDesc* params = base->mParameters;
        base->mParameterCount = gReal->mParameterCount;
        base->mParameters = gReal->mParameters;
        r = gReal->mCreateCallback(state);
        base->mParameterCount = count;
        base->mParameters = params;
    } else {
        r = gReal->mCreateCallback(state);
    }
    // Gives the level its default itself, whatever the host's applyParameter did.
    if (fault("create-sets-level") && state) *levelOf(state) = gReal->mParameters[0].mDefaultValue;
    // A byte of the host's descriptor copy in the base part (+104 to +243 on
    // i386, +80 to +271 on x86-64), outside the count and the array pointer.
    if (fault("base-in-create"))
        reinterpret_cast<unsigned char*>(
            state)[offsetof(DSPUnitBase, mParameters) + 12 - offsetof(DSPUnitBase, mState)] ^= 0x5A;
    return r;
}

ResultCode release(ZEKT_DSP_STATE* state) {
    if (fault("null-release-refuses") && !state) return RESULT_INVALID_ARGUMENT;
    return gReal->mReleaseCallback(state);
}

ResultCode reset(ZEKT_DSP_STATE* state) { return gReal->mResetCallback(state); }

// Where the last read's input ended, for a unit that carries a sample's
// worth of history from one read into the next.
const float* gLastEnd = nullptr;

// The unit's fields as they were at its first read, for one that never sees
// a later level.
alignas(16) unsigned char gFrozen[sizeof(ZEKT::DSPDistortion)];
bool gHaveFrozen = false;

ResultCode read(ZEKT_DSP_STATE* state, float* in, float* out, unsigned int frames, int channels, int outChannels) {
    const unsigned int n = frames * static_cast<unsigned int>(channels);
    // Takes the instance to lie before the state, null or not, and reads its level.
    if (fault("null-read-crash") && !state) {
        volatile uintptr_t address = kLevelOffset - kStateOffset;
        return static_cast<ResultCode>(*reinterpret_cast<volatile int*>(address));
    }
    if (fault("level-frozen") && state) {
        if (!gHaveFrozen) memcpy(gFrozen, instanceOf(state), sizeof gFrozen);
        gHaveFrozen = true;
        state = reinterpret_cast<ZEKT_DSP_STATE*>(gFrozen + kStateOffset);
    }
    if (fault("level-mid-read") && frames > 1) {
        // Half the block, then the rest: a level set in between reaches the second half.
        const unsigned int half = frames / 2;
        const size_t offset = static_cast<size_t>(half) * static_cast<size_t>(channels);
        gReal->mReadCallback(state, in, out, half, channels, outChannels);
        return gReal->mReadCallback(state, in + offset, out + offset, frames - half, channels, outChannels);
    }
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
    if (fault("underrun") && n > 0) out[-1] = out[0];
    if (fault("in-place-differs") && n > 0 && in == out) flipLowestBit(&out[0]);
    if (fault("misaligned-differs") && n > 0 && (misaligned(in) || misaligned(out))) flipLowestBit(&out[n - 1]);
    if (fault("split-history") && n > 0 && in == gLastEnd) flipLowestBit(&out[0]);
    gLastEnd = in + n;
    // Off the curve by 2^-9 relative, far beyond the estimate's error.
    if (fault("vector-off-bound") && state && usesSse(state))
        for (unsigned int i = 0; i < n; ++i) out[i] *= 1.0f + 1.0f / 512.0f;
    return r;
}

// Stores the level as two 16-bit halves with a pause between them, so that
// a read on another thread can find half of the old value and half of the new.
void storeTorn(ZEKT_DSP_STATE* state, float value) {
    unsigned char bytes[4];
    memcpy(bytes, &value, 4);
    volatile unsigned char* level = reinterpret_cast<volatile unsigned char*>(levelOf(state));
    level[0] = bytes[0];
    level[1] = bytes[1];
    for (volatile int spin = 0; spin < 2000; ++spin) {}
    level[2] = bytes[2];
    level[3] = bytes[3];
}

ResultCode setParameter(ZEKT_DSP_STATE* state, int index, float value) {
    if (fault("null-set-ok") && !state) return RESULT_OK;
    if (fault("torn-set") && state) {
        storeTorn(state, value);
        return RESULT_OK;
    }
    if (fault("clamp")) value = value < 0.0f ? 0.0f : value > 1.0f ? 1.0f : value;
    if (fault("lock-in-set")) pthread_mutex_lock(&gMutex);
    const ResultCode r = gReal->mSetParameterCallback(state, index, value);
    if (fault("lock-in-set")) pthread_mutex_unlock(&gMutex);
    return r;
}

ResultCode getParameter(ZEKT_DSP_STATE* state, int index, float* value, char* text) {
    if (fault("null-get-writes") && !state) {
        *value = 0.0f;
        return RESULT_INVALID_ARGUMENT;
    }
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
        d->mReleaseCallback = release;
        d->mResetCallback = reset;
        d->mReadCallback = read;
        d->mSetParameterCallback = setParameter;
        d->mGetParameterCallback = getParameter;
        gFilled = true;
    }
    return reinterpret_cast<Descriptor*>(gRecord);
}
