// TPDF dither for float samples on their way into an integer encoding: each
// sample that the encoding cannot hold exactly gets the difference of two
// uniform random numbers of one step of the encoding each, triangular noise
// within one step either way, and is rounded to the nearest step, which the
// encoder then writes as it is (without dither, libsndfile's writers
// truncate what lies between steps towards minus infinity, FLAC's round to
// the nearest). The error then has the same mean (0) and power (a quarter
// of a step squared: -96.3 dBFS RMS at 16 bits) whatever the signal, and is
// white: a signal below half a step survives as a tone in noise instead of
// becoming silence or a square wave of one step. A sample
// the encoding holds loses nothing to rounding and is written as it is, so
// digital silence stays silent and audio that the unit passes through
// unchanged (Level 0) keeps its bits.
//
// The random numbers come from a small generator of the writer's own
// (splitmix64: integer steps, no library call, no lock), started from the
// same seed for every file, so a run is reproducible bit for bit and gives
// the same bits on both architectures.
#ifndef ZEKT_HOST_AUDIO_DITHER_H
#define ZEKT_HOST_AUDIO_DITHER_H

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace zekthost {

/// What --dither asks for.
enum class DitherMode { Tpdf, None };
/// Parses "tpdf" or "none"; false otherwise.
bool parseDither(const std::string& text, DitherMode* out);
/// "tpdf" or "none".
const char* ditherName(DitherMode mode);

/// The bits an encoding rounds float samples to, where dither keeps what
/// rounding would lose: 8, 16 or 24 for the linear integer encodings of that
/// size (FLAC's among them). 0 for the others: float and double keep every
/// sample, pcm32 holds every float sample above -186 dBFS exactly, and
/// companded and lossy encodings do not round to a fixed step.
int ditherBits(int format);

/// One file's dither: the generator and the step it adds noise of.
class Dither {
public:
    /// The seed every file starts from.
    static const uint64_t kSeed = 0x5A454B5444495448ULL;

    /// Dither at `bits` (0: none) from the fixed seed.
    void start(int bits);
    /// The bits it dithers at; 0 when off.
    int bits() const { return mBits; }
    bool active() const { return mBits > 0; }
    /// Real-time safe: adds the noise to those of `n` samples (of any
    /// channels, interleaved) that lie off the encoding's steps. Each sample
    /// draws its number whether it takes it or not, so the noise at a frame
    /// depends on nothing but its place in the file. NaN and infinities stay.
    void apply(float* samples, size_t n);

private:
    uint64_t next();

    int mBits = 0;
    float mStep = 0.0f;   // one step of the encoding, in full scale: 2^-(bits-1)
    float mSteps = 0.0f;  // steps in full scale: 2^(bits-1)
    uint64_t mState = kSeed;
};

}  // namespace zekthost

#endif
