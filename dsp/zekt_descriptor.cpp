// The descriptor record and the parameter record the host reads.
#include "zekt/zekt_dsp.h"
#include "zekt/zekt_string.h"

namespace ZEKT {

// Fills and returns the one static record that tells a host the unit's name, callbacks, parameter
// table and instance size. The exported function at the end goes through getDescriptionEx, which
// clears and rewrites the same object on every call and returns its address. A caller that wants
// stable contents has to copy the record, and two threads must not ask for it at once.
LinkedListNode::LinkedListNode() : mNext(this), mPrev(this), mPayload(nullptr) {}
LinkedListNode::~LinkedListNode() {}

ZEKT_DSP_DESCRIPTION_EX::ZEKT_DSP_DESCRIPTION_EX()
    : mTag(-1),
      mName(),
      mRevision(0),
      mHostDefined56(0),
      mCreateCallback(nullptr),
      mReleaseCallback(nullptr),
      mResetCallback(nullptr),
      mReadCallback(nullptr),
      mHostDefined76(0),
      mParameterCount(0),
      mParameters(nullptr),
      mSetParameterCallback(nullptr),
      mGetParameterCallback(nullptr),
      mHostDefined96(),
      mTypeCode(0),
      mInstanceSize(0),
      mGroupCode(0),
      mHostDefined128() {}
ZEKT_DSP_DESCRIPTION_EX::~ZEKT_DSP_DESCRIPTION_EX() {}

ZEKT_DSP_DESCRIPTION_EX dspdistortion;

ParameterDesc dspdistortion_param[1] = {
    {0.0f, 1.0f, 0.5f, "Level", "", "Distortion value.  0.0 to 1.0.  Default = 0.5."},
};

ZEKT_DSP_DESCRIPTION_EX* DSPDistortion::getDescriptionEx() {
    // Clear every byte first, the table-pointer word and the node part included.
    unsigned char* bytes = reinterpret_cast<unsigned char*>(static_cast<void*>(&dspdistortion));
    // This also undoes the constructor's work: mTag goes from -1 to 0 and the node's self-links
    // become null, so whatever is not assigned below reads as zero.
    for (unsigned i = 0; i < sizeof(dspdistortion); ++i) bytes[i] = 0;

    ZEKT_strcpy(dspdistortion.mName, "ZEKT Distortion");
    dspdistortion.mCreateCallback = createCallback;
    dspdistortion.mReleaseCallback = releaseCallback;
    dspdistortion.mResetCallback = resetCallback;
    dspdistortion.mReadCallback = readCallback;
    dspdistortion.mParameters = dspdistortion_param;
    dspdistortion.mSetParameterCallback = setParameterCallback;
    dspdistortion.mGetParameterCallback = getParameterCallback;
    dspdistortion.mRevision = 0x00010100;
    // Has to equal the length of dspdistortion_param, because createInternal walks the parameter
    // array by a count.
    dspdistortion.mParameterCount = 1;
    dspdistortion.mTypeCode = 8;
    dspdistortion.mGroupCode = 0;
    // The host allocates this many bytes for an instance; sizeof keeps it right when members are
    // added.
    dspdistortion.mInstanceSize = sizeof(DSPDistortion);
    return &dspdistortion;
}

}  // namespace ZEKT

extern "C" ZEKT::ZEKT_DSP_DESCRIPTION_EX* ZEKTGetDSPDescriptionEx() { return ZEKT::DSPDistortion::getDescriptionEx(); }
