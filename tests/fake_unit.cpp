// A plug-in library of the right kind but not the distortion unit, for the
// LV2 adapter's checks. ZEKT_FAKE_FAULT picks what is wrong with its
// descriptor: "name", "size", "params" or "range" (a level whose minimum
// lies above its maximum).
#include <stdlib.h>
#include <string.h>

#include "zekt/zekt_dsp.h"

namespace {

ResultCode noop(ZEKT_DSP_STATE*) { return RESULT_OK; }
ResultCode read(ZEKT_DSP_STATE*, float*, float*, unsigned int, int, int) { return RESULT_OK; }
ResultCode set(ZEKT_DSP_STATE*, int, float) { return RESULT_OK; }
ResultCode get(ZEKT_DSP_STATE*, int, float*, char*) { return RESULT_OK; }

ParameterDesc gParams[2] = {
    {0.0f, 1.0f, 0.5f, "Level", "", "level"},
    {0.0f, 1.0f, 0.5f, "Tone", "", "tone"},
};
ParameterDesc gBackwardsLevel = {1.0f, 0.0f, 0.5f, "Level", "", "level"};

// The record's bytes; the library's own classes are not linked in here.
alignas(8) unsigned char gRecord[sizeof(ZEKT::ZEKT_DSP_DESCRIPTION_EX)];

}  // namespace

extern "C" __attribute__((visibility("default"))) ZEKT::ZEKT_DSP_DESCRIPTION_EX* ZEKTGetDSPDescriptionEx() {
    memset(gRecord, 0, sizeof gRecord);
    ZEKT::ZEKT_DSP_DESCRIPTION_EX* d = reinterpret_cast<ZEKT::ZEKT_DSP_DESCRIPTION_EX*>(gRecord);
    const char* fault = getenv("ZEKT_FAKE_FAULT");
    const char* f = fault ? fault : "";
    strcpy(d->mName, strcmp(f, "name") == 0 ? "ZEKT Chorus" : "ZEKT Distortion");
    d->mInstanceSize = strcmp(f, "size") == 0 ? 400 : static_cast<int>(sizeof(ZEKT::DSPDistortion));
    d->mParameterCount = strcmp(f, "params") == 0 ? 2 : 1;
    d->mParameters = strcmp(f, "range") == 0 ? &gBackwardsLevel : gParams;
    d->mCreateCallback = noop;
    d->mReleaseCallback = noop;
    d->mResetCallback = noop;
    d->mReadCallback = read;
    d->mSetParameterCallback = set;
    d->mGetParameterCallback = get;
    return d;
}
