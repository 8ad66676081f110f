/*
 * Turns a job's measured figures into a text report, a JSON object or one batch line, and words
 * the closing line of a stopped run. The text and JSON reports read the same JobReport and
 * ProcessSettings and share the helpers for decibels, ramps and encoding names, so a new figure
 * usually needs adding to both. What ran comes from the JobReport, what was asked for from the
 * settings. Nothing is kept between calls; only the closing line depends on shared state, the
 * recorded stop reason.
 */
#include "process/report.h"

#include <math.h>
#include <sys/stat.h>

#include "audio/audio_io.h"
#include "cli/chain_options.h"
#include "cli/parameters.h"
#include "cli/values.h"
#include "process/stop_signals.h"

namespace zekthost {

namespace {

// Takes a linear level where 1.0 is 0 dB: 0.5 gives -6.02. Zero gives minus infinity without
// calling log10, and a NaN takes that branch too because the comparison is false.
double toDb(double v) { return v > 0 ? 20.0 * log10(v) : -HUGE_VAL; }

// "N samples were" or "1 sample was".
std::string samplesWere(unsigned long long n) { return std::to_string(n) + (n == 1 ? " sample was" : " samples were"); }

// One side's peak and RMS; of the finite samples when there are others.
void printLevels(FILE* to, const char* side, const Levels& l) {
    fprintf(to, "%s   peak %7.2f dBFS (%.4f)   rms %7.2f dBFS (%.4f)%s\n", side, toDb(l.peak), l.peak, toDb(l.rms()),
            l.rms(), l.nonFinite() ? "   (finite samples)" : "");
}

// One side's NaN and infinite samples by name, when it had any:
// "output:  3 samples were NaN, 1 sample was infinite, written as 0 (...)".
void printNonFinite(FILE* to, const char* side, const Levels& l, const std::string& fate) {
    // A side with only finite samples gets no line. Otherwise the NaN clause comes first, and the
    // comma is added only if that clause was written. The label is padded to 8 columns so that
    // both sides' texts line up.
    if (l.nonFinite() == 0) return;
    std::string text;
    if (l.nans) text = samplesWere(l.nans) + " NaN";
    if (l.infinities) text += (text.empty() ? "" : ", ") + samplesWere(l.infinities) + " infinite";
    fprintf(to, "%-8s %s%s\n", (std::string(side) + ":").c_str(), text.c_str(), fate.c_str());
}

// The ramp of parameter `index`, or null when it has none.
const RampSetting* rampOf(const ProcessSettings& s, int index) {
    // If an index occurs twice, the first entry wins. The pointer refers into the settings and is
    // valid only as long as they are unchanged.
    for (const RampSetting& p : s.parameters.ramps)
        if (p.index == index) return &p;
    return nullptr;
}

// "Level = 0.70", or for a ramp "Level ramped from 0 to 1, one value per
// block (the last: 0.99)": the value each block ran at is that of its first
// frame, so the last need not be B.
std::string parameterLine(const std::string& name, const std::string& text, const RampSetting* ramp) {
    if (!ramp) return name + " = " + text;
    // 64 bytes are ample: %g writes a float in at most about a dozen characters, as in
    // -3.40282e+38.
    char range[64];
    snprintf(range, sizeof range, "%g to %g", static_cast<double>(ramp->from), static_cast<double>(ramp->to));
    return name + " ramped from " + range + ", one value per block (the last: " + text + ")";
}

// Standard output, a FIFO or a device: written as the run goes, not replaced.
bool writtenInPlace(const std::string& out) {
    // stat follows symbolic links, so a link to a FIFO counts as the FIFO. A path that does not
    // exist makes stat fail and gives false, and the order of the tests keeps st from being read
    // before it is filled.
    struct stat st;
    return out == "-" || (stat(out.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)));
}

// "drive +6 dB, output -3 dB, mix 50 %, oversampling 4x (latency 96 frames, removed)", then the bias and
// the filters that are on: ", bias +0.2, DC blocker, high-cut 8000 Hz".
std::string chainLine(const ChainSettings& c, unsigned latency) {
    std::string line = gainText(c) + ", oversampling " + std::to_string(c.oversample) + "x";
    // The filter note sits inside the latency brackets, so it appears only with oversampling above
    // 1 and a latency other than 0.
    const std::string filters =
        c.oversample > 1 && c.filter == Oversampler::Filter::Minimum ? "minimum-phase filters, " : "";
    if (latency) line += " (" + filters + "latency " + std::to_string(latency) + " frames, removed)";
    const std::string tone = toneText(c);
    return tone.empty() ? line : line + ", " + tone;
}

// " (143.2x real time)", or "" when the clock saw no time pass.
std::string realTime(const JobReport& r) {
    // Guards the division below. For example, 480000 frames at 48000 Hz are 10 s of audio; done in
    // 0.5 s, that gives 20.0x.
    if (r.seconds <= 0) return "";
    char text[64];
    snprintf(text, sizeof text, " (%.1fx real time)", static_cast<double>(r.frames) / r.inInfo.samplerate / r.seconds);
    return text;
}

// What became of the rounding to an integer encoding: "tpdf at 16 bits (the
// same noise every run)", "none (--dither none)", or why it needs none;
// empty for an encoding that does not round (float, lossy).
std::string ditherText(const JobReport& r, const ProcessSettings& s) {
    // The order of the tests matters: a depth that was really used is reported before the setting
    // is looked at, and --dither none is named before the reasons that lie in the encoding. An
    // empty result means only that the encoding does not clip.
    if (!r.clips) return "";
    if (r.ditherBits)
        return "tpdf at " + std::to_string(r.ditherBits) +
               " bits, one step either way at most (the same noise every run; --dither none for none)";
    if (s.dither == DitherMode::None) return "none (--dither none)";
    // The mask drops the container type, so the encoding is recognised whichever kind of file
    // holds it.
    if ((r.outFormat & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_32)
        return "none: pcm32 holds every float sample above -186 dBFS exactly";
    return std::string("none: ") + encodingName(r.outFormat) + " does not round to a fixed step";
}

// One side's levels as JSON: linear and in dBFS (null for silence), of the
// finite samples, and the counts of the others.
Json levelsJson(const Levels& l) {
    return {{"peak", l.peak}, {"peak_dbfs", toDb(l.peak)}, {"rms", l.rms()}, {"rms_dbfs", toDb(l.rms())},
            {"nan", l.nans},  {"infinite", l.infinities}};
}

}  // namespace

void printReport(FILE* to, const JobReport& r, const ZEKT::ZEKT_DSP_DESCRIPTION_EX& desc, const ProcessSettings& s) {
    // The cast keeps the fraction of a second: 22050 frames at 44100 Hz print as 0.500 s, where
    // integer division would give 0. The sample rate must not be 0.
    fprintf(to, "input:   %s, %d Hz, %d channel%s, %lld frames (%.3f s)\n", r.inName.c_str(), r.inInfo.samplerate,
            r.inInfo.channels, r.inInfo.channels == 1 ? "" : "s", r.frames,
            static_cast<double>(r.frames) / r.inInfo.samplerate);
    // Stops at the shorter of the descriptor's count and the texts recorded, so a report with
    // fewer texts is not read past its end.
    for (int i = 0; i < desc.mParameterCount && i < static_cast<int>(r.paramTexts.size()); ++i)
        fprintf(to, "unit:    %s\n",
                parameterLine(parameterName(desc.mParameters[i]), r.paramTexts[static_cast<size_t>(i)], rampOf(s, i))
                    .c_str());
    // With default chain settings the line is left out, and any latency figure with it. The JSON
    // report includes the chain regardless.
    if (!s.chain.isDefault()) fprintf(to, "chain:   %s\n", chainLine(s.chain, r.latency).c_str());
    // The gain is linear, and a value above 0 also marks that a match took place, which keeps
    // log10 in its range. A gain of 2 prints as +6.02 dB.
    if (r.matchedGain > 0)
        fprintf(to, "make-up: %+.2f dB, from a first pass: the output's RMS over the file is the input's\n",
                20.0 * log10(static_cast<double>(r.matchedGain)));
    fprintf(to, "path:    %s%s%s\n", r.sse ? "sse" : "scalar", s.path == ProcessingPath::Auto ? " (auto)" : "",
            s.ftz ? ", flush to zero" : "");
    // The blank after "input" makes the label as wide as "output", so the columns line up.
    printLevels(to, "input ", r.in);
    printLevels(to, "output", r.out);
    printNonFinite(to, "input", r.in, "");
    printNonFinite(to, "output", r.out,
                   r.keepsNonFinite
                       ? ", written as they are"
                       : std::string(", written as 0 (") + encodingName(r.outFormat) + " holds no such values)");
    // Printed even when the count is 0, so a reader can tell "nothing clipped" from an encoding
    // where clipping does not apply. The dither line appears under the same condition.
    if (r.clips)
        fprintf(to, "clipped: %zu sample%s (beyond what %s holds)\n", r.clipped, r.clipped == 1 ? "" : "s",
                encodingName(r.outFormat));
    const std::string dither = ditherText(r, s);
    if (!dither.empty()) fprintf(to, "dither:  %s\n", dither.c_str());
    fprintf(to, "wrote:   %s (%s, %s)\n", r.outName.c_str(), typeName(r.outFormat), encodingName(r.outFormat));
    fprintf(to, "time:    %.3f s%s\n", r.seconds, realTime(r).c_str());
}

Json reportJson(const JobReport& r, const ZEKT::ZEKT_DSP_DESCRIPTION_EX& desc, const ProcessSettings& s) {
    Json j;
    j["input"] = {{"name", r.inName},
                  {"rate", r.inInfo.samplerate},
                  {"channels", r.inInfo.channels},
                  {"frames", r.frames},
                  {"seconds", static_cast<double>(r.frames) / r.inInfo.samplerate}};
    // Created as an array so that a unit without parameters yields an empty list.
    Json parameters = Json::array();
    for (int i = 0; i < desc.mParameterCount && i < static_cast<int>(r.paramTexts.size()); ++i) {
        // The loop is bounded by paramTexts alone, so paramValues must hold at least as many
        // entries.
        const size_t at = static_cast<size_t>(i);
        Json p = {{"name", parameterName(desc.mParameters[i])},
                  {"value", jsonFloat(r.paramValues[at])},
                  {"text", r.paramTexts[at]}};
        // The key exists only for a ramped parameter; readers must test for it and not expect
        // null.
        if (const RampSetting* ramp = rampOf(s, i))
            p["ramp"] = {{"from", jsonFloat(ramp->from)}, {"to", jsonFloat(ramp->to)}};
        parameters.push_back(p);
    }
    j["unit"] = {{"name", desc.mName}, {"parameters", parameters}};
    // Null stands for "does not apply": output_db while make-up is on, matched_gain_db when no
    // gain was matched. makeup_match is true only when make-up itself is on, whatever the matching
    // setting says.
    j["chain"] = {
        {"drive_db", jsonFloat(s.chain.driveDb)},
        {"output_db", s.chain.makeup ? Json() : Json(jsonFloat(s.chain.outputDb))},
        {"makeup", s.chain.makeup},
        {"mix_percent", jsonFloat(s.chain.mixPercent)},
        {"oversample", s.chain.oversample},
        {"filter", Oversampler::filterName(s.chain.filter)},
        {"latency_frames", r.latency},
        {"makeup_match", s.chain.makeup && s.chain.makeupMatch},
        {"matched_gain_db", r.matchedGain > 0 ? Json(20.0 * log10(static_cast<double>(r.matchedGain))) : Json()}};
    // Merges the tone keys into the object built above, so it has to come after that assignment,
    // which would replace them.
    j["chain"].update(toneJson(s.chain));
    j["path"] = {{"ran", r.sse ? "sse" : "scalar"}, {"asked", pathName(s.path)}, {"flush_to_zero", s.ftz}};
    j["levels"] = {{"input", levelsJson(r.in)}, {"output", levelsJson(r.out)}};
    j["non_finite_written_as"] = r.keepsNonFinite ? "themselves" : "0";
    // Null means the encoding does not clip; 0 means samples were counted and none clipped.
    j["clipped"] = r.clips ? Json(r.clipped) : Json();
    // "none" covers both dither switched off and dither not needed; only the text report tells the
    // two apart. dither_bits is null in both cases.
    j["output"] = {{"name", r.outName},
                   {"type", typeName(r.outFormat)},
                   {"encoding", encodingName(r.outFormat)},
                   {"dither", r.clips ? Json(r.ditherBits ? "tpdf" : "none") : Json()},
                   {"dither_bits", r.ditherBits ? Json(r.ditherBits) : Json()}};
    j["time"] = {{"seconds", r.seconds},
                 {"real_time_factor",
                  r.seconds > 0 ? Json(static_cast<double>(r.frames) / r.inInfo.samplerate / r.seconds) : Json()}};
    return j;
}

Json poolJson(const PoolStats& s) {
    return {{"size_bytes", s.sizeBytes},
            {"block_size", s.blockSize},
            {"blocks", s.numBlocks},
            {"bytes_in_use", s.bytesInUse},
            {"blocks_in_use", s.blocksInUse},
            {"peak_bytes_in_use", s.bytesInUseMax},
            {"peak_blocks_in_use", s.blocksInUseMax},
            {"allocations", s.allocations}};
}

// The line is put together by several writes, so with jobs running in parallel it must be printed
// under one lock, as Progress::print provides, or lines of different files could mix.
void printBatchLine(FILE* to, const JobReport& r) {
    fprintf(to, "%s -> %s: %d Hz, %d ch, %lld frames, peak %.2f -> %.2f dBFS", r.inName.c_str(), r.outName.c_str(),
            r.inInfo.samplerate, r.inInfo.channels, r.frames, toDb(r.in.peak), toDb(r.out.peak));
    if (r.clips) fprintf(to, ", %zu clipped", r.clipped);
    if (r.ditherBits) fprintf(to, ", tpdf dither");
    if (r.out.nans) fprintf(to, ", %llu NaN", r.out.nans);
    if (r.out.infinities) fprintf(to, ", %llu infinite", r.out.infinities);
    // One suffix covers both counts before it, which are the output's; the input's are not shown
    // in a batch line.
    if (r.out.nonFinite()) fputs(r.keepsNonFinite ? " (kept)" : " (written as 0)", to);
    fputc('\n', to);
}

void printStats(FILE* to, const PoolStats& s) {
    fprintf(to, "pool:    %d bytes in %d blocks of %d bytes (bitmap mode)\n", s.sizeBytes, s.numBlocks, s.blockSize);
    fprintf(to, "pool:    in use %d bytes (%d blocks), peak %d bytes (%d blocks), %u allocations\n", s.bytesInUse,
            s.blocksInUse, s.bytesInUseMax, s.blocksInUseMax, s.allocations);
}

// Meant for a run that has stopped: without a stop signal it takes the output failure branch,
// whatever the reason. `out` matters only when total is 1.
std::string stoppedLine(size_t finished, size_t failed, size_t total, const std::string& out) {
    const int sig = stopSignal();
    std::string line = sig ? std::string("interrupted by ") + stopSignalName(sig) + ": "
                           : "cannot write standard output: " + writeFailure(outputFailure()) + "; ";
    const std::string name = out == "-" ? "standard output" : out;
    if (total == 1 && finished == 1) return line + name + " was finished";
    // An output written as the run goes has already received part of the data, hence "cut short";
    // for any other the line says it was not written.
    if (total == 1) return line + name + (writtenInPlace(out) ? " was cut short" : " was not written");
    line += std::to_string(finished) + " of " + std::to_string(total) + " files finished";
    if (failed) line += ", " + std::to_string(failed) + " failed";
    // With 3 finished and 2 failed of 10, the ending speaks for the remaining 5. When finished and
    // failed add up to the total, there are no others and it is dropped.
    return finished + failed < total ? line + "; the others were not written" : line;
}

}  // namespace zekthost
