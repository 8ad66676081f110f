// A memory pool driven by a stream of operations and checked after each one
// against a model of the pool: first fit over the block bitmap, mFirstFree,
// the statistics, the headers, the registered counter and, over a memory
// block, every byte of every live allocation. A custom pool's bitmap, header
// records and critical section come from a global pool, which is modelled as
// well. Used by the fuzz target, the corpus replay and the long model walk.
#ifndef ZEKT_TESTS_POOL_HARNESS_H
#define ZEKT_TESTS_POOL_HARNESS_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "zekt/zekt_dsp.h"
#include "zekt/zekt_memory.h"

namespace poolcheck {

/// Where the harness takes the bytes that choose operations and arguments.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    /// The next byte; false when there are no more.
    virtual bool next(uint8_t* byte) = 0;
};

/// Bytes from a buffer (a fuzz input or a corpus file).
class BufferSource : public ByteSource {
public:
    BufferSource(const uint8_t* data, size_t size) : mData(data), mSize(size) {}
    bool next(uint8_t* byte) override {
        if (mAt >= mSize) return false;
        *byte = mData[mAt++];
        return true;
    }

private:
    const uint8_t* mData;
    size_t mSize;
    size_t mAt = 0;
};

/// What the runs did, summed over all of them.
struct Figures {
    uint64_t runs = 0;
    uint64_t operations = 0;
    uint64_t refused = 0;       ///< requests that rightly came back null
    uint64_t bytesChecked = 0;  ///< allocation bytes compared with their pattern or zero
    uint64_t checks = 0;        ///< full comparisons of the pool with the model
};

/// The operations of the stream. An opcode byte chooses one (modulo kOpCount).
enum Op : uint8_t {
    OP_ALLOC,
    OP_ALLOC2,
    OP_ALLOC3,
    OP_CALLOC,
    OP_REALLOC,
    OP_REALLOC2,
    OP_REALLOC_NULL,
    OP_FREE,
    OP_FREE2,
    OP_FREE3,
    OP_ODD_SIZE,        ///< alloc, calloc or realloc with a negative or huge size
    OP_PAUSE_COUNTER,   ///< pauses or resumes the registered counter
    OP_CHECK_CONTENTS,  ///< compares every live allocation's bytes
    OP_RELAY,           ///< lays the pool again (a custom pool after freeing everything)
    kOpCount
};

/// One pool in one mode for one run.
class PoolHarness {
public:
    /// `shape` chooses the block size, the block count, the memory's
    /// misalignment and whether the global pool serves by its bitmap or by
    /// the default callbacks (any two bytes do).
    PoolHarness(bool custom, uint8_t shape0, uint8_t shape1, Figures* figures);
    ~PoolHarness();
    PoolHarness(const PoolHarness&) = delete;
    PoolHarness& operator=(const PoolHarness&) = delete;

    /// Runs one operation with its arguments from `args`, then compares.
    /// False with error() set at the first difference.
    bool step(uint8_t opcode, ByteSource& args);
    /// Frees everything, checks that the pools are back to empty, closes.
    bool finish();
    const std::string& error() const { return mError; }
    std::string describe() const;

    struct Live {
        void* p;
        int first;
        int blocks;
        int size;
        uint8_t pattern;
    };

    struct Model {
        int numBlocks = 0, blockSize = 1;
        std::vector<uint8_t> used;
        int32_t firstFree = 0;
        int32_t bytes = 0, blocks = 0, bytesMax = 0, blocksMax = 0, peakBlockBytes = 0, peakOverhead = 0;
        void reset(int numBlocks, int blockSize);
        void set(int start, bool value, int count);
        bool runFree(int start, int n) const;
        int firstFit(int n) const;
        void add(int size, int n);
        void remove(int size, int n);
    };

private:
    bool fail(const std::string& what);
    int blocksFor(const Model& m, bool custom, int64_t size) const;
    int decodeSize(ByteSource& args);
    int oddSize(uint8_t which) const;
    uint8_t arg(ByteSource& args);

    bool doAlloc(int size, bool zeroed, bool viaRealloc);
    bool doRealloc(size_t index, int size);
    bool doFree(size_t index);
    bool relay();

    bool layPool();
    bool globalAllocate(int size, void* got, const char* what, bool* fits);
    void globalRelease(void* p);
    bool globalPredicts(int size) const;

    bool compare();
    bool compareContents(const Live& a, int count);
    void fillPattern(Live& a);
    bool checkGuards();

    bool mCustom;
    int mBlockSize;
    int mWantBlocks;
    size_t mMisalign;
    bool mGlobalByCallbacks;
    Figures* mFigures;
    std::string mError;
    uint64_t mStep = 0;
    uint8_t mNextPattern = 1;

    std::vector<unsigned char> mMemory;  // guards, then the block handed to init, then guards
    unsigned char* mPoolMemory = nullptr;
    int mPoolBytes = 0;
    std::vector<unsigned char> mGlobalMemory;
    unsigned char* mGlobalBase = nullptr;
    int mGlobalBytes = 0;

    ZEKT::MemPool mGlobal;
    GlobalRecord mRecord = {};
    GlobalRecord* mSavedGlobal = nullptr;
    ZEKT::MemPool mPool;
    bool mLaid = false;

    Model mModel, mGlobalModel;
    std::vector<Live> mLive;
    std::vector<Live> mGlobalLive;  // the custom pool's bitmap, critical section and header records

    unsigned int mCounter = 0;
    uint32_t mCounterModel = 0;
    bool mPaused = false;
};

/// One input for both modes: the first two bytes shape the pools, the rest
/// are operations. False with a description of the first failure.
bool runInput(const uint8_t* data, size_t size, Figures* figures, std::string* error);

}  // namespace poolcheck

#endif
