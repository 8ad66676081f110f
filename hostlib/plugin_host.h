// The host side of the unit's contract: loading the plug-in library, reading
// its descriptor and building, driving and releasing instances. Shared by the
// reference host and the host adapters.
#ifndef ZEKT_HOST_PLUGIN_HOST_H
#define ZEKT_HOST_PLUGIN_HOST_H

#include <atomic>
#include <string>

#include "zekt/zekt_dsp.h"
#include "zekt/zekt_memory.h"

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

    /// Loads the library, calls its export and checks the descriptor. A bare
    /// file name is looked for in the current folder, then on the loader's
    /// library path. On failure returns false with a one-line reason in *error.
    bool open(const std::string& path, std::string* error);
    /// The snapshot of the descriptor taken by open.
    const ZEKT::ZEKT_DSP_DESCRIPTION_EX& descriptor() const {
        return *reinterpret_cast<const ZEKT::ZEKT_DSP_DESCRIPTION_EX*>(mDescriptor);
    }
    /// Looks up another export by name; null when missing.
    void* symbol(const char* name) const;
    const std::string& path() const { return mPath; }

private:
    void* mHandle = nullptr;
    std::string mPath;
    // The record's bytes as the export handed them out; the host never
    // constructs the library's classes.
    alignas(8) unsigned char mDescriptor[sizeof(ZEKT::ZEKT_DSP_DESCRIPTION_EX)] = {};
};

/// The members of ZEKT::MemPool that a host calls, looked up by their mangled
/// export names. On i386 and x86-64 a member function is called like a plain
/// function whose first argument is the object, so plain function pointers serve.
struct PoolExports {
    void (*construct)(ZEKT::MemPool* self);
    ResultCode (*init)(ZEKT::MemPool* self, void* memory, int size, int blockSize);
    void (*close)(ZEKT::MemPool* self);
    void* (*alloc)(ZEKT::MemPool* self, int size, const char* file, int line, unsigned int extra);
    void (*free)(ZEKT::MemPool* self, void* p, const char* file, int line, unsigned int extra);
    int (*getAvailable)(ZEKT::MemPool* self);
};

/// Looks up every member of PoolExports in `library`. On a missing export
/// returns false with a one-line reason naming it in *error.
bool findPoolExports(const PluginLibrary& library, PoolExports* out, std::string* error);

/// Statistics of a HostPool, read from the pool object.
struct PoolStats {
    int sizeBytes = 0;  ///< bytes the blocks cover
    int blockSize = 0;
    int numBlocks = 0;
    int bytesInUse = 0;     ///< requested bytes of live allocations
    int bytesInUseMax = 0;  ///< highest bytesInUse
    int blocksInUse = 0;
    int blocksInUseMax = 0;
    unsigned allocations = 0;  ///< successful allocations made through this HostPool
};

/// The host's global record and memory pool: a ZEKT::MemPool in bitmap mode,
/// laid by the plug-in's own code over memory that the host owns. The
/// library reaches it through the record's mMemPool. Open it before the
/// first create and keep it (and the plug-in) until every unit is released.
class HostPool {
public:
    static const int kDefaultSize = 1 << 20;
    static const int kDefaultBlockSize = 256;

    HostPool() = default;
    ~HostPool();
    HostPool(const HostPool&) = delete;
    HostPool& operator=(const HostPool&) = delete;

    /// Takes `size` bytes, constructs the pool object and lays it over them
    /// with `blockSize`-byte blocks, with the callbacks cleared so that every
    /// request is served from the bitmap. False with a one-line reason when
    /// the plug-in lacks the pool's exports, the memory cannot be had or the
    /// pool refuses it (too small for the bitmap and one block).
    bool open(const PluginLibrary& library, int size, int blockSize, std::string* error);
    /// Closes the pool and gives its memory back. Safe to call twice.
    void close();
    bool isOpen() const { return mMemory != nullptr; }

    /// The record whose mMemPool points at the pool; null until open.
    GlobalRecord* global() { return isOpen() ? &mGlobal : nullptr; }
    ZEKT::MemPool* pool() { return isOpen() ? reinterpret_cast<ZEKT::MemPool*>(mPoolObject) : nullptr; }

    /// Any thread: `size` bytes from the pool (16-byte aligned), or null when
    /// it has no run of blocks that large or is not open.
    void* alloc(int size, const char* file, int line);
    /// Any thread: gives an allocation of this pool back. Null does nothing.
    void free(void* p, const char* file, int line);
    /// The pool's statistics; zeros when not open.
    PoolStats stats() const;

private:
    PoolExports mExports = {};
    void* mMemory = nullptr;
    GlobalRecord mGlobal = {};
    std::atomic<unsigned> mAllocations{0};
    alignas(16) unsigned char mPoolObject[sizeof(ZEKT::MemPool)] = {};
};

/// The unit's processing path, chosen per instance.
enum class ProcessingPath { Auto, Scalar, Sse };

/// True when this processor has SSE, so that the unit's SSE path can run.
bool processorHasSse();

/// Sets flush-to-zero and (where the processor has it) denormals-are-zero in
/// the calling thread's SSE control register. False with a reason on a
/// processor without SSE. Affects only SSE arithmetic, not the x87 path.
bool enableFlushToZero(std::string* error);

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
    bool create(const ZEKT::ZEKT_DSP_DESCRIPTION_EX& descriptor, GlobalRecord* global, std::string* error,
                unsigned char fill = 0);
    /// As above, with the instance's memory taken from `memory` (null: the
    /// heap) and `memory->global()` as the global record. Fails with a clear
    /// reason when the pool has no room for the instance.
    bool create(const ZEKT::ZEKT_DSP_DESCRIPTION_EX& descriptor, HostPool* memory, std::string* error);
    /// Calls release and frees the instance. Safe to call twice.
    void release();
    /// Writes the base part as the host lays it before create: zeros, the
    /// operation table, `global` and a copy of the descriptor.
    static void layBase(DSPUnitBase* base, const ZEKT::ZEKT_DSP_DESCRIPTION_EX& descriptor, GlobalRecord* global);

    ResultCode read(float* input, float* output, unsigned int frames, int channels);
    /// As read, with an output channel count of its own (the unit may ignore it).
    ResultCode read(float* input, float* output, unsigned int frames, int inputChannels, int outputChannels);
    ResultCode reset();
    ResultCode setParameter(int index, float value);
    /// Level and its text; `text` holds at least ZEKT_PARAMETER_TEXT_SIZE bytes.
    ResultCode getParameter(int index, float* value, char* text);

    DSPUnitBase* base() const { return mBase; }
    ZEKT_DSP_STATE* state() const { return mBase ? &mBase->mState : nullptr; }
    /// The instance's bytes past the base part (the unit's own fields).
    unsigned char* unitBytes() const { return reinterpret_cast<unsigned char*>(mBase) + sizeof(DSPUnitBase); }
    int instanceSize() const { return mSize; }

    /// After create: forces the path through the unit's public mUseSSE byte
    /// (Auto keeps what create chose). False with a reason when the unit has
    /// no such byte or SSE is asked for on a processor without it.
    bool selectPath(ProcessingPath path, std::string* error);
    /// True when the unit runs its SSE path (read from mUseSSE).
    bool usesSse() const;

private:
    bool createIn(const ZEKT::ZEKT_DSP_DESCRIPTION_EX& descriptor, GlobalRecord* global, HostPool* memory,
                  std::string* error, unsigned char fill);
    void freeMemory();

    DSPUnitBase* mBase = nullptr;
    int mSize = 0;
    HostPool* mMemory = nullptr;
};

}  // namespace zekthost

#endif
