// The host contract and the distortion unit: descriptor, parameter record,
// instance layout and the six host callbacks.
#ifndef ZEKT_DSP_H
#define ZEKT_DSP_H

#include <stddef.h>
#include "zekt_types.h"

namespace ZEKT {
class MemPool;
}

/// The host's global record. The library reads only mMemPool.
struct GlobalRecord {
    void* mHostReserved0;     ///< host-defined
    ZEKT::MemPool* mMemPool;  ///< pool through which all of the library's memory is taken
};

/// The host's state record inside every instance; the library reads nothing inside it.
struct ZEKT_DSP_STATE {
    unsigned char mHostDefined[76];
};

/// Description of one parameter (48 bytes).
struct ParameterDesc {
    float mMinimum;
    float mMaximum;
    float mDefaultValue;
    char mName[16];
    char mAuxText[16];
    const char* mDescription;
};

/// Operation of the host's base part, entry 12 of its operation table.
/// Called on the instance with a parameter index and value; the result is ignored.
typedef int (*ZEKT_ApplyParameterOp)(struct DSPUnitBase* self, int index, float value);

/// Index of applyParameter in the host's operation table.
enum { ZEKT_OP_APPLY_PARAMETER = 12 };

/// The host's base part: the first 288 bytes of every instance. The host sets it
/// up before create; the library uses only the named fields.
struct DSPUnitBase {
    void* const* mOps;  ///< the host's operation table
    unsigned char mHostArea0[20];
    GlobalRecord* mGlobal;         ///< the host's global record
    ZEKT_DSP_STATE mState;         ///< what the callbacks receive
    unsigned char mHostArea1[80];  ///< a host may keep a copy of the descriptor at +104..+243
    int32_t mParameterCount;       ///< the descriptor's parameter count
    ParameterDesc* mParameters;    ///< the descriptor's parameter array
    unsigned char mHostArea2[96];
};

namespace ZEKT {

/// The library's one pointer to the host's global record; set by every create.
extern ZEKT_API GlobalRecord* gGlobal;

/// Node of an intrusive, doubly linked ring. A new node is a ring of one.
class ZEKT_API LinkedListNode {
public:
    LinkedListNode();
    virtual ~LinkedListNode();

    LinkedListNode* mNext;
    LinkedListNode* mPrev;
    void* mPayload;
};

typedef ResultCode (*DSPCreateCallback)(ZEKT_DSP_STATE* state);
typedef ResultCode (*DSPReleaseCallback)(ZEKT_DSP_STATE* state);
typedef ResultCode (*DSPResetCallback)(ZEKT_DSP_STATE* state);
typedef ResultCode (*DSPReadCallback)(ZEKT_DSP_STATE* state, float* input, float* output, unsigned int frameCount,
                                      int inputChannels, int outputChannels);
typedef ResultCode (*DSPSetParameterCallback)(ZEKT_DSP_STATE* state, int index, float value);
typedef ResultCode (*DSPGetParameterCallback)(ZEKT_DSP_STATE* state, int index, float* value, char* valueText);

/// The descriptor record the host reads (140 bytes).
class ZEKT_API ZEKT_DSP_DESCRIPTION_EX : public LinkedListNode {
public:
    ZEKT_DSP_DESCRIPTION_EX();
    virtual ~ZEKT_DSP_DESCRIPTION_EX();

    int32_t mTag;
    char mName[32];
    uint32_t mRevision;
    uint32_t mHostDefined56;
    DSPCreateCallback mCreateCallback;
    DSPReleaseCallback mReleaseCallback;
    DSPResetCallback mResetCallback;
    DSPReadCallback mReadCallback;
    uint32_t mHostDefined76;
    int32_t mParameterCount;
    ParameterDesc* mParameters;
    DSPSetParameterCallback mSetParameterCallback;
    DSPGetParameterCallback mGetParameterCallback;
    uint32_t mHostDefined96[5];
    int32_t mTypeCode;
    int32_t mInstanceSize;
    int32_t mGroupCode;
    uint32_t mHostDefined128[3];
};

/// The distortion unit. The host allocates and owns every instance; the library
/// never constructs or destroys one.
class ZEKT_API DSPDistortion : public DSPUnitBase {
public:
    /// Refills the one descriptor record and returns its address. Never null.
    /// Not thread-safe: calls must not overlap each other or a reader of the record.
    static ZEKT_DSP_DESCRIPTION_EX* getDescriptionEx();

    /// Any host thread, once per unit before anything else: copies mGlobal to
    /// gGlobal, picks the path, delivers the defaults through applyParameter.
    /// Null state: RESULT_INVALID_ARGUMENT.
    static ResultCode createCallback(ZEKT_DSP_STATE* state);
    /// Any host thread; does nothing. Null state: RESULT_OK.
    static ResultCode releaseCallback(ZEKT_DSP_STATE* state);
    /// Any host thread; does nothing (the unit keeps no history). Null state: RESULT_OK.
    static ResultCode resetCallback(ZEKT_DSP_STATE* state);
    /// Audio thread, real-time: writes frameCount x inputChannels samples.
    /// Null state: RESULT_INVALID_ARGUMENT, nothing read or written.
    static ResultCode readCallback(ZEKT_DSP_STATE* state, float* input, float* output, unsigned int frameCount,
                                   int inputChannels, int outputChannels);
    /// Any thread, real-time: stores the level, whatever the index. Null state: RESULT_INVALID_ARGUMENT.
    static ResultCode setParameterCallback(ZEKT_DSP_STATE* state, int index, float value);
    /// Any thread, allocates nothing: the level, and its text with two decimals
    /// (at most 16 bytes with the terminator). Null state: RESULT_INVALID_ARGUMENT.
    static ResultCode getParameterCallback(ZEKT_DSP_STATE* state, int index, float* value, char* valueText);

    ResultCode createInternal();
    ResultCode releaseInternal();
    ResultCode resetInternal();
    ResultCode readInternal(float* input, float* output, unsigned int frameCount, int inputChannels,
                            int outputChannels);
    ResultCode setParameterInternal(int index, float value);
    ResultCode getParameterInternal(int index, float* value, char* valueText);

    float mLevel;  ///< the Level parameter as last set; never clamped
    bool mUseSSE;  ///< true when the vector path runs; set by create
};

/// The one descriptor record, constructed at load.
extern ZEKT_API ZEKT_DSP_DESCRIPTION_EX dspdistortion;
/// The parameter records the descriptor points to: exactly one, "Level".
extern ZEKT_API ParameterDesc dspdistortion_param[1];

}  // namespace ZEKT

/// Bytes a text from get-parameter may take, terminator included.
enum { ZEKT_PARAMETER_TEXT_SIZE = 16 };

extern "C" {
/// The host's entry point: refills and returns the descriptor record.
ZEKT_API ZEKT::ZEKT_DSP_DESCRIPTION_EX* ZEKTGetDSPDescriptionEx();
/// The vector path: frameCount x inputChannels samples through the curve with
/// hardness k. Buffers need no alignment and may be the same.
ZEKT_API void ZEKT_DSP_Distortion_SIMD(float* input, float* output, unsigned int frameCount, int inputChannels,
                                       int outputChannels, float k);
ZEKT_API void _ZEKT_DSP_Distortion_SIMD(float* input, float* output, unsigned int frameCount, int inputChannels,
                                        int outputChannels, float k);
/// 1 when CPUID leaf 1 reports SSE (EDX bit 25), else 0.
ZEKT_API int ZEKT_OS_SupportsSSE();
ZEKT_API int _ZEKT_OS_SupportsSSE();
}

#if defined(__i386__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(GlobalRecord) == 8 && offsetof(GlobalRecord, mMemPool) == 4, "GlobalRecord");
static_assert(sizeof(ParameterDesc) == 48, "ParameterDesc size");
static_assert(offsetof(ParameterDesc, mDefaultValue) == 8, "ParameterDesc");
static_assert(offsetof(ParameterDesc, mName) == 12, "ParameterDesc");
static_assert(offsetof(ParameterDesc, mAuxText) == 28, "ParameterDesc");
static_assert(offsetof(ParameterDesc, mDescription) == 44, "ParameterDesc");
static_assert(sizeof(DSPUnitBase) == 288, "DSPUnitBase size");
static_assert(offsetof(DSPUnitBase, mOps) == 0, "DSPUnitBase");
static_assert(offsetof(DSPUnitBase, mGlobal) == 24, "DSPUnitBase");
static_assert(offsetof(DSPUnitBase, mState) == 28, "DSPUnitBase");
static_assert(offsetof(DSPUnitBase, mParameterCount) == 184, "DSPUnitBase");
static_assert(offsetof(DSPUnitBase, mParameters) == 188, "DSPUnitBase");
static_assert(sizeof(ZEKT::DSPDistortion) == 296, "instance size");
static_assert(offsetof(ZEKT::DSPDistortion, mLevel) == 288, "mLevel");
static_assert(offsetof(ZEKT::DSPDistortion, mUseSSE) == 292, "mUseSSE");
static_assert(sizeof(ZEKT::LinkedListNode) == 16, "LinkedListNode");
static_assert(offsetof(ZEKT::LinkedListNode, mNext) == 4, "mNext");
static_assert(offsetof(ZEKT::LinkedListNode, mPayload) == 12, "mPayload");
static_assert(sizeof(ZEKT::ZEKT_DSP_DESCRIPTION_EX) == 140, "descriptor size");
static_assert(offsetof(ZEKT::ZEKT_DSP_DESCRIPTION_EX, mTag) == 16, "mTag");
static_assert(offsetof(ZEKT::ZEKT_DSP_DESCRIPTION_EX, mName) == 20, "mName");
static_assert(offsetof(ZEKT::ZEKT_DSP_DESCRIPTION_EX, mRevision) == 52, "mRevision");
static_assert(offsetof(ZEKT::ZEKT_DSP_DESCRIPTION_EX, mCreateCallback) == 60, "create");
static_assert(offsetof(ZEKT::ZEKT_DSP_DESCRIPTION_EX, mReleaseCallback) == 64, "release");
static_assert(offsetof(ZEKT::ZEKT_DSP_DESCRIPTION_EX, mResetCallback) == 68, "reset");
static_assert(offsetof(ZEKT::ZEKT_DSP_DESCRIPTION_EX, mReadCallback) == 72, "read");
static_assert(offsetof(ZEKT::ZEKT_DSP_DESCRIPTION_EX, mParameterCount) == 80, "count");
static_assert(offsetof(ZEKT::ZEKT_DSP_DESCRIPTION_EX, mParameters) == 84, "params");
static_assert(offsetof(ZEKT::ZEKT_DSP_DESCRIPTION_EX, mSetParameterCallback) == 88, "set");
static_assert(offsetof(ZEKT::ZEKT_DSP_DESCRIPTION_EX, mGetParameterCallback) == 92, "get");
static_assert(offsetof(ZEKT::ZEKT_DSP_DESCRIPTION_EX, mTypeCode) == 116, "type");
static_assert(offsetof(ZEKT::ZEKT_DSP_DESCRIPTION_EX, mInstanceSize) == 120, "size");
static_assert(offsetof(ZEKT::ZEKT_DSP_DESCRIPTION_EX, mGroupCode) == 124, "group");
#pragma GCC diagnostic pop
#endif

// The x86-64 build: the same records in their natural LP64 layout (8-byte
// pointers, aligned to 8).
#if defined(__x86_64__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(GlobalRecord) == 16 && offsetof(GlobalRecord, mMemPool) == 8, "GlobalRecord");
static_assert(sizeof(ParameterDesc) == 56, "ParameterDesc size");
static_assert(offsetof(ParameterDesc, mDefaultValue) == 8, "ParameterDesc");
static_assert(offsetof(ParameterDesc, mName) == 12, "ParameterDesc");
static_assert(offsetof(ParameterDesc, mAuxText) == 28, "ParameterDesc");
static_assert(offsetof(ParameterDesc, mDescription) == 48, "ParameterDesc");
static_assert(sizeof(DSPUnitBase) == 304, "DSPUnitBase size");
static_assert(offsetof(DSPUnitBase, mOps) == 0, "DSPUnitBase");
static_assert(offsetof(DSPUnitBase, mGlobal) == 32, "DSPUnitBase");
static_assert(offsetof(DSPUnitBase, mState) == 40, "DSPUnitBase");
static_assert(offsetof(DSPUnitBase, mParameterCount) == 196, "DSPUnitBase");
static_assert(offsetof(DSPUnitBase, mParameters) == 200, "DSPUnitBase");
static_assert(sizeof(ZEKT::DSPDistortion) == 312, "instance size");
static_assert(offsetof(ZEKT::DSPDistortion, mLevel) == 304, "mLevel");
static_assert(offsetof(ZEKT::DSPDistortion, mUseSSE) == 308, "mUseSSE");
static_assert(sizeof(ZEKT::LinkedListNode) == 32, "LinkedListNode");
static_assert(offsetof(ZEKT::LinkedListNode, mNext) == 8, "mNext");
static_assert(offsetof(ZEKT::LinkedListNode, mPayload) == 24, "mPayload");
static_assert(sizeof(ZEKT::ZEKT_DSP_DESCRIPTION_EX) == 192, "descriptor size");
static_assert(offsetof(ZEKT::ZEKT_DSP_DESCRIPTION_EX, mTag) == 32, "mTag");
static_assert(offsetof(ZEKT::ZEKT_DSP_DESCRIPTION_EX, mName) == 36, "mName");
static_assert(offsetof(ZEKT::ZEKT_DSP_DESCRIPTION_EX, mRevision) == 68, "mRevision");
static_assert(offsetof(ZEKT::ZEKT_DSP_DESCRIPTION_EX, mCreateCallback) == 80, "create");
static_assert(offsetof(ZEKT::ZEKT_DSP_DESCRIPTION_EX, mReleaseCallback) == 88, "release");
static_assert(offsetof(ZEKT::ZEKT_DSP_DESCRIPTION_EX, mResetCallback) == 96, "reset");
static_assert(offsetof(ZEKT::ZEKT_DSP_DESCRIPTION_EX, mReadCallback) == 104, "read");
static_assert(offsetof(ZEKT::ZEKT_DSP_DESCRIPTION_EX, mParameterCount) == 116, "count");
static_assert(offsetof(ZEKT::ZEKT_DSP_DESCRIPTION_EX, mParameters) == 120, "params");
static_assert(offsetof(ZEKT::ZEKT_DSP_DESCRIPTION_EX, mSetParameterCallback) == 128, "set");
static_assert(offsetof(ZEKT::ZEKT_DSP_DESCRIPTION_EX, mGetParameterCallback) == 136, "get");
static_assert(offsetof(ZEKT::ZEKT_DSP_DESCRIPTION_EX, mTypeCode) == 164, "type");
static_assert(offsetof(ZEKT::ZEKT_DSP_DESCRIPTION_EX, mInstanceSize) == 168, "size");
static_assert(offsetof(ZEKT::ZEKT_DSP_DESCRIPTION_EX, mGroupCode) == 172, "group");
#pragma GCC diagnostic pop
#endif

#endif
