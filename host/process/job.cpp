#include "job.h"

#include "audio_io.h"
#include "cli/parameters.h"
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

// One buffer of frames through the unit in blocks of --block frames, each
// ramp set before its block as a host automates it.
void runBlocks(const ProcessSettings& s, UnitInstance& unit, const PoolBuffers& b, long long got, long long first,
               long long length, int channels) {
    for (long long at = 0; at < got; at += s.block) {
        const long long n = got - at < s.block ? got - at : s.block;
        for (const RampSetting& p : s.parameters.ramps)
            unit.setParameter(p.index, rampValue(p, first + at, length));
        unit.read(b.in() + at * channels, b.out() + at * channels, static_cast<unsigned int>(n), channels);
    }
}

// The levels of a processed buffer; NaN and infinities become 0 where the
// output's encoding holds none.
void measureBuffer(JobReport* r, const PoolBuffers& b, size_t n) {
    r->in.add(b.in(), n);
    const unsigned long long nonFinite = r->out.nonFinite();
    r->out.add(b.out(), n);
    if (r->out.nonFinite() != nonFinite && !r->keepsNonFinite) zeroNonFinite(b.out(), n);
    r->clipped += countClipped(b.out(), n, integerBits(r->outFormat));
}

// Every buffer of the input through the unit into the output, until the end,
// a failure or a stop signal.
bool processAll(const JobContext& c, Job& job, UnitInstance& unit, const PoolBuffers& buffers, AudioInput& input,
                AudioOutput& output) {
    const int channels = input.info().channels;
    const long long chunk = buffers.samples() / channels;
    long long frames = 0;
    for (;;) {
        if (stopRequested()) {
            job.interrupted = true;
            return false;
        }
        const long long got = input.read(buffers.in(), chunk);
        if (got <= 0) break;
        runBlocks(*c.settings, unit, buffers, got, frames, input.length(), channels);
        measureBuffer(&job.report, buffers, static_cast<size_t>(got * channels));
        if (!output.write(buffers.out(), got, &job.error)) return false;
        frames += got;
        job.done = frames;
    }
    job.report.frames = frames;
    return input.finish(frames, &job.error) && output.flush(&job.error) && output.commit(&job.error);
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
    AudioOutput output;
    OutputRules rules;
    rules.force = s.force;
    if (!output.open(job.work.out, &outInfo, rules, &job.error)) return false;
    startReport(&job.report, input, output, outInfo.format, unit);
    if (!processAll(c, job, unit, buffers, input, output)) return false;
    noteParameterTexts(&job.report, unit, c.plugin->descriptor().mParameterCount);
    return true;
}

}  // namespace zekthost
