// analyze --input FILE: what the unit and the chain around it do to the
// user's own material. The file goes through a unit and a chain of its own at
// each level, a block at a time, at its own rate; the output is lined up with
// the input (the oversampler's latency dropped and drained, as process does)
// and each channel of both sides is measured: peak, RMS, crest factor, DC,
// and the power spectrum with its octave bands.
#include <math.h>
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "analyze/analyze_common.h"
#include "analyze/file_figures.h"
#include "analyze/spectrum.h"
#include "audio/audio_io.h"
#include "cli/command.h"
#include "plot/gnuplot.h"

namespace zekthost {

namespace {

// Also the block size the chain is built for and the length of runLevel's buffers, so a read never
// brings more than the chain expects.
const unsigned kBlock = 4096;  // frames read and processed at a time
// Sets the width of a bin together with the file's rate: at 48000 Hz it is about 5.86 Hz. bandDb
// and spectrumPlot must use the same length as the spectra were made with.
const size_t kFftSize = 8192;  // Welch's segments

// One side of one channel: its figures and its spectrum.
struct Side {
    // Grows block by block during the run, unlike the spectrum, which stays empty until
    // takeSpectra fills it.
    SignalFigures figures;
    std::vector<double> spectrum;
};

// One level's run: per channel, the input and the output.
struct LevelRun {
    float level = 0;
    // Indexed by channel and of equal length. The input is measured again for each level, so every
    // run is complete in itself.
    std::vector<Side> in, out;
};

// Filled in stages: analyzeFile sets the names and the chain, each runLevel sets the path, rate,
// channels, latency and frames and adds its run, and the band centres come last because they
// depend on the rate.
struct FileAnalysis {
    std::string unit, path, name;
    int rate = 0, channels = 0;
    long long frames = 0;
    ChainSettings chain;
    unsigned latency = 0;
    std::vector<double> centres;
    std::vector<LevelRun> runs;

    // Gives 0 while no file has set the rate, instead of dividing by zero.
    double seconds() const { return rate ? static_cast<double>(frames) / rate : 0.0; }
};

// Adds `frames` interleaved frames to each channel's figures.
void addFigures(std::vector<Side>* sides, const float* x, size_t frames) {
    // The number of sides serves as the channel count, so it must match the interleaving of x. In
    // stereo, frame 3 of the second channel is x[7].
    const size_t C = sides->size();
    for (size_t f = 0; f < frames; ++f)
        for (size_t c = 0; c < C; ++c) (*sides)[c].figures.add(x[f * C + c]);
}

// Call it once per run, after the last block and the drained tail have been added.
void takeSpectra(std::vector<Side>* sides, WelchSpectrum* w) {
    std::vector<std::vector<double>> power = w->finish();
    for (size_t c = 0; c < sides->size(); ++c) (*sides)[c].spectrum = power[c];
}

// The file through a unit and its chain at `level`.
bool runLevel(const PluginLibrary& plugin, int levelIndex, const AnalyzeOptions& o, float level, FileAnalysis* a,
              std::string* error) {
    // The file is opened again and the unit and chain are built anew for each level, so every
    // level starts at the first frame and no filter state passes from one to the next.
    AudioInput input;
    if (!input.open(o.input, error)) return false;
    const SF_INFO& info = input.info();
    const size_t C = static_cast<size_t>(info.channels);
    // Declared in the order of dependence: the unit uses the record and the chain uses the unit,
    // and they are destroyed the other way round.
    GlobalRecord global = {};
    UnitInstance unit;
    if (!unit.create(plugin.descriptor(), &global, error) || !unit.selectPath(o.path, error)) return false;
    EffectChain chain(&unit, levelIndex, info.channels, kBlock, info.samplerate);
    chain.apply(o.chain);
    chain.setLevel(level);
    a->path = unit.usesSse() ? "sse" : "scalar";
    a->rate = info.samplerate;
    a->channels = info.channels;
    // Read after apply, as the settings decide it.
    a->latency = chain.latency();
    LevelRun run;
    run.level = level;
    run.in.resize(C);
    run.out.resize(C);
    WelchSpectrum inSpectrum(info.channels, kFftSize), outSpectrum(info.channels, kFftSize);
    std::vector<float> x(kBlock * C), y(kBlock * C);
    // Output frames still to be thrown away. The count can span several blocks if the reads are
    // short.
    long long frames = 0, toDrop = chain.latency();
    for (;;) {
        const long long got = input.read(x.data(), kBlock);
        // Zero or less only ends the loop. Whether the file was read properly is decided by finish
        // below, from the number of frames that arrived.
        if (got <= 0) break;
        const size_t n = static_cast<size_t>(got);
        addFigures(&run.in, x.data(), n);
        inSpectrum.add(x.data(), n);
        chain.process(x.data(), y.data(), static_cast<unsigned>(n));
        // With a latency of 96 the first full block loses 96 frames and 4000 are measured. A read
        // of 50 frames is skipped whole and leaves 46 to drop, here or in the tail.
        const size_t skip = static_cast<size_t>(toDrop < got ? toDrop : got);
        toDrop -= static_cast<long long>(skip);
        addFigures(&run.out, y.data() + skip * C, n - skip);
        outSpectrum.add(y.data() + skip * C, n - skip);
        frames += got;
    }
    if (!input.finish(frames, error)) return false;
    // The last input frames are still inside the chain, so the latency's worth is drained. For
    // 10000 frames, 9904 come from the loop and 96 from here, and both sides are measured over the
    // same length. A file of 50 frames skips the remaining 46 and gains its 50 here.
    if (chain.latency()) {
        std::vector<float> tail(chain.latency() * C);
        chain.drain(tail.data(), chain.latency());
        const size_t skip = static_cast<size_t>(toDrop);
        addFigures(&run.out, tail.data() + skip * C, chain.latency() - skip);
        outSpectrum.add(tail.data() + skip * C, chain.latency() - skip);
    }
    // Only now, when the output's spectrum has received the tail too.
    takeSpectra(&run.in, &inSpectrum);
    takeSpectra(&run.out, &outSpectrum);
    a->frames = frames;
    // Reached only on success, so a failed level never leaves a partial run in the list.
    a->runs.push_back(run);
    return true;
}

// The sign is lost in decibels; CSV and JSON therefore give the plain mean as well.
double dcDbfs(const SignalFigures& f) { return amplitudeDb(fabs(f.mean())); }

double bandDb(const FileAnalysis& a, const Side& s, double centre) {
    return powerDb(bandPower(s.spectrum, kFftSize, a.rate, centre));
}

// Keeps the headings short enough for their columns: 16000 becomes "16k" and 500 stays "500".
std::string bandName(double centre) {
    return centre >= 1000 ? formatted("%gk", centre / 1000) : formatted("%g", centre);
}

// Only the numbers go through the fixed buffer. The unit's and the file's names are joined as
// strings, so a long name is not cut.
std::string title(const FileAnalysis& a) {
    char text[96];
    snprintf(text, sizeof text, ", %d Hz, %d channel%s, %lld frames (%.3f s), ", a.rate, a.channels,
             a.channels == 1 ? "" : "s", a.frames, a.seconds());
    return a.unit + ": " + a.name + text + settingsText(a.path, a.chain, a.latency);
}

void printTable(const FileAnalysis& a) {
    printf("%s\n", title(a).c_str());
    for (const LevelRun& r : a.runs) {
        printf("\nlevel %s\n", levelName(r.level).c_str());
        printf("%-8s %-7s %10s %9s %9s %9s\n", "channel", "side", "peak dBFS", "rms dBFS", "crest dB", "DC dBFS");
        for (size_t c = 0; c < r.in.size(); ++c)
            for (const Side* s : {&r.in[c], &r.out[c]}) {
                // The side is told by address: s is the input when it points at r.in[c]. This
                // works because the loop holds pointers, not copies.
                const SignalFigures& f = s->figures;
                printf("%-8zu %-7s %10.2f %9.2f %9.2f %9.1f\n", c + 1, s == &r.in[c] ? "input" : "output",
                       amplitudeDb(f.peak), amplitudeDb(f.rms()), f.crestDb(), dcDbfs(f));
            }
        printf("\noctave bands, dBFS (each band's power as an RMS level); change: output - input, dB\n");
        printf("%-8s %-7s", "channel", "side");
        for (double centre : a.centres) printf(" %6s", bandName(centre).c_str());
        printf("\n");
        for (size_t c = 0; c < r.in.size(); ++c) {
            printf("%-8zu %-7s", c + 1, "input");
            for (double centre : a.centres) printf(" %6.1f", bandDb(a, r.in[c], centre));
            printf("\n%-8zu %-7s", c + 1, "output");
            for (double centre : a.centres) printf(" %6.1f", bandDb(a, r.out[c], centre));
            printf("\n%-8zu %-7s", c + 1, "change");
            // A difference of decibels, which is the ratio of the two powers: from -20.0 to -14.0
            // prints as +6.0.
            for (double centre : a.centres) printf(" %+6.1f", bandDb(a, r.out[c], centre) - bandDb(a, r.in[c], centre));
            printf("\n");
        }
    }
}

// One row per level, channel and side, every setting in its columns.
void printCsv(const FileAnalysis& a) {
    // The names in kSettingsCsvHeader stand where the text of settingsCsv goes in each row, so the
    // two must list the same columns in the same order.
    printf("level,channel,side,file,rate,frames,%s,peak_dbfs,rms_dbfs,crest_db,dc,dc_dbfs", kSettingsCsvHeader);
    for (double centre : a.centres) printf(",band_%g_hz_db", centre);
    printf("\n");
    // Made once, since the settings are equal on every row.
    const std::string settings = settingsCsv(a.path, a.chain, a.latency);
    for (const LevelRun& r : a.runs)
        for (size_t c = 0; c < r.in.size(); ++c)
            for (const Side* s : {&r.in[c], &r.out[c]}) {
                const SignalFigures& f = s->figures;
                printf("%s,%zu,%s,%s,%d,%lld,%s,%.4f,%.4f,%.4f,%.9g,%.2f", levelName(r.level).c_str(), c + 1,
                       s == &r.in[c] ? "input" : "output", a.name.c_str(), a.rate, a.frames, settings.c_str(),
                       amplitudeDb(f.peak), amplitudeDb(f.rms()), f.crestDb(), f.mean(), dcDbfs(f));
                // Follows the order of the centres, as the header does, so each value stands under
                // its own band.
                for (double centre : a.centres) printf(",%.4f", bandDb(a, *s, centre));
                printf("\n");
            }
}

Json sideJson(const FileAnalysis& a, const Side& s) {
    const SignalFigures& f = s.figures;
    Json bands = Json::array();
    // Carries no frequencies: element i belongs to element i of bands_hz at the top of the object.
    for (double centre : a.centres) bands.push_back(bandDb(a, s, centre));
    return {{"peak_dbfs", amplitudeDb(f.peak)},
            {"rms_dbfs", amplitudeDb(f.rms())},
            {"crest_db", f.crestDb()},
            {"dc", f.mean()},
            {"dc_dbfs", dcDbfs(f)},
            {"bands_db", bands}};
}

// Nests level, channel and side. Channels are numbered from 1, as in the table and the CSV.
Json analysisJson(const FileAnalysis& a) {
    Json levels = Json::array();
    for (const LevelRun& r : a.runs) {
        Json channels = Json::array();
        for (size_t c = 0; c < r.in.size(); ++c)
            channels.push_back(
                {{"channel", c + 1}, {"input", sideJson(a, r.in[c])}, {"output", sideJson(a, r.out[c])}});
        levels.push_back({{"level", jsonFloat(r.level)}, {"channels", channels}});
    }
    return {{"unit", a.unit},
            {"input", {{"name", a.name}, {"rate", a.rate}, {"channels", a.channels}, {"frames", a.frames}}},
            {"settings", settingsJson(a.path, a.chain, a.latency)},
            {"bands_hz", a.centres},
            {"levels", levels}};
}

// Per level: each channel's input and output spectrum, power per bin in dB
// relative to full scale, on a logarithmic frequency axis.
Plot spectrumPlot(const AnalyzeOptions& o, const FileAnalysis& a, const LevelRun& r) {
    std::string data, plots;
    // The bin width is needed here, unlike for the sine, because the rate is the file's own and a
    // bin is rarely 1 Hz wide.
    const double binHz = static_cast<double>(a.rate) / kFftSize;
    for (size_t c = 0; c < r.in.size(); ++c)
        for (const Side* s : {&r.in[c], &r.out[c]}) {
            // Yields names such as $c1in and $c2out. The level is not needed in them, as each
            // level is a script of its own.
            const std::string name = "$c" + std::to_string(c + 1) + (s == &r.in[c] ? "in" : "out");
            data += name + " << EOD\n";
            // Starts at 1, because bin 0 lies at 0 Hz and a logarithmic axis has no place for it.
            for (size_t k = 1; k < s->spectrum.size(); ++k)
                data +=
                    formatted("%.3f", static_cast<double>(k) * binHz) + " " + plotted(powerDb(s->spectrum[k])) + "\n";
            data += "EOD\n";
            plots += std::string(plots.empty() ? "plot " : ", ") + name + " using 1:2 with lines title " +
                     gnuplotQuoted("channel " + std::to_string(c + 1) + (s == &r.in[c] ? " input" : " output"));
        }
    // The axis ends at half the file's rate, so a file at 44100 Hz is drawn up to 22050 Hz.
    return {o.plotDir + "/input-level-" + levelName(r.level) + ".png",
            "set title " + gnuplotQuoted(title(a) + ", level " + levelName(r.level)) +
                "\n"
                "set logscale x\nset xrange [20:" +
                formatted("%g", a.rate / 2.0) +
                "]\nset xlabel 'frequency (Hz)'\n"
                "set ylabel 'power per bin (dBFS)'\nset yrange [-160:0]\nset grid\nset key bottom left\n" +
                data + plots + "\n"};
}

// Keeps the user's folders out of titles and data: "a/b.wav" gives "b.wav", and a name without a
// slash is returned whole.
std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int analyzeFile(const PluginLibrary& plugin, int levelIndex, const AnalyzeOptions& o) {
    FileAnalysis a;
    a.unit = plugin.descriptor().mName;
    a.name = baseName(o.input);
    a.chain = o.chain;
    std::string error;
    // All levels are run before anything is printed, so a failure at a later level leaves no
    // partial result on standard output.
    for (float level : o.levels)
        if (!runLevel(plugin, levelIndex, o, level, &a, &error)) return fail(EXIT_FAILURE_RUN, error);
    // Needs the rate, which the runs above have set.
    a.centres = octaveCentres(a.rate);
    if (o.json)
        printJson(stdout, analysisJson(a));
    else if (o.csv)
        printCsv(a);
    else
        printTable(a);
    // The figures are out before drawing starts, and a failed drawing changes only the exit status
    // and the error message.
    fflush(stdout);
    if (o.plotDir.empty()) return EXIT_OK;
    std::vector<Plot> plots;
    for (const LevelRun& r : a.runs) plots.push_back(spectrumPlot(o, a, r));
    return drawAll(o.plotDir, plots, o.plotRules, &error) ? EXIT_OK : fail(EXIT_FAILURE_RUN, error);
}

}  // namespace zekthost
