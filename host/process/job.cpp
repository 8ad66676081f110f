#include "job.h"

#include <memory>

#include "audio_io.h"
#include "cli/parameters.h"
#include "effect_chain.h"
#include "stop_signals.h"

namespace zekthost {

namespace {

// Samples per buffer that the file is read and written in where the pool has
// room: whole read-call blocks, about 32 Ki samples, so that the system calls
// stay few. The unit still sees blocks of --block frames.
const long long kIoSamples = 32768;

long long ioFrames(long long block, long long channels) {
    const long long blocks = kIoSamples / (block * channels);
    return block * (blocks > 1 ? blocks : 1);
}

// OUT's format and encoding for this input; 0 with the reason when none fits.
int outputFormat(const ProcessSettings& s, const Job& job, const SF_INFO& in, std::string* error) {
    const int major = s.type ? s.type : formatForPath(job.work.out);
    const int subtype = chooseSubtype(major, s.encoding, in.format, in.channels, in.samplerate, error);
    if (subtype == 0) *error = job.work.out + ": " + *error;
    return subtype ? major | subtype : 0;
}

// The unit and the buffers, from the pool shared with the other jobs: large
// buffers when there is room, else one block's worth, else wait for another
// job to give its memory back.
bool takeMemory(const JobContext& c, long long channels, UnitInstance* unit, PoolBuffers* buffers,
                std::string* error) {
    const long block = c.settings->block;
    return c.turns->take([&] {
        error->clear();
        if (unit->create(c.plugin->descriptor(), c.pool, error) &&
            (buffers->take(ioFrames(block, channels) * channels, nullptr) ||
             buffers->take(block * channels, error)))
            return true;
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
    r->keepsNonFinite = keepsNonFinite(format);
    r->sse = unit.usesSse();
}

// One buffer of frames through the unit (or the chain around it) in blocks
// of --block frames, each ramp set before its block as a host automates it.
void runBlocks(const ProcessSettings& s, UnitInstance& unit, EffectChain* chain, int levelIndex, const PoolBuffers& b,
               long long got, long long first, long long length, int channels) {
    for (long long at = 0; at < got; at += s.block) {
        const long long n = got - at < s.block ? got - at : s.block;
        for (const RampSetting& p : s.parameters.ramps) {
            const float v = rampValue(p, first + at, length);
            if (chain && p.index == levelIndex) chain->setLevel(v);
            else unit.setParameter(p.index, v);
        }
        float* in = b.in() + at * channels;
        float* out = b.out() + at * channels;
        if (chain) chain->process(in, out, static_cast<unsigned int>(n));
        else unit.read(in, out, static_cast<unsigned int>(n), channels);
    }
}

// The levels of what was read and of what is written; NaN and infinities
// become 0 in the output where its encoding holds none.
void measure(JobReport* r, const float* in, size_t inSamples, float* out, size_t outSamples) {
    r->in.add(in, inSamples);
    const unsigned long long nonFinite = r->out.nonFinite();
    r->out.add(out, outSamples);
    if (r->out.nonFinite() != nonFinite && !r->keepsNonFinite) zeroNonFinite(out, outSamples);
    r->clipped += countClipped(out, outSamples, integerBits(r->outFormat));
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
                const PoolBuffers& buffers, AudioInput& input, AudioOutput& output) {
    const int channels = input.info().channels;
    const long long chunk = buffers.samples() / channels;
    Alignment align{chain, chain ? static_cast<long long>(chain->latency()) : 0};
    long long frames = 0;
    for (;;) {
        if (stopRequested()) {
            job.interrupted = true;
            return false;
        }
        const long long got = input.read(buffers.in(), chunk);
        if (got <= 0) break;
        runBlocks(*c.settings, unit, chain, levelIndex, buffers, got, frames, input.length(), channels);
        const long long skip = align.dropFrom(got);
        float* out = buffers.out() + skip * channels;
        measure(&job.report, buffers.in(), static_cast<size_t>(got * channels), out,
                static_cast<size_t>((got - skip) * channels));
        if (!output.write(out, got - skip, &job.error)) return false;
        frames += got;
        job.done = frames;
    }
    job.report.frames = frames;
    return input.finish(frames, &job.error) && writeTail(job, align, channels, output) &&
           output.flush(&job.error) && output.commit(&job.error);
}

void noteParameterTexts(JobReport* r, UnitInstance& unit, int count) {
    for (int i = 0; i < count; ++i) {
        float v = 0;
        char text[ZEKT_PARAMETER_TEXT_SIZE + 1] = {};
        unit.getParameter(i, &v, text);
        r->paramTexts.push_back(text);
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
    if (!unit.selectPath(s.path, &job.error)) return false;
    for (const FixedSetting& p : s.parameters.fixed) unit.setParameter(p.index, p.value);
    const int levelIndex = levelParameter(c.plugin->descriptor());
    std::unique_ptr<EffectChain> chain;
    if (!s.chain.isDefault()) {
        chain.reset(new EffectChain(&unit, levelIndex, input.info().channels, static_cast<unsigned>(s.block)));
        chain->apply(s.chain);
        job.report.latency = chain->latency();
    }
    AudioOutput output;
    OutputRules rules;
    rules.force = s.force;
    if (!output.open(job.work.out, &outInfo, rules, &job.error)) return false;
    startReport(&job.report, input, output, outInfo.format, unit);
    if (!processAll(c, job, unit, chain.get(), levelIndex, buffers, input, output)) return false;
    noteParameterTexts(&job.report, unit, c.plugin->descriptor().mParameterCount);
    return true;
}

}  // namespace zekthost
