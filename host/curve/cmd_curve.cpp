// zekt-host curve PLUGIN.so: the unit's transfer curve as CSV, and as a PNG
// drawn by gnuplot.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/common_options.h"
#include "cli/parameters.h"
#include "cli/values.h"
#include "cli/plugin_file.h"
#include "commands.h"
#include "plot/gnuplot.h"
#include "plugin_host.h"

namespace zekthost {

namespace {

// Goes with __LINE__ to the pool's alloc and free, to name the place of the call.
const char kHere[] = "host/cmd_curve";
const int kSteps = 300;  // inputs -1.5, -1.49, ..., 1.5

// Hands the CSV to gnuplot inside the script, as the data block $curve, so no data file is needed.
// The text must end in a newline, or the EOD mark would not stand on a line of its own. Column 1
// holds the inputs, so the curves are columns 2 to columns + 1: five levels give i=2:6, each
// titled by its heading in the CSV.
bool plot(const std::string& csv, const std::string& file, const std::string& title, size_t columns, bool force,
          std::string* error) {
    OutputRules rules;
    rules.force = force;
    return plotImage(file,
                     "set datafile separator comma\n"
                     "set title " +
                         gnuplotQuoted(title) +
                         "\n"
                         "set xlabel 'input'\nset ylabel 'output'\nset grid\nset key top left\n"
                         "$curve << EOD\n" +
                         csv +
                         "EOD\n"
                         "plot for [i=2:" +
                         std::to_string(columns + 1) + "] $curve using 1:i with lines title columnheader(i)\n",
                     rules, error);
}

// What one curve run is asked to do.
struct CurveSettings {
    // An empty plotFile means that no image is drawn.
    std::string plugin, plotFile;
    // Stays empty without --levels, and cmdCurve then fills in the defaults.
    std::vector<float> levels;
    ProcessingPath path = ProcessingPath::Auto;
    bool force = false;
};

// Curve's table: every option with its value, help and what it sets.
const CommandLine<CurveSettings>& commandLine() {
    using S = CurveSettings;
    // Built on the first call and shared by curveHelp and cmdCurve, so help and parsing work from
    // one table.
    static const CommandLine<S> line = {
        "curve",
        "print (or plot) the transfer curve",
        {"PLUGIN.so [OPTIONS]"},
        "Runs inputs from -1.5 to 1.5 (steps of 0.01) through one unit at each level and prints the transfer "
        "curve as CSV on standard output: one row per input, one column per level.",
        {{"options",
          {
              {"--levels", "L,L,...", "levels of the unit's Level parameter (default 0,0.25,0.5,0.75,1)",
               [](S& s, const std::string& v, Want* want) {
                   // Set before the parse, so the description is in place when the value is
                   // refused.
                   want->kind = "up to 64 comma-separated numbers";
                   return parseFloatList(v, 64, &s.levels);
               }},
              pathOption(&S::path),
              {"--plot", "FILE",
               "also draw the curves into FILE with gnuplot (Debian package gnuplot-nox), by the rules of process "
               "OUT, in the format its extension names: .png, .jpg or .jpeg, .gif, .svg or .pdf (PNG for a name "
               "without one)",
               [](S& s, const std::string& v, Want* want) {
                   want->kind = std::string("a file name ending in ") + kImageExtensions + " (or in none, for PNG)";
                   // The general wording would not explain why "-" is refused, so it gets a line
                   // of its own.
                   if (v == "-")
                       want->line = "--plot wants a file: standard output carries the CSV (./- names a file '-')";
                   s.plotFile = v;
                   return v != "-" && !v.empty() && v.find('\n') == std::string::npos && knownImageName(v);
               }},
              {"--force", nullptr, "replace a read-only FILE (it keeps its mode)", flag(&S::force), "-f"},
          }}},
        "",
        "0 success, 1 failure (plug-in, pool, gnuplot), 2 usage error",
        {1, 1},
        nullptr,
    };
    return line;
}

// The curve as CSV: a header, then one row per input, a column per level.
std::string curveCsv(const std::string& name, const std::vector<float>& levels, const float* input, const float* output,
                     int rows) {
    std::string csv = "input";
    char cell[32];
    for (float level : levels) {
        snprintf(cell, sizeof cell, ",%s=%g", name.c_str(), static_cast<double>(level));
        csv += cell;
    }
    csv += '\n';
    for (int i = 0; i < rows; ++i) {
        // Nine significant digits are enough to give back the exact float.
        snprintf(cell, sizeof cell, "%.9g", static_cast<double>(input[i]));
        csv += cell;
        // The output is stored level after level, so the cell for level l and input i is at l *
        // rows + i: with 301 rows, the third level (l = 2) at input 0 (i = 150) is output[752].
        for (size_t l = 0; l < levels.size(); ++l) {
            snprintf(cell, sizeof cell, ",%.9g",
                     static_cast<double>(output[l * static_cast<size_t>(rows) + static_cast<size_t>(i)]));
            csv += cell;
        }
        csv += '\n';
    }
    return csv;
}

// Runs the inputs through one unit at each level, with its buffers from the
// host's pool. False with the reason when the pool or the unit fails.
bool runCurve(const PluginLibrary& plugin, const CurveSettings& s, int index, std::string* csv, bool* sse,
              std::string* error) {
    // Declared before the unit so that it is destroyed after it: the unit is created with a
    // pointer to this pool.
    HostPool pool;
    UnitInstance unit;
    if (!pool.open(plugin, HostPool::kDefaultSize, HostPool::kDefaultBlockSize, error) ||
        !unit.create(plugin.descriptor(), &pool, error) || !unit.selectPath(s.path, error))
        return false;
    const int rows = kSteps + 1;
    // Five levels make 301 * 5 = 1505 floats, or 6020 bytes; the 64 levels that --levels allows
    // make 77056 bytes, well inside the int that alloc is given.
    const size_t cells = static_cast<size_t>(rows) * s.levels.size();
    float* input = static_cast<float*>(pool.alloc(rows * static_cast<int>(sizeof(float)), kHere, __LINE__));
    float* output = static_cast<float*>(pool.alloc(static_cast<int>(cells * sizeof(float)), kHere, __LINE__));
    const bool room = input && output;
    if (room) {
        // Each input comes from its whole-number index, so no rounding error adds up: i = 0 gives
        // -1.5, 150 gives exactly 0 and 300 gives 1.5.
        for (int i = 0; i < rows; ++i) input[i] = static_cast<float>((i - kSteps / 2) / 100.0);
        for (size_t l = 0; l < s.levels.size(); ++l) {
            // One unit serves all the levels, so the parameter must be set before each read.
            unit.setParameter(index, s.levels[l]);
            unit.read(input, output + l * static_cast<size_t>(rows), static_cast<unsigned int>(rows), 1);
        }
        *csv = curveCsv(parameterName(plugin.descriptor().mParameters[index]), s.levels, input, output, rows);
        *sse = unit.usesSse();
    } else {
        *error = "the memory pool has no room for the curve's buffers";
    }
    pool.free(input, kHere, __LINE__);
    pool.free(output, kHere, __LINE__);
    return room;
}

}  // namespace

CommandHelp curveHelp() { return commandLine().help(); }

int cmdCurve(int argc, char** argv) {
    CurveSettings s;
    std::vector<std::string> words;
    const int parsed = parseCommandLine(commandLine(), argc, argv, &s, &words);
    if (parsed != kRun) return parsed;
    s.plugin = words[0];
    if (s.levels.empty()) s.levels = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
    PluginLibrary plugin;
    std::string error;
    if (!openPlugin(&plugin, s.plugin, &error)) return fail(EXIT_FAILURE_RUN, error);
    const ZEKT::ZEKT_DSP_DESCRIPTION_EX& desc = plugin.descriptor();
    const int index = levelParameter(desc);
    if (index < 0) return fail(EXIT_FAILURE_RUN, s.plugin + ": the unit has no parameter to vary");
    // A level out of range exits as a usage error, before the pool is opened or the unit created.
    if (!checkLevels(desc, index, s.levels, &error)) return fail(EXIT_USAGE, error);
    std::string csv;
    bool sse = false;
    if (!runCurve(plugin, s, index, &csv, &sse, &error)) return fail(EXIT_FAILURE_RUN, error);
    fputs(csv.c_str(), stdout);
    // The CSV is written out before gnuplot starts, so a failed plot changes the exit status but
    // not the data printed.
    fflush(stdout);
    if (s.plotFile.empty()) return EXIT_OK;
    // The title shows the path the unit reported after the run, which the setting alone does not
    // tell when it is auto.
    const std::string title = std::string(desc.mName) + " transfer curve (" + (sse ? "sse" : "scalar") + " path)";
    if (!plot(csv, s.plotFile, title, s.levels.size(), s.force, &error)) return fail(EXIT_FAILURE_RUN, error);
    return EXIT_OK;
}

}  // namespace zekthost
