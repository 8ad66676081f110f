// The distortion unit: callbacks, members and the scalar (x87) path.
// y = (k + 1) x / (k |x| + 1), with k = 2L / (1 - L) for the level L.
#include <stdio.h>

#include "zekt/zekt_dsp.h"
#include "zekt_vector.h"

namespace ZEKT {

// Connects the host's C-style callbacks to a unit object and shapes the audio. Each callback
// recovers the unit from its state record and forwards to the matching internal method. Create has
// to run first: it settles the processing path and has the host apply the default parameters.
// After that the set-parameter call stores the level, and each read turns the stored level into k
// and runs either the vector routine or the x87 loop. The level is the one value passed between
// those calls.
GlobalRecord* gGlobal = nullptr;

namespace {

// Hardness for levels of 1.0 and above, and NaN: level 0.9999's k in single precision.
const float kLevelCeilingK = 19994.682f;
const float kOne = 1.0f;

DSPDistortion* instanceOf(ZEKT_DSP_STATE* state) {
    if (state == nullptr) return nullptr;
    // The state record is a member of the unit, so stepping back by its offset gives the unit's
    // address. This holds only for a state that lies inside a unit.
    return reinterpret_cast<DSPDistortion*>(reinterpret_cast<unsigned char*>(state) - offsetof(DSPUnitBase, mState));
}

// Extended precision throughout; one rounding, at the store.
inline float curve(float x, long double k, long double kPlusOne) {
    const long double xl = x;
    // With k = 2, an input of 0.5 gives 1.5 / 2 = 0.75, and 1.0 stays 1.0. For k of zero or more
    // the divisor is at least 1.
    return static_cast<float>((xl * kPlusOne) / (k * __builtin_fabsl(xl) + 1.0L));
}

void scalarPath(const float* input, float* output, unsigned int n, long double k) {
    const long double kPlusOne = k + static_cast<long double>(kOne);
    unsigned int blocks = n / 8;
    while (blocks--) {
        // The whole block is loaded before its first store, so it is computed from the original
        // samples even if the buffers overlap within it.
        float x0 = input[0], x1 = input[1], x2 = input[2], x3 = input[3];
        float x4 = input[4], x5 = input[5], x6 = input[6], x7 = input[7];
        output[0] = curve(x0, k, kPlusOne);
        output[1] = curve(x1, k, kPlusOne);
        output[2] = curve(x2, k, kPlusOne);
        output[3] = curve(x3, k, kPlusOne);
        output[4] = curve(x4, k, kPlusOne);
        output[5] = curve(x5, k, kPlusOne);
        output[6] = curve(x6, k, kPlusOne);
        output[7] = curve(x7, k, kPlusOne);
        input += 8;
        output += 8;
    }
    // Both pointers now stand after the last full block: 19 samples make two blocks and leave
    // three here.
    for (unsigned int i = 0; i < n % 8; ++i) output[i] = curve(input[i], k, kPlusOne);
}

}  // namespace

ResultCode DSPDistortion::createCallback(ZEKT_DSP_STATE* state) {
    DSPDistortion* self = instanceOf(state);
    return self ? self->createInternal() : RESULT_INVALID_ARGUMENT;
}

ResultCode DSPDistortion::releaseCallback(ZEKT_DSP_STATE* state) {
    DSPDistortion* self = instanceOf(state);
    // A null state counts as success here and in reset, since neither has anything to undo; the
    // other callbacks reject it.
    return self ? self->releaseInternal() : RESULT_OK;
}

ResultCode DSPDistortion::resetCallback(ZEKT_DSP_STATE* state) {
    DSPDistortion* self = instanceOf(state);
    return self ? self->resetInternal() : RESULT_OK;
}

ResultCode DSPDistortion::readCallback(ZEKT_DSP_STATE* state, float* input, float* output, unsigned int frameCount,
                                       int inputChannels, int outputChannels) {
    DSPDistortion* self = instanceOf(state);
    if (self == nullptr) return RESULT_INVALID_ARGUMENT;
    return self->readInternal(input, output, frameCount, inputChannels, outputChannels);
}

ResultCode DSPDistortion::setParameterCallback(ZEKT_DSP_STATE* state, int index, float value) {
    DSPDistortion* self = instanceOf(state);
    return self ? self->setParameterInternal(index, value) : RESULT_INVALID_ARGUMENT;
}

ResultCode DSPDistortion::getParameterCallback(ZEKT_DSP_STATE* state, int index, float* value, char* valueText) {
    DSPDistortion* self = instanceOf(state);
    return self ? self->getParameterInternal(index, value, valueText) : RESULT_INVALID_ARGUMENT;
}

ResultCode DSPDistortion::createInternal() {
    gGlobal = mGlobal;
    mUseSSE = ZEKT_OS_SupportsSSE() != 0;
    chooseVectorRoutine();
    // Count and array are read again on every pass: applyParameter is the host's.
    for (int i = 0; i < mParameterCount; ++i) {
        // The host's operation is expected to come back through setParameterCallback, which is how
        // mLevel gets its default. The table entry must be callable before create runs.
        ZEKT_ApplyParameterOp apply = reinterpret_cast<ZEKT_ApplyParameterOp>(mOps[ZEKT_OP_APPLY_PARAMETER]);
        apply(this, i, mParameters[i].mDefaultValue);
    }
    return RESULT_OK;
}

ResultCode DSPDistortion::releaseInternal() { return RESULT_OK; }

ResultCode DSPDistortion::resetInternal() { return RESULT_OK; }

ResultCode DSPDistortion::readInternal(float* input, float* output, unsigned int frameCount, int inputChannels,
                                       int outputChannels) {
    const unsigned int n = frameCount * static_cast<unsigned int>(inputChannels);
    // Read once per buffer, so a level set meanwhile takes effect at the next read and never in
    // mid-buffer.
    const float level = *static_cast<volatile float*>(&mLevel);
    long double k;
    if (level < kOne) {
        const long double l = level;
        // Level 0 gives k = 0, which leaves the signal unchanged; 0.5 gives 2 and 0.9 about 18.
        // The branch keeps the divisor above zero.
        k = (2.0L * l) / (static_cast<long double>(kOne) - l);
    } else {
        k = kLevelCeilingK;
    }
    if (mUseSSE) {
        vectorRoutine()(input, output, frameCount, inputChannels, outputChannels, static_cast<float>(k));
    } else {
        scalarPath(input, output, n, k);
    }
    return RESULT_OK;
}

ResultCode DSPDistortion::setParameterInternal(int /*index*/, float value) {
    *static_cast<volatile float*>(&mLevel) = value;
    return RESULT_OK;
}

ResultCode DSPDistortion::getParameterInternal(int /*index*/, float* value, char* valueText) {
    const float level = *static_cast<volatile float*>(&mLevel);
    *value = level;
    // The text is rounded to two decimals and cut to the buffer size, while the float handed back
    // is exact.
    snprintf(valueText, ZEKT_PARAMETER_TEXT_SIZE, "%.02f", static_cast<double>(level));
    return RESULT_OK;
}

}  // namespace ZEKT
