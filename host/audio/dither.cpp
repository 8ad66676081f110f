#include "audio/dither.h"

#include <math.h>
#include <sndfile.h>

namespace zekthost {

bool parseDither(const std::string& text, DitherMode* out) {
    if (text == "tpdf")
        *out = DitherMode::Tpdf;
    else if (text == "none")
        *out = DitherMode::None;
    else
        return false;
    return true;
}

const char* ditherName(DitherMode mode) { return mode == DitherMode::Tpdf ? "tpdf" : "none"; }

int ditherBits(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
            return 8;
        case SF_FORMAT_PCM_16:
            return 16;
        case SF_FORMAT_PCM_24:
            return 24;
        default:
            return 0;
    }
}

void Dither::start(int bits) {
    mBits = bits > 0 ? bits : 0;
    mStep = mBits ? ldexpf(1.0f, 1 - mBits) : 0.0f;
    mSteps = mBits ? ldexpf(1.0f, mBits - 1) : 0.0f;
    mState = kSeed;
}

uint64_t Dither::next() {
    uint64_t z = (mState += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

void Dither::apply(float* samples, size_t n) {
    if (!mBits) return;
    // Two 24-bit numbers from each draw, each exactly a float in [0, 1):
    // their difference is exact, and so are the scalings by powers of two;
    // the sum and its rounding to a step are the only roundings, the same on
    // every processor. The sample goes to the encoder on a step, which every
    // encoder writes as it is.
    const float unit = 1.0f / 16777216.0f;
    for (size_t i = 0; i < n; ++i) {
        const uint64_t r = next();
        const float steps = samples[i] * mSteps;
        if (steps == nearbyintf(steps)) continue;  // held exactly (and infinities)
        const float a = static_cast<float>(static_cast<uint32_t>(r >> 40)) * unit;
        const float b = static_cast<float>(static_cast<uint32_t>((r >> 16) & 0xFFFFFFu)) * unit;
        samples[i] = nearbyintf(steps + (a - b)) * mStep;
    }
}
}  // namespace zekthost
