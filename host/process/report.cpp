#include "report.h"

#include <math.h>
#include <sys/stat.h>

#include "audio_io.h"
#include "cli/parameters.h"
#include "stop_signals.h"

namespace zekthost {

namespace {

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
    if (l.nonFinite() == 0) return;
    std::string text;
    if (l.nans) text = samplesWere(l.nans) + " NaN";
    if (l.infinities) text += (text.empty() ? "" : ", ") + samplesWere(l.infinities) + " infinite";
    fprintf(to, "%-8s %s%s\n", (std::string(side) + ":").c_str(), text.c_str(), fate.c_str());
}

// " (ramped from A to B)" for a ramped parameter, else "".
std::string rampNote(const ProcessSettings& s, int index) {
    for (const RampSetting& p : s.parameters.ramps)
        if (p.index == index) {
            char text[64];
            snprintf(text, sizeof text, " (ramped from %g to %g)", static_cast<double>(p.from),
                     static_cast<double>(p.to));
            return text;
        }
    return "";
}

// Standard output, a FIFO or a device: written as the run goes, not replaced.
bool writtenInPlace(const std::string& out) {
    struct stat st;
    return out == "-" || (stat(out.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)));
}

// "drive +6 dB, output -3 dB, mix 50 %, oversampling 4x (latency 96 frames, removed)".
std::string chainLine(const ChainSettings& c, unsigned latency) {
    char gain[32], text[160];
    if (c.makeup)
        snprintf(gain, sizeof gain, "make-up gain");
    else
        snprintf(gain, sizeof gain, "output %+g dB", static_cast<double>(c.outputDb));
    snprintf(text, sizeof text, "drive %+g dB, %s, mix %g %%, oversampling %dx", static_cast<double>(c.driveDb), gain,
             static_cast<double>(c.mixPercent), c.oversample);
    std::string line = text;
    if (latency) line += " (latency " + std::to_string(latency) + " frames, removed)";
    return line;
}

}  // namespace

void printReport(FILE* to, const JobReport& r, const ZEKT::ZEKT_DSP_DESCRIPTION_EX& desc, const ProcessSettings& s) {
    fprintf(to, "input:   %s, %d Hz, %d channel%s, %lld frames (%.3f s)\n", r.inName.c_str(), r.inInfo.samplerate,
            r.inInfo.channels, r.inInfo.channels == 1 ? "" : "s", r.frames,
            static_cast<double>(r.frames) / r.inInfo.samplerate);
    for (int i = 0; i < desc.mParameterCount && i < static_cast<int>(r.paramTexts.size()); ++i)
        fprintf(to, "unit:    %s = %s%s\n", parameterName(desc.mParameters[i]).c_str(),
                r.paramTexts[static_cast<size_t>(i)].c_str(), rampNote(s, i).c_str());
    if (!s.chain.isDefault()) fprintf(to, "chain:   %s\n", chainLine(s.chain, r.latency).c_str());
    fprintf(to, "path:    %s%s%s\n", r.sse ? "sse" : "scalar", s.path == ProcessingPath::Auto ? " (auto)" : "",
            s.ftz ? ", flush to zero" : "");
    printLevels(to, "input ", r.in);
    printLevels(to, "output", r.out);
    printNonFinite(to, "input", r.in, "");
    printNonFinite(to, "output", r.out,
                   r.keepsNonFinite
                       ? ", written as they are"
                       : std::string(", written as 0 (") + encodingName(r.outFormat) + " holds no such values)");
    if (r.clips)
        fprintf(to, "clipped: %zu sample%s (beyond what %s holds)\n", r.clipped, r.clipped == 1 ? "" : "s",
                encodingName(r.outFormat));
    fprintf(to, "wrote:   %s (%s, %s)\n", r.outName.c_str(), typeName(r.outFormat), encodingName(r.outFormat));
}

void printBatchLine(FILE* to, const JobReport& r) {
    fprintf(to, "%s -> %s: %d Hz, %d ch, %lld frames, peak %.2f -> %.2f dBFS", r.inName.c_str(), r.outName.c_str(),
            r.inInfo.samplerate, r.inInfo.channels, r.frames, toDb(r.in.peak), toDb(r.out.peak));
    if (r.clips) fprintf(to, ", %zu clipped", r.clipped);
    if (r.out.nans) fprintf(to, ", %llu NaN", r.out.nans);
    if (r.out.infinities) fprintf(to, ", %llu infinite", r.out.infinities);
    if (r.out.nonFinite()) fputs(r.keepsNonFinite ? " (kept)" : " (written as 0)", to);
    fputc('\n', to);
}

void printStats(FILE* to, const PoolStats& s) {
    fprintf(to, "pool:    %d bytes in %d blocks of %d bytes (bitmap mode)\n", s.sizeBytes, s.numBlocks, s.blockSize);
    fprintf(to, "pool:    in use %d bytes (%d blocks), peak %d bytes (%d blocks), %u allocations\n", s.bytesInUse,
            s.blocksInUse, s.bytesInUseMax, s.blocksInUseMax, s.allocations);
}

std::string stoppedLine(size_t finished, size_t failed, size_t total, const std::string& out) {
    const int sig = stopSignal();
    std::string line = sig ? std::string("interrupted by ") + stopSignalName(sig) + ": "
                           : "cannot write standard output: " + writeFailure(outputFailure()) + "; ";
    const std::string name = out == "-" ? "standard output" : out;
    if (total == 1 && finished == 1) return line + name + " was finished";
    if (total == 1) return line + name + (writtenInPlace(out) ? " was cut short" : " was not written");
    line += std::to_string(finished) + " of " + std::to_string(total) + " files finished";
    if (failed) line += ", " + std::to_string(failed) + " failed";
    return finished + failed < total ? line + "; the others were not written" : line;
}

}  // namespace zekthost
