#include "process/job.h"

#include <string.h>
#include <time.h>

#include <memory>
#include <new>

#include "audio/audio_io.h"
#include "cli/parameters.h"
#include "effect_chain.h"
#include "process/stop_signals.h"

namespace zekthost {

namespace {

// Samples per buffer that the file is read and written in: whole blocks,
// about 1 MiB of them, so that the system calls stay few and each moves as
// much as a file copy's. The unit still sees blocks of --block frames.
const long long kIoSamples = 262144;

long long ioFrames(long long block, long long channels, long long length) {
    long long blocks = kIoSamples / (block * channels);
    if (length > 0 && (length + block - 1) / block < blocks) blocks = (length + block - 1) / block;  // a short input
    return block * (blocks > 1 ? blocks : 1);
}

// A job's two I/O buffers, from the heap: they hold the file's audio on its
// way to and from the unit's blocks in the pool, which holds units and what
// they work on, not the reads and writes of files.
struct IoBuffers {
    std::unique_ptr<float[]> in, out;
    long long frames = 0;

    bool take(long long frameCount, long long channels, std::string* error) {
        const size_t samples = static_cast<size_t>(frameCount * channels);
        in.reset(new (std::nothrow) float[samples]);
        out.reset(new (std::nothrow) float[samples]);
        if (in && out) {
            frames = frameCount;
            return true;
        }
        *error = "cannot allocate two " + std::to_string(samples * sizeof(float)) + "-byte I/O buffers";
        return false;
    }
};

// OUT's format and encoding for this input; 0 with the reason when none fits.
int outputFormat(const ProcessSettings& s, const Job& job, const SF_INFO& in, std::string* error) {
    const int major = s.type ? s.type : formatForPath(job.work.out);
    const int subtype = chooseSubtype(major, s.encoding, in.format, in.channels, in.samplerate, error);
    if (subtype == 0) *error = job.work.out + ": " + *error;
    return subtype ? major | subtype : 0;
}

// The unit and its block buffers, from the pool shared with the other jobs,
// else wait for another job to give its memory back.
bool takeMemory(const JobContext& c, long long channels, UnitInstance* unit, PoolBuffers* buffers, std::string* error) {
    const long block = c.settings->block;
    return c.turns->take([&] {
        error->clear();
        if (unit->create(c.plugin->descriptor(), c.pool, error) && buffers->take(block * channels, error)) return true;
        buffers->release();
        unit->release();
        return false;
    });
}

// Gives the unit and the buffers back, and the job's turn with them.
struct HeldMemory {
    PoolTurns* turns;
    UnitInstance* unit;
    PoolBuffers* buffers;
    ~HeldMemory() {
        buffers->release();
        unit->release();
        turns->giveBack();
    }
};

// The figures the report needs before the first block.
void startReport(JobReport* r, const AudioInput& input, const AudioOutput& output, int format,
                 const UnitInstance& unit) {
    r->inName = input.name();
    r->outName = output.name();
    r->inInfo = input.info();
    r->outFormat = format;
    r->clips = integerBits(format) > 0;
    r->ditherBits = output.ditherBits();
    r->keepsNonFinite = keepsNonFinite(format);
    r->sse = unit.usesSse();
}

// Samples measured at a time: whole blocks, few enough that the input and
// the output just made of it are still in the first-level cache, enough that
// short blocks do not each pay for a call.
const long long kMeasureSamples = 2048;

// The levels of what was read and of what is written; NaN and infinities
// become 0 in the output where its encoding holds none.
void measure(JobReport* r, const float* in, size_t inSamples, float* out, size_t outSamples) {
    r->in.add(in, inSamples);
    const unsigned long long nonFinite = r->out.nonFinite();
    r->out.add(out, outSamples);
    if (r->out.nonFinite() != nonFinite && !r->keepsNonFinite) zeroNonFinite(out, outSamples);
    r->clipped += countClipped(out, outSamples, integerBits(r->outFormat));
}

// Each ramp set before the block of `n` frames at `frame` of `length`, as a
// host automates it; the chain follows a ramp of the level frame by frame, in
// steps of at most EffectChain::kLevelStep frames.
void applyRamps(const ProcessSettings& s, UnitInstance& unit, EffectChain* chain, int levelIndex, long long frame,
                long long n, long long length) {
    for (const RampSetting& p : s.parameters.ramps) {
        if (chain && p.index == levelIndex)
            chain->rampLevel(rampValue(p, frame + n - 1, length), static_cast<unsigned>(n));
        else
            unit.setParameter(p.index, rampValue(p, frame, length));
    }
}

// Every setting as it is at the file's first frame.
void startSettings(const ProcessSettings& s, UnitInstance& unit, EffectChain* chain, int levelIndex) {
    for (const FixedSetting& p : s.parameters.fixed) {
        if (chain && p.index == levelIndex)
            chain->setLevel(p.value);
        else
            unit.setParameter(p.index, p.value);
    }
    for (const RampSetting& p : s.parameters.ramps) {
        if (chain && p.index == levelIndex)
            chain->setLevel(p.from);
        else
            unit.setParameter(p.index, p.from);
    }
}

// --makeup match, the first pass: the whole input through the chain as the
// second pass will run it, measured at the mix stage but written nowhere;
// the make-up gain that gives the output the input's power over the file,
// held for the second pass, which starts afresh.
bool matchLoudness(const JobContext& c, Job& job, UnitInstance& unit, EffectChain* chain, int levelIndex,
                   const IoBuffers& io) {
    const ProcessSettings& s = *c.settings;
    AudioInput input;
    if (!input.open(job.work.in, &job.error)) return false;
    const long long channels = input.info().channels, length = input.length();
    EffectChain::LoudnessSums sums;
    chain->measureLoudness(&sums);
    long long frames = 0;
    for (;;) {
        if (stopRequested()) {
            job.interrupted = true;
            chain->measureLoudness(nullptr);
            return false;
        }
        const long long got = input.read(io.in.get(), io.frames);
        if (got <= 0) break;
        for (long long at = 0; at < got; at += s.block) {
            const long long n = got - at < s.block ? got - at : s.block;
            applyRamps(s, unit, chain, levelIndex, frames + at, n, length);
            chain->process(io.in.get() + at * channels, io.out.get() + at * channels, static_cast<unsigned>(n));
        }
        frames += got;
    }
    for (unsigned left = chain->latency(); left > 0;) {  // the tail, as the second pass drains it
        const unsigned n = left < io.frames ? left : static_cast<unsigned>(io.frames);
        chain->drain(io.out.get(), n);
        left -= n;
    }
    chain->measureLoudness(nullptr);
    if (!input.finish(frames, &job.error)) return false;
    job.report.matchedGain = EffectChain::matchedGain(sums, s.chain.mixPercent / 100.0f);
    chain->reset();
    startSettings(s, unit, chain, levelIndex);
    chain->holdMatchedGain(job.report.matchedGain);
    return true;
}

// One buffer of frames through the unit (or the chain around it) in blocks
// of --block frames, each ramp set before its block as a host automates it
// (the chain follows a ramp of the level frame by frame, in steps of at most
// EffectChain::kLevelStep frames): each block is copied into the unit's input
// block in the pool, and from its output block into io.out, where it is
// measured a few blocks at a time. The first `skip` frames out are left out
// of the output's levels (a chain's latency).
void runBlocks(JobReport* r, const ProcessSettings& s, UnitInstance& unit, EffectChain* chain, int levelIndex,
               const PoolBuffers& b, const IoBuffers& io, long long got, long long skip, long long first,
               long long length, int channels) {
    long long measured = 0;
    for (long long at = 0; at < got; at += s.block) {
        const long long n = got - at < s.block ? got - at : s.block;
        const size_t samples = static_cast<size_t>(n * channels);
        applyRamps(s, unit, chain, levelIndex, first + at, n, length);
        memcpy(b.in(), io.in.get() + at * channels, samples * sizeof(float));
        if (chain)
            chain->process(b.in(), b.out(), static_cast<unsigned int>(n));
        else
            unit.read(b.in(), b.out(), static_cast<unsigned int>(n), channels);
        memcpy(io.out.get() + at * channels, b.out(), samples * sizeof(float));
        const long long end = at + n;
        if ((end - measured) * channels >= kMeasureSamples || end == got) {
            const long long outFrom = measured > skip ? measured : (skip < end ? skip : end);
            measure(r, io.in.get() + measured * channels, static_cast<size_t>((end - measured) * channels),
                    io.out.get() + outFrom * channels, static_cast<size_t>((end - outFrom) * channels));
            measured = end;
        }
    }
}

// Lines output frame i up with input frame i behind a chain's latency: the
// first `latency` frames out are dropped, and as many are drained after the
// last frame in.
struct Alignment {
    EffectChain* chain;
    long long toDrop;

    // Frames at the start of this buffer's output to leave out.
    long long dropFrom(long long frames) {
        const long long n = toDrop < frames ? toDrop : frames;
        toDrop -= n;
        return n;
    }
};

// After the last frame in: the chain's delayed tail, measured and written.
bool writeTail(Job& job, Alignment& align, int channels, AudioOutput& output) {
    if (!align.chain || align.chain->latency() == 0) return true;
    const unsigned latency = align.chain->latency();
    std::vector<float> tail(static_cast<size_t>(latency) * static_cast<size_t>(channels));
    align.chain->drain(tail.data(), latency);
    const long long skip = align.dropFrom(latency);
    float* out = tail.data() + skip * channels;
    const long long n = latency - skip;
    measure(&job.report, nullptr, 0, out, static_cast<size_t>(n * channels));
    return output.write(out, n, &job.error);
}

// Every buffer of the input through the unit into the output, until the end,
// a failure or a stop signal.
bool processAll(const JobContext& c, Job& job, UnitInstance& unit, EffectChain* chain, int levelIndex,
                const PoolBuffers& buffers, const IoBuffers& io, AudioInput& input, AudioOutput& output) {
    const int channels = input.info().channels;
    Alignment align{chain, chain ? static_cast<long long>(chain->latency()) : 0};
    long long frames = 0;
    for (;;) {
        if (stopRequested()) {
            job.interrupted = true;
            return false;
        }
        const long long got = input.read(io.in.get(), io.frames);
        if (got <= 0) break;
        const long long skip = align.dropFrom(got);
        runBlocks(&job.report, *c.settings, unit, chain, levelIndex, buffers, io, got, skip, frames, input.length(),
                  channels);
        if (!output.write(io.out.get() + skip * channels, got - skip, &job.error)) return false;
        frames += got;
        job.done = frames;
    }
    job.report.frames = frames;
    return input.finish(frames, &job.error) && writeTail(job, align, channels, output) && output.flush(&job.error) &&
           output.commit(&job.error);
}

// The monotonic clock, in seconds.
double secondsNow() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void noteParameterTexts(JobReport* r, UnitInstance& unit, int count) {
    for (int i = 0; i < count; ++i) {
        float v = 0;
        char text[ZEKT_PARAMETER_TEXT_SIZE + 1] = {};
        unit.getParameter(i, &v, text);
        r->paramTexts.push_back(text);
        r->paramValues.push_back(v);
    }
}

}  // namespace

bool runJob(const JobContext& c, Job& job) {
    const ProcessSettings& s = *c.settings;
    AudioInput input;
    if (!input.open(job.work.in, &job.error)) return false;
    job.total = input.length();
    job.rate = input.info().samplerate;
    if (!s.parameters.ramps.empty() && input.length() < 0) {
        job.error = "cannot ramp over " + input.name() + ": its length is not known in advance";
        return false;
    }
    SF_INFO outInfo = {};
    outInfo.samplerate = input.info().samplerate;
    outInfo.channels = input.info().channels;
    outInfo.format = outputFormat(s, job, input.info(), &job.error);
    if (outInfo.format == 0) return false;
    if (s.ftz && !enableFlushToZero(&job.error)) {
        job.error = input.name() + ": " + job.error;
        return false;
    }
    UnitInstance unit;
    PoolBuffers buffers(c.pool);
    if (!takeMemory(c, input.info().channels, &unit, &buffers, &job.error)) {
        job.error = input.name() + ": " + job.error;
        return false;
    }
    const HeldMemory held{c.turns, &unit, &buffers};
    IoBuffers io;
    if (!io.take(ioFrames(s.block, input.info().channels, input.length()), input.info().channels, &job.error)) {
        job.error = input.name() + ": " + job.error;
        return false;
    }
    if (!unit.selectPath(s.path, &job.error)) return false;
    startSettings(s, unit, nullptr, -1);
    const int levelIndex = levelParameter(c.plugin->descriptor());
    std::unique_ptr<EffectChain> chain;
    bool levelRamps = false;
    for (const RampSetting& p : s.parameters.ramps) levelRamps = levelRamps || p.index == levelIndex;
    if (!s.chain.isDefault() || levelRamps) {
        chain.reset(new EffectChain(&unit, levelIndex, input.info().channels, static_cast<unsigned>(s.block),
                                    input.info().samplerate));
        chain->apply(s.chain);
        job.report.latency = chain->latency();
    }
    startSettings(s, unit, chain.get(), levelIndex);
    if (chain && s.chain.makeup && s.chain.makeupMatch) {
        if (job.work.in == "-") {
            job.error = "--makeup match reads IN twice (a first pass measures it): it needs a file, not standard input";
            return false;
        }
        if (!matchLoudness(c, job, unit, chain.get(), levelIndex, io)) return false;
    }
    AudioOutput output;
    OutputRules rules;
    rules.force = s.force;
    output.expectFrames(input.length());
    output.setDither(s.dither);
    if (!output.open(job.work.out, &outInfo, rules, &job.error)) return false;
    startReport(&job.report, input, output, outInfo.format, unit);
    const double start = secondsNow();
    if (!processAll(c, job, unit, chain.get(), levelIndex, buffers, io, input, output)) return false;
    job.report.seconds = secondsNow() - start;
    noteParameterTexts(&job.report, unit, c.plugin->descriptor().mParameterCount);
    return true;
}

}  // namespace zekthost
