// The host side of the unit's contract: loading the plug-in library, reading
// its descriptor and building, driving and releasing instances. Shared by the
// reference host and the host adapters.
#ifndef ZEKT_HOST_PLUGIN_HOST_H
#define ZEKT_HOST_PLUGIN_HOST_H

#include <string>

#include "zekt/zekt_dsp.h"

namespace zekthost {

/// The export every plug-in library of this kind provides.
extern const char* const kDescriptorExport;

/// A loaded plug-in library and a snapshot of its descriptor.
class PluginLibrary {
public:
    PluginLibrary() = default;
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    /// Loads the library, calls its export and checks the descriptor. On
    /// failure returns false with a one-line reason in *error.
    bool open(const std::string& path, std::string* error);
    /// The snapshot of the descriptor taken by open.
    const ZEKT::ZEKT_DSP_DESCRIPTION_EX& descriptor() const {
        return *reinterpret_cast<const ZEKT::ZEKT_DSP_DESCRIPTION_EX*>(mDescriptor);
    }
    /// Looks up another export by name; null when missing.
    void* symbol(const char* name) const;
    /// Index of the parameter with this name, or -1.
    int parameterIndex(const std::string& name) const;
    const std::string& path() const { return mPath; }

private:
    void* mHandle = nullptr;
    std::string mPath;
    // The record's bytes as the export handed them out; the host never
    // constructs the library's classes.
    alignas(8) unsigned char mDescriptor[sizeof(ZEKT::ZEKT_DSP_DESCRIPTION_EX)] = {};
};

/// One unit: host-owned memory of the announced instance size with the host's
/// base part set up, created through the descriptor's callbacks.
class UnitInstance {
public:
    UnitInstance() = default;
    ~UnitInstance();
    UnitInstance(const UnitInstance&) = delete;
    UnitInstance& operator=(const UnitInstance&) = delete;

    /// Allocates the instance, sets up the base part (operation table with
    /// applyParameter, mGlobal, a copy of the descriptor) and calls create.
    /// The bytes past the base part hold `fill` until create runs, as a
    /// host's recycled memory holds whatever it held.
    bool create(const ZEKT::ZEKT_DSP_DESCRIPTION_EX& descriptor, GlobalRecord* global,
                std::string* error, unsigned char fill = 0);
    /// Calls release and frees the instance. Safe to call twice.
    void release();

    ResultCode read(float* input, float* output, unsigned int frames, int channels);
    /// As read, with an output channel count of its own (the unit may ignore it).
    ResultCode read(float* input, float* output, unsigned int frames, int inputChannels,
                    int outputChannels);
    ResultCode reset();
    ResultCode setParameter(int index, float value);
    /// Level and its text; `text` holds at least ZEKT_PARAMETER_TEXT_SIZE bytes.
    ResultCode getParameter(int index, float* value, char* text);

    DSPUnitBase* base() const { return mBase; }
    ZEKT_DSP_STATE* state() const { return mBase ? &mBase->mState : nullptr; }
    /// The instance's bytes past the base part (the unit's own fields).
    unsigned char* unitBytes() const { return reinterpret_cast<unsigned char*>(mBase) + sizeof(DSPUnitBase); }
    int instanceSize() const { return mSize; }

private:
    DSPUnitBase* mBase = nullptr;
    int mSize = 0;
};

}  // namespace zekthost

#endif
