// zekt-host curve PLUGIN.so: the unit's transfer curve as CSV, and as a PNG
// drawn by gnuplot.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "commands.h"
#include "gnuplot.h"
#include "cli/args.h"
#include "cli/parameters.h"
#include "cli/values.h"
#include "plugin_host.h"

namespace zekthost {

namespace {

const char kUsage[] =
    "usage: zekt-host curve PLUGIN.so [--levels L,L,...] [--path auto|scalar|sse] [--plot FILE.png]\n"
    "                      [--force]\n"
    "\n"
    "Runs inputs from -1.5 to 1.5 (steps of 0.01) through one unit at each level\n"
    "and prints the transfer curve as CSV on standard output: one row per input,\n"
    "one column per level.\n"
    "\n"
    "  --levels L,L,...  levels of the unit's Level parameter (default 0,0.25,0.5,0.75,1)\n"
    "  --path PATH       auto (what create chose), scalar or sse\n"
    "  --plot FILE.png   also draw the curves into FILE.png with gnuplot\n"
    "                    (Debian package gnuplot-nox), by the rules of process OUT\n"
    "  --force           replace a read-only FILE.png (it keeps its mode)\n"
    "\n"
    "exit status: 0 success, 1 failure (plug-in, pool, gnuplot), 2 usage error\n";

const char kHere[] = "host/cmd_curve";
// Must stay even: row kSteps / 2 = 150 is then the input 0, and the rows lie evenly on both sides
// of it. A run has kSteps + 1 = 301 rows, since both ends are included.
const int kSteps = 300;  // inputs -1.5, -1.49, ..., 1.5

// The CSV is embedded as a gnuplot data block, so it has to end in a newline for the closing EOD
// to start its own line; curveCsv ends each row with one. Column 1 is the input, so five levels
// are plotted as i=2:6. columnheader(i) takes each key entry from the CSV's header row, which also
// keeps gnuplot from reading that row as data.
bool plot(const std::string& csv, const std::string& file, const std::string& title, size_t columns, bool force,
          std::string* error) {
    OutputRules rules;
    rules.force = force;
    return plotPng(file,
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
    // An empty plotFile means CSV only.
    std::string plugin, plotFile;
    // Empty until --levels is applied; parseSettings then fills in the default list, so later
    // steps find at least one level.
    std::vector<float> levels;
    ProcessingPath path = ProcessingPath::Auto;
    bool force = false;
};

const OptionInfo kOptions[] = {
    {"--levels", true, nullptr},
    {"--path", true, nullptr},
    {"--plot", true, nullptr},
    {"--force", false, "-f"},
};

// One option's value into the settings; false with the line to print.
bool applyOption(const GivenOption& o, CurveSettings* s, std::string* error) {
    if (o.name == "--levels" && !parseFloatList(o.value, 64, &s->levels)) {
        *error = "--levels wants up to 64 comma-separated numbers, not '" + o.value + "'";
        return false;
    }
    if (o.name == "--path" && !parseProcessingPath(o.value, &s->path)) {
        *error = "--path wants auto, scalar or sse, not '" + o.value + "'";
        return false;
    }
    // The file name does not go into the gnuplot script; it reaches plotPng as the output to open.
    // When --plot is repeated, the last one counts.
    if (o.name == "--plot") {
        if (o.value.empty() || o.value.find('\n') != std::string::npos) {
            *error = "--plot wants a file name";
            return false;
        }
        s->plotFile = o.value;
    }
    // This line runs for every option, so it has to accumulate: with a plain assignment, "--force
    // --plot a.png" would lose the force again at --plot.
    s->force |= o.name == "--force";
    return true;
}

// Returns -1 when the command line is good, else the exit status.
int parseSettings(int argc, char** argv, CurveSettings* s) {
    Arguments args;
    std::string error;
    if (!splitArguments(argc, argv, kOptions, sizeof kOptions / sizeof kOptions[0], "curve", &args, &error)) {
        printError("%s", error.c_str());
        return EXIT_USAGE;
    }
    // Help is answered before the positional count is checked, so "curve --help" works without a
    // plug-in.
    if (args.help) {
        fputs(kUsage, stdout);
        return EXIT_OK;
    }
    for (const GivenOption& o : args.options) {
        if (!applyOption(o, s, &error)) {
            printError("%s", error.c_str());
            return EXIT_USAGE;
        }
    }
    if (args.positional.size() != 1) {
        printError("usage: zekt-host curve PLUGIN.so [--levels L,...] [--path PATH] [--plot FILE.png]");
        return EXIT_USAGE;
    }
    s->plugin = args.positional[0];
    if (s->levels.empty()) s->levels = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
    return -1;
}

// The parameter the curve varies ("Level", else the first) once every level
// is in its range; -1 with the reason otherwise.
int curveParameter(const ZEKT::ZEKT_DSP_DESCRIPTION_EX& desc, const std::vector<float>& levels, std::string* error) {
    // The fallback to index 0 needs a descriptor with at least one parameter, which cmdCurve
    // checks before it calls this.
    int index = findParameter(desc, "Level");
    if (index < 0) index = 0;
    const std::string name = parameterName(desc.mParameters[index]);
    // One level out of range rejects the whole run, before the pool is opened or a unit is
    // created.
    for (float level : levels) {
        char text[32];
        snprintf(text, sizeof text, "%g", static_cast<double>(level));
        if (checkParameter(desc, name, text, level, error) < 0) return -1;
    }
    return index;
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
        // Nine significant digits are enough to read back the exact float.
        snprintf(cell, sizeof cell, "%.9g", static_cast<double>(input[i]));
        csv += cell;
        for (size_t l = 0; l < levels.size(); ++l) {
            // The output holds one block of rows per level, while the CSV goes across the levels.
            // With 301 rows, level 2 at row 10 is output[2 * 301 + 10], which is element 612.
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
    // The pool is declared before the unit that is created on it, so the unit is destroyed first.
    // The conditions below run in order and stop at the first failure, which leaves its reason in
    // error.
    HostPool pool;
    UnitInstance unit;
    if (!pool.open(plugin, HostPool::kDefaultSize, HostPool::kDefaultBlockSize, error) ||
        !unit.create(plugin.descriptor(), &pool, error) || !unit.selectPath(s.path, error))
        return false;
    const int rows = kSteps + 1;
    // At the limit of 64 levels this is 301 * 64 = 19264 floats, or 77056 bytes, taken from the
    // pool in one piece.
    const size_t cells = static_cast<size_t>(rows) * s.levels.size();
    float* input = static_cast<float*>(pool.alloc(rows * static_cast<int>(sizeof(float)), kHere, __LINE__));
    float* output = static_cast<float*>(pool.alloc(static_cast<int>(cells * sizeof(float)), kHere, __LINE__));
    const bool room = input && output;
    if (room) {
        // Each input is computed from its index rather than by adding 0.01 repeatedly, so rounding
        // errors don't build up: i = 0 gives -1.5, i = 150 exactly 0 and i = 300 gives 1.5.
        for (int i = 0; i < rows; ++i) input[i] = static_cast<float>((i - kSteps / 2) / 100.0);
        for (size_t l = 0; l < s.levels.size(); ++l) {
            // One unit serves all levels in the order given; the parameter is set before the read,
            // and each read fills its own block of the output.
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

int fail(int status, const std::string& error) {
    printError("%s", error.c_str());
    return status;
}

}  // namespace

// The plug-in is loaded before the levels are checked because their range comes from its
// descriptor. A level out of range is still a usage error and exits with 2, while load, pool, unit
// and gnuplot failures exit with 1.
int cmdCurve(int argc, char** argv) {
    CurveSettings s;
    const int parsed = parseSettings(argc, argv, &s);
    // The -1 for a good command line can't be mistaken for EXIT_OK, which is 0 and ends the
    // command here after --help.
    if (parsed >= 0) return parsed;
    PluginLibrary plugin;
    std::string error;
    if (!plugin.open(s.plugin, &error)) return fail(EXIT_FAILURE_RUN, error);
    const ZEKT::ZEKT_DSP_DESCRIPTION_EX& desc = plugin.descriptor();
    if (desc.mParameterCount < 1) return fail(EXIT_FAILURE_RUN, s.plugin + ": the unit has no parameter to vary");
    const int index = curveParameter(desc, s.levels, &error);
    if (index < 0) return fail(EXIT_USAGE, error);
    std::string csv;
    bool sse = false;
    if (!runCurve(plugin, s, index, &csv, &sse, &error)) return fail(EXIT_FAILURE_RUN, error);
    // The CSV is printed and flushed before gnuplot starts, so a failed plot still leaves the full
    // curve on standard output, with exit status 1.
    fputs(csv.c_str(), stdout);
    fflush(stdout);
    if (s.plotFile.empty()) return EXIT_OK;
    // The title names the path the unit really used, which with --path auto is known only after
    // the run.
    const std::string title = std::string(desc.mName) + " transfer curve (" + (sse ? "sse" : "scalar") + " path)";
    if (!plot(csv, s.plotFile, title, s.levels.size(), s.force, &error)) return fail(EXIT_FAILURE_RUN, error);
    return EXIT_OK;
}

}  // namespace zekthost
