/*
 * Loads a plug-in library, checks the descriptor it hands out and drives units through the
 * callbacks in it. PluginLibrary::open takes a snapshot of the descriptor and refuses one that
 * later code could not use without further tests. UnitInstance::create puts a second copy inside
 * the instance's own memory, and every later call on the unit finds its callback there. Those
 * callbacks are code in the library, so a PluginLibrary has to outlive the instances made from it.
 */
#include "plugin_host.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

namespace zekthost {

// A namespace-level const is private to its source file by default; the extern declaration in the
// header is what lets other files link to it.
const char* const kDescriptorExport = "ZEKTGetDSPDescriptionEx";

namespace {

typedef ZEKT::ZEKT_DSP_DESCRIPTION_EX* (*DescriptorExport)();

// Where the host keeps its copy of the descriptor inside the base part.
const size_t kDescriptorCopyOffset = 104;

// Plain address arithmetic: the copy starts 104 bytes into the base part, so self must point to
// the start of an instance block.
ZEKT::ZEKT_DSP_DESCRIPTION_EX* descriptorCopy(DSPUnitBase* self) {
    return reinterpret_cast<ZEKT::ZEKT_DSP_DESCRIPTION_EX*>(reinterpret_cast<unsigned char*>(self) +
                                                            kDescriptorCopyOffset);
}

// Entry 12 of the host's operation table: hands the value to the unit's
// set-parameter callback, as a host delivers a parameter.
int applyParameter(DSPUnitBase* self, int index, float value) {
    return descriptorCopy(self)->mSetParameterCallback(&self->mState, index, value);
}

// The host's operation table. Only applyParameter is called by the unit.
void* const kOperationTable[16] = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, reinterpret_cast<void*>(&applyParameter),
    nullptr, nullptr, nullptr,
};

}  // namespace

PluginLibrary::~PluginLibrary() {
    // After this the snapshot's callbacks and parameter list point into unmapped memory.
    if (mHandle) dlclose(mHandle);
}

bool PluginLibrary::open(const std::string& path, std::string* error) {
    // A bare file name would make dlopen search the library path instead of the folder.
    std::string where = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW makes an unresolved function fail here, with a message, instead of at its first
    // call during processing. RTLD_LOCAL keeps the library's symbols from resolving those of
    // libraries loaded later.
    mHandle = dlopen(where.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!mHandle) {
        // Reading the error also clears it, so it is fetched once and kept.
        const char* why = dlerror();
        *error = "cannot load plug-in " + path + ": " + (why ? why : "unknown error");
        return false;
    }
    mPath = path;
    DescriptorExport get = reinterpret_cast<DescriptorExport>(dlsym(mHandle, kDescriptorExport));
    if (!get) {
        *error = path + " is not a ZEKT plug-in: it has no export " + kDescriptorExport;
        return false;
    }
    const ZEKT::ZEKT_DSP_DESCRIPTION_EX* d = get();
    if (!d) {
        *error = path + ": " + kDescriptorExport + " returned no descriptor";
        return false;
    }
    // Copies the record only, not what it points to: the parameter list stays in the library.
    memcpy(mDescriptor, static_cast<const void*>(d), sizeof(mDescriptor));
    ZEKT::ZEKT_DSP_DESCRIPTION_EX& desc = *reinterpret_cast<ZEKT::ZEKT_DSP_DESCRIPTION_EX*>(mDescriptor);
    // Ends the name even if the library filled the whole field, so it can be read as a C string.
    desc.mName[sizeof(desc.mName) - 1] = 0;
    // The lower bound matters to create, which subtracts the base part's size from the instance
    // size as unsigned numbers; a smaller size would wrap to a huge fill length. The upper bound
    // is 1 MiB.
    if (desc.mInstanceSize < static_cast<int>(sizeof(DSPUnitBase)) ||
        desc.mInstanceSize > (1 << 20)) {
        *error = path + ": descriptor announces an unusable instance size of " +
                 std::to_string(desc.mInstanceSize) + " bytes";
        return false;
    }
    // UnitInstance calls these without testing them again.
    if (!desc.mCreateCallback || !desc.mReleaseCallback ||
        !desc.mResetCallback || !desc.mReadCallback ||
        !desc.mSetParameterCallback || !desc.mGetParameterCallback) {
        *error = path + ": descriptor lacks a callback";
        return false;
    }
    // Loops over the parameters trust the count and the pointer; a null list is accepted only with
    // a count of 0.
    if (desc.mParameterCount < 0 || desc.mParameterCount > 256 ||
        (desc.mParameterCount > 0 && !desc.mParameters)) {
        *error = path + ": descriptor has an unusable parameter list";
        return false;
    }
    return true;
}

void* PluginLibrary::symbol(const char* name) const {
    return mHandle ? dlsym(mHandle, name) : nullptr;
}

int PluginLibrary::parameterIndex(const std::string& name) const {
    const ZEKT::ZEKT_DSP_DESCRIPTION_EX& desc = descriptor();
    for (int i = 0; i < desc.mParameterCount; ++i) {
        const ParameterDesc& p = desc.mParameters[i];
        // The length limit keeps the comparison inside the field when a name fills it without a
        // closing zero.
        if (strncmp(p.mName, name.c_str(), sizeof(p.mName)) == 0) return i;
    }
    return -1;
}

UnitInstance::~UnitInstance() { release(); }

bool UnitInstance::create(const ZEKT::ZEKT_DSP_DESCRIPTION_EX& descriptor, GlobalRecord* global,
                          std::string* error, unsigned char fill) {
    // Lets the same object be created again without leaking the unit it held.
    release();
    // Rounds up to a multiple of 16: 200 + 15 is 215, and clearing the low four bits gives 208.
    // mSize keeps the announced 200.
    const size_t size = (static_cast<size_t>(descriptor.mInstanceSize) + 15) & ~size_t(15);
    void* memory = nullptr;
    if (posix_memalign(&memory, 16, size) != 0) {
        *error = "out of memory for an instance";
        return false;
    }
    memset(memory, 0, sizeof(DSPUnitBase));
    memset(static_cast<unsigned char*>(memory) + sizeof(DSPUnitBase), fill, size - sizeof(DSPUnitBase));
    mBase = static_cast<DSPUnitBase*>(memory);
    mSize = descriptor.mInstanceSize;
    mBase->mOps = kOperationTable;
    mBase->mGlobal = global;
    // Has to precede the create callback: a unit that sets a parameter through the operation table
    // while it is being created reaches applyParameter, which reads this copy.
    memcpy(static_cast<void*>(descriptorCopy(mBase)), static_cast<const void*>(&descriptor),
           sizeof(descriptor));
    ResultCode r = descriptor.mCreateCallback(&mBase->mState);
    // A unit whose create failed is freed without its release callback, and the null mBase keeps
    // the destructor from calling it later.
    if (r != RESULT_OK) {
        *error = "the unit's create failed with result " + std::to_string(r);
        ::free(mBase);
        mBase = nullptr;
        return false;
    }
    return true;
}

void UnitInstance::release() {
    if (!mBase) return;
    // Runs before the free, since both the callback's address and the state it works on lie in the
    // block.
    descriptorCopy(mBase)->mReleaseCallback(&mBase->mState);
    ::free(mBase);
    mBase = nullptr;
}

ResultCode UnitInstance::read(float* input, float* output, unsigned int frames, int channels) {
    return read(input, output, frames, channels, channels);
}

ResultCode UnitInstance::read(float* input, float* output, unsigned int frames, int inputChannels,
                              int outputChannels) {
    // Like reset, setParameter and getParameter, needs a successful create first, because mBase is
    // not tested here.
    return descriptorCopy(mBase)->mReadCallback(&mBase->mState, input, output, frames,
                                                inputChannels, outputChannels);
}

ResultCode UnitInstance::reset() { return descriptorCopy(mBase)->mResetCallback(&mBase->mState); }

ResultCode UnitInstance::setParameter(int index, float value) {
    return descriptorCopy(mBase)->mSetParameterCallback(&mBase->mState, index, value);
}

ResultCode UnitInstance::getParameter(int index, float* value, char* text) {
    return descriptorCopy(mBase)->mGetParameterCallback(&mBase->mState, index, value, text);
}

}  // namespace zekthost
