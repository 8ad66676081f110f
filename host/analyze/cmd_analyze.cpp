// zekt-host analyze PLUGIN.so: what the unit and the chain around it do to a
// sine, level by level: gains, THD, THD+N, each harmonic, aliasing and DC,
// as a table or CSV, and with --plot as PNGs drawn by gnuplot.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "analyze/spectrum.h"
#include "audio/temp_file.h"
#include "cli/chain_options.h"
#include "cli/command.h"
#include "cli/common_options.h"
#include "cli/json.h"
#include "cli/parameters.h"
#include "cli/values.h"
#include "cli/plugin_file.h"
#include "commands.h"
#include "effect_chain.h"
#include "plot/gnuplot.h"
#include "plugin_host.h"

namespace zekthost {

namespace {

// The rate of the generated sine and of the chain. As kSize equals it, a bin's number is also its
// frequency in Hz, and spectrumPlot and aliasingPlots write bin numbers straight onto axes
// labelled Hz. Changing one constant without the other makes those axes wrong.
const double kRate = 48000.0;
const size_t kSize = 48000;     // FFT length: 1 Hz bins
// A bin number, not a frequency: the places that print it in Hz convert it with kRate / kSize.
const size_t kBandBin = 20000;  // THD and THD+N up to 20 kHz
// Dropped in addition to the chain's latency, see measure.
const size_t kSettle = 256;     // frames the filters take to forget silence
// Peak level of the second run at each level, an amplitude of 0.001.
const double kSmallSignalDbfs = -60.0;

// The defaults here are repeated as text in the option table's help, so change both together.
struct Options {
    std::string plugin;
    std::vector<float> levels = {0.25f, 0.5f, 0.75f, 0.9f};
    double frequency = 4999.0;
    double amplitudeDbfs = -6.0;
    ProcessingPath path = ProcessingPath::Auto;
    ChainSettings chain;
    bool csv = false, json = false;
    std::string plotDir;
    OutputRules plotRules;  // --force
};

// Analyze's table: every option with its value, help and what it sets.
const CommandLine<Options>& commandLine() {
    using S = Options;
    // Built on the first call and kept. Both the help and the parser read this one table, so an
    // option added here appears in both.
    static const CommandLine<S> line = {
        "analyze",
        "measure gain, THD, harmonics and aliasing",
        {"PLUGIN.so [OPTIONS]"},
        "Runs a sine through the unit, with the chain's settings around it, at each level, at 48000 Hz, and "
        "analyses one second of the output (48000-point FFT, so every harmonic lies on a bin). The sine is moved "
        "to the nearest frequency that shares no factor with 48000 Hz, so that folded components never land on a "
        "harmonic. Per level: small-signal gain (at -60 dBFS), gain at the test amplitude, THD and THD+N (up to "
        "20 kHz), aliased power (every component that is not a harmonic, relative to the fundamental; all of it, "
        "and what lies up to 20 kHz), DC, and each harmonic's level up to Nyquist.",
        {{"options",
          {
              {"--levels", "L,L,...", "levels of the unit's Level parameter (default 0.25,0.5,0.75,0.9)",
               [](S& s, const std::string& v, Want* want) {
                   want->kind = "up to 16 comma-separated numbers";
                   return parseFloatList(v, 16, &s.levels);
               }},
              {"--frequency", "HZ", "test frequency, 10 to 20000 (default 4999)",
               real(&S::frequency, 10, 20000, "10 to 20000 Hz")},
              {"--amplitude", "DBFS", "test amplitude (peak), -120 to 6 (default -6)",
               real(&S::amplitudeDbfs, -120, 6, "-120 to 6 dBFS")},
              pathOption(&S::path),
              {"--csv", nullptr, "print the numbers as CSV instead of a table", flag(&S::csv)},
              {"--json", nullptr,
               "print them as one JSON object instead: the settings, and per level the figures of the table and "
               "each harmonic (a figure that does not exist, or is minus infinity in dB, is null)",
               flag(&S::json)},
              {"--plot", "DIR",
               "also draw PNGs into DIR: spectrum-level-L.png per level, thd.png (THD against amplitude, -40 to 0 "
               "dBFS, per level), aliasing-level-L.png (aliased power against frequency, 100 Hz to 20 kHz, for "
               "each oversampling factor)",
               [](S& s, const std::string& v, Want* want) {
                   // Only the exact word "-" gets the special message; "./-" differs from it and
                   // passes as a folder. An empty name or one with a line break is refused too.
                   want->kind = "a folder";
                   if (v == "-") want->line = "--plot wants a folder, not standard output (./- names a folder '-')";
                   s.plotDir = v;
                   return v != "-" && !v.empty() && v.find('\n') == std::string::npos;
               }},
              {"--force", nullptr, "replace a read-only PNG in DIR (it keeps its mode)",
               [](S& s, const std::string&, Want*) { return s.plotRules.force = true; }, "-f"},
          }},
         chainOptions(&S::chain, "2 and up add 96 frames of latency, left out of the analysis")},
        "",
        "0 success, 1 failure (plug-in, gnuplot), 2 usage error",
        {1, 1},
        [](const S& s, std::string* error) {
            // Each flag is valid alone, so the clash can be judged only once the whole line is
            // parsed. cmdAnalyze relies on this when it tests json before csv.
            if (s.csv && s.json) {
                *error = "--csv and --json both choose the output: give one";
                return false;
            }
            return true;
        },
    };
    return line;
}

// One unit and the chain around it.
class Rig {
public:
    // Must succeed before measure is called: on failure mChain stays null.
    bool open(const PluginLibrary& plugin, int levelIndex, ProcessingPath path, std::string* error) {
        // The order matters: the path is chosen on a created unit, and the || stops at the first
        // step that fails, leaving its message in error.
        if (!mUnit.create(plugin.descriptor(), &mGlobal, error) || !mUnit.selectPath(path, error)) return false;
        // One channel is enough, as the test signal is a single sine.
        mChain.reset(new EffectChain(&mUnit, levelIndex, 1, 4096, kRate));
        return true;
    }
    // Asks the unit which path it really runs, since the option may have been Auto.
    bool sse() const { return mUnit.usesSse(); }

    // The output's spectrum for a sine on `bin` at `amplitude` (linear peak).
    ToneSpectrum measure(const ChainSettings& settings, float level, size_t bin, double amplitude) {
        // Settings, state and level are set anew on every call, so one rig can serve the table,
        // the THD sweep and the aliasing sweep in any order, and nothing has to be restored after
        // a sweep has changed the oversampling factor.
        mChain->apply(settings);
        // Starts each sine from a cleared chain, so that the tail of the one before does not count
        // as noise in this one.
        mChain->reset();
        mChain->setLevel(level);
        // Read after apply, because the factor and the filter decide the latency. With 96 frames
        // of latency this is 256 + 96 + 48000 = 48352 frames.
        const size_t frames = kSettle + mChain->latency() + kSize;
        std::vector<float> x(frames), y(frames);
        // The sine makes a whole number of cycles in kSize frames, so the phase can be taken from
        // i % kSize: frame 48001 gets exactly the sample of frame 1. The repetition is then exact
        // and not subject to rounding of an ever larger angle.
        for (size_t i = 0; i < frames; ++i)
            x[i] = static_cast<float>(amplitude * sin(2.0 * M_PI * static_cast<double>(bin * (i % kSize)) / kSize));
        mChain->process(x.data(), y.data(), static_cast<unsigned>(frames));
        // Skips the settling time and the latency, which leaves exactly kSize frames. That window
        // holds whole cycles wherever it begins, so the sine falls on one bin without leaking into
        // its neighbours.
        return analyzeTone(y.data() + kSettle + mChain->latency(), kSize, bin, kBandBin);
    }

private:
    GlobalRecord mGlobal = {};
    UnitInstance mUnit;
    std::unique_ptr<EffectChain> mChain;
};

// One level's results. The tone, and so THD, aliasing and DC, comes from the run at the test
// amplitude; the small-signal run leaves only its gain.
struct Row {
    float level;
    double smallSignalDb, gainDb;
    // Its harmonics are indexed by harmonic number, so harmonics[2] is the second harmonic.
    ToneSpectrum tone;
};

// One run's figures and every setting that shapes them.
struct Analysis {
    // The path is "sse" or "scalar", as the rig reports it, not the option's value.
    std::string unit, path;
    // The frequency the user gave, and the one measured after the move to a usable bin. printTable
    // mentions the move when they differ.
    double asked = 0, frequency = 0, amplitudeDbfs = 0;
    ChainSettings chain;
    unsigned latency = 0;
    bool thdInBand = false;  // a harmonic lies within THD's band
    std::vector<Row> rows;

    // The highest harmonic number below Nyquist, with the fundamental counted as 1. At 4999 Hz it
    // is 4 (19996 Hz); the fifth, 24995 Hz, would fold to 23005 Hz and counts as aliasing. Every
    // row uses the same bin, so the first one speaks for all.
    size_t harmonicCount() const { return rows.empty() ? 0 : rows[0].tone.harmonics.size() - 1; }
};

// The format must take exactly one double. Text beyond 63 characters is cut, not overrun.
std::string formatted(const char* format, double v) {
    char text[64];
    snprintf(text, sizeof text, format, v);
    return text;
}

// Also part of the PNG file names. Six significant digits hide the float's rounding, so 0.9f reads
// "0.9" and not 0.89999998.
std::string levelName(float level) { return formatted("%g", static_cast<double>(level)); }

// "scalar path, 4x oversampling (latency 96 frames), drive +0 dB, output +0 dB, mix 100 %"; with the
// minimum-phase filters "4x oversampling (minimum-phase filters, latency 6 frames)".
std::string settingsText(const Analysis& a) {
    // With no oversampling the filter choice has no effect on the text, so the minimum-phase note
    // appears only from 2x up.
    const bool minimum = a.chain.oversample > 1 && a.chain.filter == Oversampler::Filter::Minimum;
    return a.path + " path, " + std::to_string(a.chain.oversample) + "x oversampling (" +
           (minimum ? "minimum-phase filters, " : "") + "latency " + std::to_string(a.latency) + " frames), " +
           gainText(a.chain);
}

// A cell of the table: the figure, or `none` when there is no such figure.
std::string cell(const char* format, double v, bool defined, const char* none) {
    // Callers work out v even when it is not defined, so it must not be printed in that case.
    return defined ? formatted(format, v) : std::string(none);
}

// Prints the settings, one line per level, and then the harmonics in a table of their own, because
// their number changes with the test frequency.
void printTable(const Analysis& a) {
    printf("%s: %g Hz at %g dBFS, 48000 Hz, %s\n", a.unit.c_str(), a.frequency, a.amplitudeDbfs,
           settingsText(a).c_str());
    // An exact comparison is right here: a whole bin number times 48000 / 48000 is free of
    // rounding. 1000 Hz, for example, becomes 1001 Hz, as 999 shares the factor 3 with 48000.
    if (a.frequency != a.asked)
        printf("(%g Hz moved to %g Hz, which shares no factor with the FFT length)\n", a.asked, a.frequency);
    printf("\n%-6s %12s %9s %9s %9s %9s %9s %9s\n", "level", "small-signal", "gain", "THD", "THD+N", "aliased",
           "to 20 kHz", "DC");
    printf("%-6s %12s %9s %9s %9s %9s %9s %9s\n", "", "dB", "dB", "dB", "dB", "dB", "dB", "dBFS");
    for (const Row& r : a.rows) {
        // Two scales meet in this row. THD, THD+N and DC are amplitudes and go through
        // amplitudeDb, while the alias ratios are powers and go through powerDb. A ratio of 0.001
        // is -60 dB as an amplitude but -30 dB as a power, so swapping them doubles or halves the
        // figure. DC can be negative, hence fabs before the logarithm.
        printf("%-6s %12.2f %9.2f %9s %9.2f %9.2f %9.2f %9.1f\n", levelName(r.level).c_str(), r.smallSignalDb, r.gainDb,
               cell("%.2f", amplitudeDb(r.tone.thd()), a.thdInBand, "none").c_str(), amplitudeDb(r.tone.thdPlusNoise()),
               powerDb(r.tone.aliasRatio()), powerDb(r.tone.aliasRatioInBand()), amplitudeDb(fabs(r.tone.dc)));
    }
    const size_t count = a.harmonicCount();
    // This is separate from the test below: at 11003 Hz the second harmonic, 22006 Hz, is above
    // THD's band but below Nyquist, so THD is "none" while H2 is still listed.
    if (!a.thdInBand)
        printf("\nTHD: none, no harmonic of %g Hz lies below %g Hz (the band of THD and THD+N)\n", a.frequency,
               static_cast<double>(kBandBin) * kRate / kSize);
    // A count of 1 is the fundamental alone, as for any tone above 12000 Hz.
    if (count < 2) {
        printf("\nharmonics: none, no harmonic of %g Hz lies below Nyquist (%g Hz)\n", a.frequency, kRate / 2);
        return;
    }
    printf("\nharmonics, dB relative to the fundamental (%g Hz)\n", a.frequency);
    printf("%-6s", "level");
    for (size_t h = 2; h <= count; ++h) printf(" %7s", ("H" + std::to_string(h)).c_str());
    printf("\n");
    for (const Row& r : a.rows) {
        printf("%-6s", levelName(r.level).c_str());
        // Divided by the output's fundamental, not by the input amplitude, so the unit's gain does
        // not shift these figures.
        for (size_t h = 2; h <= count; ++h) printf(" %7.1f", amplitudeDb(r.tone.harmonics[h] / r.tone.fundamental));
        printf("\n");
    }
}

// One row per level, every setting in its columns; a figure that does not
// exist (THD with no harmonic in its band, the output gain under make-up
// gain) is an empty cell.
void printCsv(const Analysis& a) {
    // Sets how many columns close the header and each row: at 4999 Hz they are h2_db, h3_db and
    // h4_db.
    const size_t count = a.harmonicCount();
    // These 18 names must keep the order of the 18 conversions in the row's format below.
    printf(
        "level,frequency_hz,amplitude_dbfs,path,oversample,latency_frames,drive_db,output_db,makeup,mix_percent,filter,"
        "small_signal_gain_db,gain_db,thd_db,thd_n_db,aliased_db,aliased_in_band_db,dc_dbfs");
    for (size_t h = 2; h <= count; ++h) printf(",h%zu_db", h);
    printf("\n");
    for (const Row& r : a.rows) {
        // Under make-up gain the output gain cell stays empty and the makeup column is 1, so a
        // reader can tell it from an output gain of 0 dB.
        printf("%s,%g,%g,%s,%d,%u,%g,%s,%d,%g,%s,%.4f,%.4f,%s,%.4f,%.4f,%.4f,%.2f", levelName(r.level).c_str(),
               a.frequency, a.amplitudeDbfs, a.path.c_str(), a.chain.oversample, a.latency,
               static_cast<double>(a.chain.driveDb),
               cell("%g", static_cast<double>(a.chain.outputDb), !a.chain.makeup, "").c_str(), a.chain.makeup ? 1 : 0,
               static_cast<double>(a.chain.mixPercent), Oversampler::filterName(a.chain.filter), r.smallSignalDb,
               r.gainDb, cell("%.4f", amplitudeDb(r.tone.thd()), a.thdInBand, "").c_str(),
               amplitudeDb(r.tone.thdPlusNoise()), powerDb(r.tone.aliasRatio()), powerDb(r.tone.aliasRatioInBand()),
               amplitudeDb(fabs(r.tone.dc)));
        for (size_t h = 2; h <= count; ++h) printf(",%.4f", amplitudeDb(r.tone.harmonics[h] / r.tone.fundamental));
        printf("\n");
    }
}

// The figures as one JSON object; a figure that does not exist, or that is
// minus infinity in dB, is null.
Json analysisJson(const Analysis& a) {
    Json rows = Json::array();
    for (const Row& r : a.rows) {
        // Begins at the second harmonic, so element 0 is H2 and element 1 is H3.
        Json harmonics = Json::array();
        for (size_t h = 2; h <= a.harmonicCount(); ++h)
            harmonics.push_back(amplitudeDb(r.tone.harmonics[h] / r.tone.fundamental));
        rows.push_back({{"level", jsonFloat(r.level)},
                        {"small_signal_gain_db", r.smallSignalDb},
                        {"gain_db", r.gainDb},
                        {"thd_db", a.thdInBand ? Json(amplitudeDb(r.tone.thd())) : Json()},
                        {"thd_n_db", amplitudeDb(r.tone.thdPlusNoise())},
                        {"aliased_db", powerDb(r.tone.aliasRatio())},
                        {"aliased_in_band_db", powerDb(r.tone.aliasRatioInBand())},
                        {"dc_dbfs", amplitudeDb(fabs(r.tone.dc))},
                        {"harmonics_db", harmonics}});
    }
    // Settings that hold for the whole run stand once beside the levels, not in each of them. The
    // number of harmonics leaves out the fundamental, so a count of 4 is reported as 3; the test
    // for fewer than 2 keeps the unsigned subtraction from wrapping when there are no rows.
    return {{"unit", a.unit},
            {"settings",
             {{"rate", kRate},
              {"frequency_asked_hz", a.asked},
              {"frequency_hz", a.frequency},
              {"amplitude_dbfs", a.amplitudeDbfs},
              {"path", a.path},
              {"oversample", a.chain.oversample},
              {"filter", Oversampler::filterName(a.chain.filter)},
              {"latency_frames", a.latency},
              {"drive_db", jsonFloat(a.chain.driveDb)},
              {"output_db", a.chain.makeup ? Json() : Json(jsonFloat(a.chain.outputDb))},
              {"makeup", a.chain.makeup},
              {"mix_percent", jsonFloat(a.chain.mixPercent)}}},
            {"thd_band_hz", static_cast<double>(kBandBin) * kRate / kSize},
            {"harmonics_below_nyquist", a.harmonicCount() < 2 ? 0 : a.harmonicCount() - 1},
            {"levels", rows}};
}

// dB for a plot: no infinities. Each bin of the spectrum is a line up from
// the plot's floor.
std::string plotted(double db) { return formatted("%.3f", db < -300 || !isfinite(db) ? -300.0 : db); }

// One image of --plot: its file and the gnuplot commands that draw it.
struct Plot {
    // The commands carry their data inline, so a plot needs no data file beside it.
    std::string file, commands;
};

// Draws from the spectrum already in the row, without another measurement.
Plot spectrumPlot(const Options& o, const Row& r, const Analysis& a) {
    std::string data;
    // The power of a sine of peak A is A * A / 2, so a fundamental of 0.5 gives 0.125. Dividing by
    // it puts the fundamental's bin at 0 dB.
    const double reference = r.tone.fundamental * r.tone.fundamental / 2.0;
    for (size_t k = 0; k < r.tone.binPower.size(); ++k)
        data += std::to_string(k) + " " + plotted(powerDb(r.tone.binPower[k] / reference)) + "\n";
    return {o.plotDir + "/spectrum-level-" + levelName(r.level) + ".png",
            "set title " + gnuplotQuoted(a.unit + ", " + settingsText(a) + ", level " + levelName(r.level)) +
                "\n"
                "set xlabel 'frequency (Hz)'\nset ylabel 'dB relative to the fundamental'\n"
                "set grid\nset yrange [-200:10]\nset xrange [0:24000]\nunset key\n"
                "$spectrum << EOD\n" +
                data +
                "EOD\n"
                "plot $spectrum using 1:(-200):(0):($2 + 200) with vectors nohead\n"};
}

// Measures again at 21 amplitudes for each level, which is 84 runs with the four default levels.
// It takes the bin of the table, so both show the same tone.
Plot thdPlot(Rig& rig, const Options& o, size_t bin, const Analysis& a) {
    std::string data, plots;
    for (size_t l = 0; l < o.levels.size(); ++l) {
        // Named by index, because a level such as 0.25 has a dot, which a gnuplot data block's
        // name cannot hold.
        data += "$level" + std::to_string(l) + " << EOD\n";
        for (int dbfs = -40; dbfs <= 0; dbfs += 2) {
            // Decibels to linear peak: -40 gives 0.01 and 0 gives 1.
            const ToneSpectrum t = rig.measure(o.chain, o.levels[l], bin, pow(10.0, dbfs / 20.0));
            data += std::to_string(dbfs) + " " + plotted(amplitudeDb(t.thd())) + "\n";
        }
        data += "EOD\n";
        // The first curve opens the plot command and the others are joined by commas, so all
        // levels share one image. The text is kept apart from the data because gnuplot needs the
        // blocks defined before they are plotted.
        plots += std::string(l ? ", " : "plot ") + "$level" + std::to_string(l) + " using 1:2 with linespoints title " +
                 gnuplotQuoted("level " + levelName(o.levels[l]));
    }
    return {o.plotDir + "/thd.png",
            "set title " + gnuplotQuoted(a.unit + ", " + settingsText(a) + ": THD against input amplitude") +
                "\n"
                "set xlabel 'input amplitude (dBFS, peak)'\nset ylabel 'THD (dB)'\nset grid\nset key bottom right\n" +
                data + plots + "\n"};
}

// The aliasing sweeps every oversampling factor: their titles name the rest
// of the settings.
void aliasingPlots(Rig& rig, const Options& o, double amplitude, const Analysis& a, std::vector<Plot>* out) {
    // Each level costs 13 frequencies times 4 factors, 52 runs, which makes this the slowest part
    // of --plot.
    const double frequencies[] = {100, 200, 500, 1000, 2000, 3000, 5000, 7000, 10000, 12500, 15000, 17500, 20000};
    for (float level : o.levels) {
        std::string data, plots;
        for (int factor : {1, 2, 4, 8}) {
            // A copy, so that only the factor differs from what the user asked for.
            ChainSettings s = o.chain;
            s.oversample = factor;
            data += "$x" + std::to_string(factor) + " << EOD\n";
            for (double f : frequencies) {
                // The round figures are moved to usable bins as well: 100 becomes 101 and 20000
                // becomes 19999. The moved value is the one plotted.
                const size_t bin = toneBin(f, kRate, kSize);
                data += std::to_string(bin) + " " +
                        plotted(powerDb(rig.measure(s, level, bin, amplitude).aliasRatio())) + "\n";
            }
            data += "EOD\n";
            // Relies on 1 being the first factor in the list: it is the one that opens the plot
            // command.
            plots += std::string(factor > 1 ? ", " : "plot ") + "$x" + std::to_string(factor) +
                     " using 1:2 with linespoints title '" + std::to_string(factor) + "x'";
        }
        out->push_back(
            {o.plotDir + "/aliasing-level-" + levelName(level) + ".png",
             "set title " +
                 gnuplotQuoted(a.unit + ", " + a.path + " path, " + gainText(a.chain) + ", level " + levelName(level) +
                               ": aliased power at " + formatted("%g", o.amplitudeDbfs) + " dBFS") +
                 "\n"
                 "set logscale x\nset xrange [90:22000]\nset xlabel 'test frequency (Hz)'\n"
                 "set ylabel 'aliased power (dB relative to the fundamental)'\nset grid\n"
                 "set key bottom right\n" +
                 data + plots + "\n"});
    }
}

// Every image of --plot: measured first, then drawn under temporary names,
// and put in place only once all of them were drawn whole, so that a run
// that fails (gnuplot, a full disk) leaves every old image as it was. The
// folder is made with its parents where it is missing (and goes again when
// nothing was put in it).
bool plotAll(Rig& rig, const Options& o, const Analysis& a, size_t bin, double amplitude, std::string* error) {
    // Declared before the drawn images and so destroyed after them, on success and on each early
    // return.
    OutputFolder folder;
    if (!folder.make(o.plotDir, error)) return false;
    std::vector<Plot> plots;
    for (const Row& r : a.rows) plots.push_back(spectrumPlot(o, r, a));
    // From here to the end of aliasingPlots the rig is measuring; gnuplot starts only in the loop
    // below. Four levels give 4 + 1 + 4 = 9 images.
    plots.push_back(thdPlot(rig, o, bin, a));
    aliasingPlots(rig, o, amplitude, a, &plots);
    std::vector<std::unique_ptr<PlotFile>> drawn;
    for (const Plot& p : plots) {
        drawn.emplace_back(new PlotFile);
        if (!drawn.back()->draw(p.file, p.commands, o.plotRules, error)) return false;
    }
    // A loop of its own: committing inside the drawing loop would replace old images before the
    // later ones are known to be drawn.
    for (const std::unique_ptr<PlotFile>& d : drawn)
        if (!d->commit(error)) return false;
    return true;
}

}  // namespace

CommandHelp analyzeHelp() { return commandLine().help(); }

// Checks what can fail cheaply first, then measures every level, prints, and draws last. Messages
// about the command line return the usage status, the rest the failure status.
int cmdAnalyze(int argc, char** argv) {
    Options o;
    std::vector<std::string> words;
    // Anything but kRun is already the exit status to return.
    const int parsed = parseCommandLine(commandLine(), argc, argv, &o, &words);
    if (parsed != kRun) return parsed;
    // Exists, as the table demands exactly one word.
    o.plugin = words[0];

    PluginLibrary plugin;
    std::string error;
    if (!openPlugin(&plugin, o.plugin, &error)) return fail(EXIT_FAILURE_RUN, error);
    const ZEKT::ZEKT_DSP_DESCRIPTION_EX& desc = plugin.descriptor();
    const int index = levelParameter(desc);
    if (index < 0) return fail(EXIT_FAILURE_RUN, o.plugin + ": the unit has no parameter to vary");
    // Possible only now, since the permitted levels depend on the loaded unit's descriptor. It is
    // still a usage error, because the values came from the command line.
    if (!checkLevels(desc, index, o.levels, &error)) return fail(EXIT_USAGE, error);
    // Declared after the library, so that the unit is destroyed while the library still exists.
    Rig rig;
    if (!rig.open(plugin, index, o.path, &error)) return fail(EXIT_FAILURE_RUN, error);
    const size_t bin = toneBin(o.frequency, kRate, kSize);
    const double frequency = static_cast<double>(bin) * kRate / kSize;
    // Peak amplitudes: the default -6 dBFS is about 0.501.
    const double amplitude = pow(10.0, o.amplitudeDbfs / 20.0), small = pow(10.0, kSmallSignalDbfs / 20.0);
    Analysis a;
    a.unit = desc.mName;
    a.path = rig.sse() ? "sse" : "scalar";
    a.asked = o.frequency;
    a.frequency = frequency;
    a.amplitudeDbfs = o.amplitudeDbfs;
    a.chain = o.chain;
    a.latency = Oversampler::latencyOf(o.chain.oversample, o.chain.filter);
    // The second harmonic is the lowest, so it alone decides: bin 4999 gives 9998, inside the
    // band, and bin 10001 gives 20002, outside it.
    a.thdInBand = 2 * bin <= kBandBin;
    for (float level : o.levels) {
        Row r;
        r.level = level;
        r.tone = rig.measure(o.chain, level, bin, amplitude);
        // Output fundamental over input peak, so harmonics and noise do not count towards the
        // gain.
        r.gainDb = amplitudeDb(r.tone.fundamental / amplitude);
        // A second full run, of which only the fundamental is used. An output of 0.002 for the
        // input of 0.001 is a gain of about 6.02 dB. Comparing it with gainDb shows how far the
        // unit compresses at the test amplitude.
        r.smallSignalDb = amplitudeDb(rig.measure(o.chain, level, bin, small).fundamental / small);
        a.rows.push_back(r);
    }
    if (o.json)
        printJson(stdout, analysisJson(a));
    else if (o.csv)
        printCsv(a);
    else
        printTable(a);
    // Sends the figures out before the long plotting work, so they are complete even if drawing
    // then fails.
    fflush(stdout);
    if (!o.plotDir.empty() && !plotAll(rig, o, a, bin, amplitude, &error)) return fail(EXIT_FAILURE_RUN, error);
    return EXIT_OK;
}

}  // namespace zekthost
