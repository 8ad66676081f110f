#include "plugin_host.h"

#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "denormals.h"

namespace zekthost {

const char* const kDescriptorExport = "ZEKTGetDSPDescriptionEx";

namespace {

typedef ZEKT::ZEKT_DSP_DESCRIPTION_EX* (*DescriptorExport)();

// Where the host keeps its copy of the descriptor inside the base part: placed
// so that the copy's parameter count and array are the base part's own
// mParameterCount and mParameters (+104 on i386, +80 on x86-64).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
const size_t kDescriptorCopyOffset =
    offsetof(DSPUnitBase, mParameterCount) - offsetof(ZEKT::ZEKT_DSP_DESCRIPTION_EX, mParameterCount);
static_assert(kDescriptorCopyOffset + offsetof(ZEKT::ZEKT_DSP_DESCRIPTION_EX, mParameters) ==
                  offsetof(DSPUnitBase, mParameters),
              "the copy's parameter array is the base part's");
#pragma GCC diagnostic pop
static_assert(kDescriptorCopyOffset >= offsetof(DSPUnitBase, mGlobal) + sizeof(GlobalRecord*) &&
                  kDescriptorCopyOffset + sizeof(ZEKT::ZEKT_DSP_DESCRIPTION_EX) <= sizeof(DSPUnitBase),
              "the copy lies inside the base part, past mGlobal");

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

// Where the unit keeps its path flag in the instance; zekt_dsp.h pins the layout.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
const int kUseSseOffset = static_cast<int>(offsetof(ZEKT::DSPDistortion, mUseSSE));
#pragma GCC diagnostic pop

const char kHere[] = "host/plugin_host";

template <typename F>
bool lookUp(const PluginLibrary& library, const char* name, F* out, std::string* error) {
    *out = reinterpret_cast<F>(library.symbol(name));
    if (*out) return true;
    *error = library.path() + " lacks the memory pool export " + name + " that the host needs";
    return false;
}

// The kind of shared object this host can load.
const int kHostClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
#if defined(__x86_64__)
const int kHostMachine = EM_X86_64;
const char kMultiarch[] = "x86_64-linux-gnu";
#else
const int kHostMachine = EM_386;
const char kMultiarch[] = "i386-linux-gnu";
#endif

const char* bitsOf(int elfClass) { return elfClass == ELFCLASS64 ? "64" : "32"; }

bool readAt(int fd, void* out, size_t n, unsigned long long offset) {
    return pread(fd, out, n, static_cast<off_t>(offset)) == static_cast<ssize_t>(n);
}

// An open file, closed when it goes out of scope.
struct FileHandle {
    explicit FileHandle(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {}
    ~FileHandle() {
        if (fd >= 0) close(fd);
    }
    int fd;
};

// The ELF class of the regular file on `fd` (ELFCLASS32 or ELFCLASS64), 0
// when it is no ELF file, -1 when it is not a regular file.
int elfClassOf(int fd, unsigned long long* size) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    *size = static_cast<unsigned long long>(st.st_size);
    unsigned char ident[EI_NIDENT] = {};
    if (!readAt(fd, ident, sizeof ident, 0) || memcmp(ident, ELFMAG, SELFMAG) != 0) return 0;
    return ident[EI_CLASS] == ELFCLASS32 || ident[EI_CLASS] == ELFCLASS64 ? ident[EI_CLASS] : 0;
}

// Whether the file on `fd`, of this host's class, is a shared object for this
// host's machine whose loadable segments all lie inside its `size` bytes (the
// loader maps them; a segment past the end faults when touched).
bool wholeSharedObject(int fd, unsigned long long size) {
    ElfW(Ehdr) h;
    if (!readAt(fd, &h, sizeof h, 0) || h.e_ident[EI_DATA] != ELFDATA2LSB || h.e_type != ET_DYN ||
        h.e_machine != kHostMachine || h.e_phentsize != sizeof(ElfW(Phdr)) || h.e_phnum == 0)
        return false;
    for (unsigned i = 0; i < h.e_phnum; ++i) {
        ElfW(Phdr) p;
        if (!readAt(fd, &p, sizeof p, h.e_phoff + static_cast<unsigned long long>(i) * sizeof p)) return false;
        if (p.p_type == PT_LOAD && (p.p_offset > size || p.p_filesz > size - p.p_offset)) return false;
    }
    return true;
}

// Why the file at `where` cannot be loaded by this host ("" when it can, or
// when it cannot be read as a regular file: dlopen then says why). `shown`
// names it in the message.
std::string loadProblem(const std::string& where, const std::string& shown) {
    FileHandle file(where);
    if (file.fd < 0) return "";
    unsigned long long size = 0;
    const int elfClass = elfClassOf(file.fd, &size);
    if (elfClass < 0) return "";
    if (elfClass != 0 && elfClass != kHostClass)
        return shown + " is a " + bitsOf(elfClass) + "-bit plug-in; this " + program_invocation_short_name + " is " +
               bitsOf(kHostClass) + "-bit: use the " + bitsOf(elfClass) + "-bit one";
    if (elfClass == 0) return "cannot load plug-in " + shown + ": it is not a shared library (no ELF header)";
    if (!wholeSharedObject(file.fd, size))
        return "cannot load plug-in " + shown + ": truncated or not a shared library of this architecture";
    return "";
}

// The file the loader takes for a bare name: the first of that name and of
// this host's class in LD_LIBRARY_PATH's folders, then in the system's
// library folders; else the first of the other class, which the loader skips.
// "" when there is none (the loader's cache may still hold one, which dlopen
// loads unchecked).
std::string findOnLibraryPath(const std::string& name) {
    std::vector<std::string> dirs;
    const char* env = getenv("LD_LIBRARY_PATH");
    for (const char* p = env ? env : ""; *p;) {
        const size_t n = strcspn(p, ":;");
        dirs.push_back(n ? std::string(p, n) : std::string("."));
        p += n + (p[n] ? 1 : 0);
    }
    for (const char* root : {"/lib/", "/usr/lib/", "/usr/local/lib/"}) dirs.push_back(root + std::string(kMultiarch));
    dirs.insert(dirs.end(), {"/lib", "/usr/lib"});
    std::string other;
    for (const std::string& dir : dirs) {
        const std::string candidate = dir + "/" + name;
        FileHandle file(candidate);
        unsigned long long size = 0;
        const int elfClass = file.fd >= 0 ? elfClassOf(file.fd, &size) : 0;
        if (elfClass == kHostClass) return candidate;
        if (elfClass > 0 && other.empty()) other = candidate;
    }
    return other;
}

}  // namespace

bool processorHasSse() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse");
}

PluginLibrary::~PluginLibrary() {
    if (mHandle) dlclose(mHandle);
}

bool PluginLibrary::open(const std::string& path, std::string* error) {
    if (path.empty()) {
        *error = "cannot load plug-in: its name is empty";
        return false;
    }
    // A bare file name is looked for in the current folder first, then where
    // the loader looks for libraries (an installed plug-in).
    std::string where = path;
    if (path.find('/') == std::string::npos && access(("./" + path).c_str(), F_OK) == 0) where = "./" + path;
    struct stat st;
    if (stat(where.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        *error = "cannot load plug-in " + path + ": it is a folder, not a shared library";
        return false;
    }
    // dlopen maps whatever the file's header asks for: check it first.
    const std::string checked = where.find('/') != std::string::npos ? where : findOnLibraryPath(where);
    const std::string problem = checked.empty() ? "" : loadProblem(checked, checked == where ? path : checked);
    if (!problem.empty()) {
        *error = problem;
        return false;
    }
    mHandle = dlopen(where.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!mHandle) {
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
    memcpy(mDescriptor, static_cast<const void*>(d), sizeof(mDescriptor));
    ZEKT::ZEKT_DSP_DESCRIPTION_EX& desc = *reinterpret_cast<ZEKT::ZEKT_DSP_DESCRIPTION_EX*>(mDescriptor);
    desc.mName[sizeof(desc.mName) - 1] = 0;
    if (desc.mInstanceSize < static_cast<int>(sizeof(DSPUnitBase)) || desc.mInstanceSize > (1 << 20)) {
        *error = path + ": descriptor announces an unusable instance size of " + std::to_string(desc.mInstanceSize) +
                 " bytes";
        return false;
    }
    if (!desc.mCreateCallback || !desc.mReleaseCallback || !desc.mResetCallback || !desc.mReadCallback ||
        !desc.mSetParameterCallback || !desc.mGetParameterCallback) {
        *error = path + ": descriptor lacks a callback";
        return false;
    }
    if (desc.mParameterCount < 0 || desc.mParameterCount > 256 || (desc.mParameterCount > 0 && !desc.mParameters)) {
        *error = path + ": descriptor has an unusable parameter list";
        return false;
    }
    return true;
}

void* PluginLibrary::symbol(const char* name) const { return mHandle ? dlsym(mHandle, name) : nullptr; }

bool findPoolExports(const PluginLibrary& library, PoolExports* out, std::string* error) {
    return lookUp(library, "_ZN4ZEKT7MemPoolC1Ev", &out->construct, error) &&
           lookUp(library, "_ZN4ZEKT7MemPool4initEPvii", &out->init, error) &&
           lookUp(library, "_ZN4ZEKT7MemPool5closeEv", &out->close, error) &&
           lookUp(library, "_ZN4ZEKT7MemPool5allocEiPKcij", &out->alloc, error) &&
           lookUp(library, "_ZN4ZEKT7MemPool4freeEPvPKcij", &out->free, error) &&
           lookUp(library, "_ZN4ZEKT7MemPool12getAvailableEv", &out->getAvailable, error);
}

HostPool::~HostPool() { close(); }

bool HostPool::open(const PluginLibrary& library, int size, int blockSize, std::string* error) {
    close();
    if (!findPoolExports(library, &mExports, error)) return false;
    if (size <= 0 || blockSize <= 0 || (blockSize & (blockSize - 1)) != 0) {
        *error = "unusable memory pool size " + std::to_string(size) + " with blocks of " + std::to_string(blockSize) +
                 " bytes";
        return false;
    }
    // The pool aligns its start to 256 bytes; memory aligned so loses nothing.
    void* memory = nullptr;
    if (posix_memalign(&memory, 256, static_cast<size_t>(size)) != 0) {
        *error = "cannot take " + std::to_string(size) + " bytes for the memory pool";
        return false;
    }
    ZEKT::MemPool* p = reinterpret_cast<ZEKT::MemPool*>(mPoolObject);
    mExports.construct(p);
    const ResultCode r = mExports.init(p, memory, size, blockSize);
    if (r != RESULT_OK || p->mNumBlocks <= 0) {
        if (r == RESULT_OK) mExports.close(p);
        ::free(memory);
        *error = "a memory pool of " + std::to_string(size) + " bytes is too small for its bitmap and one " +
                 std::to_string(blockSize) + "-byte block";
        return false;
    }
    // Bitmap mode: with the callbacks cleared every request is served from
    // the blocks over the host's memory.
    p->mAllocCallback = nullptr;
    p->mReallocCallback = nullptr;
    p->mFreeCallback = nullptr;
    mMemory = memory;
    mGlobal = GlobalRecord();
    mGlobal.mMemPool = p;
    mAllocations = 0;
    return true;
}

void HostPool::close() {
    if (!mMemory) return;
    mExports.close(reinterpret_cast<ZEKT::MemPool*>(mPoolObject));
    ::free(mMemory);
    mMemory = nullptr;
    mGlobal.mMemPool = nullptr;
}

void* HostPool::alloc(int size, const char* file, int line) {
    if (!mMemory || size < 0) return nullptr;
    void* p = mExports.alloc(pool(), size, file, line, 0);
    if (p) ++mAllocations;
    return p;
}

void HostPool::free(void* p, const char* file, int line) {
    if (p && mMemory) mExports.free(pool(), p, file, line, 0);
}

PoolStats HostPool::stats() const {
    PoolStats s;
    if (!mMemory) return s;
    const ZEKT::MemPool* p = reinterpret_cast<const ZEKT::MemPool*>(mPoolObject);
    s.sizeBytes = p->mSizeBytes;
    s.blockSize = p->mBlockSize;
    s.numBlocks = p->mNumBlocks;
    s.bytesInUse = p->mBytesInUse;
    s.bytesInUseMax = p->mBytesInUseMax;
    s.blocksInUse = p->mBlocksInUse;
    s.blocksInUseMax = p->mBlocksInUseMax;
    s.allocations = mAllocations;
    return s;
}

bool enableFlushToZero(std::string* error) {
    const uint32_t bits = denormalControlBits();
    if (bits == 0) {
        *error = "--ftz needs a processor with SSE";
        return false;
    }
    uint32_t csr;
    __asm__ __volatile__("stmxcsr %0" : "=m"(csr));
    csr |= bits;
    __asm__ __volatile__("ldmxcsr %0" : : "m"(csr));
    return true;
}

UnitInstance::~UnitInstance() { release(); }

bool UnitInstance::create(const ZEKT::ZEKT_DSP_DESCRIPTION_EX& descriptor, GlobalRecord* global, std::string* error,
                          unsigned char fill) {
    return createIn(descriptor, global, nullptr, error, fill);
}

bool UnitInstance::create(const ZEKT::ZEKT_DSP_DESCRIPTION_EX& descriptor, HostPool* memory, std::string* error) {
    return createIn(descriptor, memory ? memory->global() : nullptr, memory, error, 0);
}

bool UnitInstance::createIn(const ZEKT::ZEKT_DSP_DESCRIPTION_EX& descriptor, GlobalRecord* global, HostPool* pool,
                            std::string* error, unsigned char fill) {
    release();
    const size_t size = (static_cast<size_t>(descriptor.mInstanceSize) + 15) & ~size_t(15);
    void* memory = nullptr;
    if (pool) {
        memory = pool->alloc(static_cast<int>(size), kHere, __LINE__);
        if (!memory) {
            *error = "the memory pool has no room for a " + std::to_string(size) + "-byte instance (raise --pool-size)";
            return false;
        }
    } else if (posix_memalign(&memory, 16, size) != 0) {
        *error = "out of memory for an instance";
        return false;
    }
    memset(static_cast<unsigned char*>(memory) + sizeof(DSPUnitBase), fill, size - sizeof(DSPUnitBase));
    mBase = static_cast<DSPUnitBase*>(memory);
    mMemory = pool;
    mSize = descriptor.mInstanceSize;
    layBase(mBase, descriptor, global);
    ResultCode r = descriptor.mCreateCallback(&mBase->mState);
    if (r != RESULT_OK) {
        *error = "the unit's create failed with result " + std::to_string(r);
        freeMemory();
        return false;
    }
    return true;
}

void UnitInstance::layBase(DSPUnitBase* base, const ZEKT::ZEKT_DSP_DESCRIPTION_EX& descriptor, GlobalRecord* global) {
    memset(static_cast<void*>(base), 0, sizeof(DSPUnitBase));
    base->mOps = kOperationTable;
    base->mGlobal = global;
    memcpy(static_cast<void*>(descriptorCopy(base)), static_cast<const void*>(&descriptor), sizeof(descriptor));
}

void UnitInstance::release() {
    if (!mBase) return;
    descriptorCopy(mBase)->mReleaseCallback(&mBase->mState);
    freeMemory();
}

void UnitInstance::freeMemory() {
    if (mMemory)
        mMemory->free(mBase, kHere, __LINE__);
    else
        ::free(mBase);
    mBase = nullptr;
    mMemory = nullptr;
}

bool UnitInstance::selectPath(ProcessingPath path, std::string* error) {
    if (path == ProcessingPath::Auto) return true;
    if (!mBase || mSize < kUseSseOffset + 1) {
        *error = "the unit has no processing path to choose";
        return false;
    }
    if (path == ProcessingPath::Sse && !processorHasSse()) {
        *error = "this processor has no SSE, so the SSE path cannot run";
        return false;
    }
    reinterpret_cast<unsigned char*>(mBase)[kUseSseOffset] = path == ProcessingPath::Sse ? 1 : 0;
    return true;
}

bool UnitInstance::usesSse() const {
    return mBase && mSize > kUseSseOffset && reinterpret_cast<unsigned char*>(mBase)[kUseSseOffset] != 0;
}

ResultCode UnitInstance::read(float* input, float* output, unsigned int frames, int channels) {
    return read(input, output, frames, channels, channels);
}

ResultCode UnitInstance::read(float* input, float* output, unsigned int frames, int inputChannels, int outputChannels) {
    return descriptorCopy(mBase)->mReadCallback(&mBase->mState, input, output, frames, inputChannels, outputChannels);
}

ResultCode UnitInstance::reset() { return descriptorCopy(mBase)->mResetCallback(&mBase->mState); }

ResultCode UnitInstance::setParameter(int index, float value) {
    return descriptorCopy(mBase)->mSetParameterCallback(&mBase->mState, index, value);
}

ResultCode UnitInstance::getParameter(int index, float* value, char* text) {
    return descriptorCopy(mBase)->mGetParameterCallback(&mBase->mState, index, value, text);
}

}  // namespace zekthost
