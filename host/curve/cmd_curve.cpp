// zekt-host curve PLUGIN.so: the unit's transfer curve as CSV, and as a PNG
// drawn by gnuplot.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "commands.h"
#include "gnuplot.h"
#include "options.h"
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
const int kSteps = 300;  // inputs -1.5, -1.49, ..., 1.5

bool parseLevels(const std::string& text, std::vector<float>* out) {
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        float v;
        if (!parseFloat(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start), &v))
            return false;
        out->push_back(v);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out->size() <= 64;
}

bool plot(const std::string& csv, const std::string& file, const std::string& title, size_t columns, bool force,
          std::string* error) {
    OutputRules rules;
    rules.force = force;
    return plotPng(file,
                   "set datafile separator comma\n"
                   "set title " + gnuplotQuoted(title) + "\n"
                   "set xlabel 'input'\nset ylabel 'output'\nset grid\nset key top left\n"
                   "$curve << EOD\n" + csv + "EOD\n"
                   "plot for [i=2:" + std::to_string(columns + 1) + "] $curve using 1:i with lines title columnheader(i)\n",
                   rules, error);
}

}  // namespace

int cmdCurve(int argc, char** argv) {
    std::vector<float> levels;
    ProcessingPath path = ProcessingPath::Auto;
    std::string plotFile;
    bool force = false;
    std::vector<std::string> positional;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        std::string v;
        bool missing = false;
        if (a == "--help" || a == "-h") {
            fputs(kUsage, stdout);
            return EXIT_OK;
        } else if (a == "--force" || a == "-f") {
            force = true;
        } else if (optionValue(argc, argv, &i, "--levels", &v, &missing) ||
                   optionValue(argc, argv, &i, "--path", &v, &missing) ||
                   optionValue(argc, argv, &i, "--plot", &v, &missing)) {
            const std::string name = a.substr(0, a.find('='));
            if (missing) {
                printError("%s needs a value", name.c_str());
                return EXIT_USAGE;
            }
            if (name == "--levels" && (levels.clear(), !parseLevels(v, &levels))) {
                printError("--levels wants up to 64 comma-separated numbers, not '%s'", v.c_str());
                return EXIT_USAGE;
            }
            if (name == "--path" && !parseProcessingPath(v, &path)) {
                printError("--path wants auto, scalar or sse, not '%s'", v.c_str());
                return EXIT_USAGE;
            }
            if (name == "--plot") {
                if (v.empty() || v.find('\n') != std::string::npos) {
                    printError("--plot wants a file name");
                    return EXIT_USAGE;
                }
                plotFile = v;
            }
        } else if (a.size() > 1 && a[0] == '-') {
            printError("unknown option '%s' (try 'zekt-host curve --help')", a.c_str());
            return EXIT_USAGE;
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 1) {
        printError("usage: zekt-host curve PLUGIN.so [--levels L,...] [--path PATH] [--plot FILE.png]");
        return EXIT_USAGE;
    }
    if (levels.empty()) levels = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};

    PluginLibrary plugin;
    std::string error;
    if (!plugin.open(positional[0], &error)) {
        printError("%s", error.c_str());
        return EXIT_FAILURE_RUN;
    }
    const ZEKT::ZEKT_DSP_DESCRIPTION_EX& desc = plugin.descriptor();
    if (desc.mParameterCount < 1) {
        printError("%s: the unit has no parameter to vary", positional[0].c_str());
        return EXIT_FAILURE_RUN;
    }
    int index = plugin.parameterIndex("Level");
    if (index < 0) index = 0;
    const std::string paramName = parameterName(desc.mParameters[index]);
    for (float level : levels) {
        if (!checkParameter(plugin, paramName, level, &index, &error)) {
            printError("%s", error.c_str());
            return EXIT_USAGE;
        }
    }

    HostPool pool;
    UnitInstance unit;
    if (!pool.open(plugin, HostPool::kDefaultSize, HostPool::kDefaultBlockSize, &error) ||
        !unit.create(desc, &pool, &error) || !unit.selectPath(path, &error)) {
        printError("%s", error.c_str());
        return EXIT_FAILURE_RUN;
    }
    const int rows = kSteps + 1;
    const size_t cells = static_cast<size_t>(rows) * levels.size();
    float* input = static_cast<float*>(pool.alloc(rows * static_cast<int>(sizeof(float)), kHere, __LINE__));
    float* output = static_cast<float*>(pool.alloc(static_cast<int>(cells * sizeof(float)), kHere, __LINE__));
    if (!input || !output) {
        pool.free(input, kHere, __LINE__);
        pool.free(output, kHere, __LINE__);
        printError("the memory pool has no room for the curve's buffers");
        return EXIT_FAILURE_RUN;
    }
    for (int i = 0; i < rows; ++i) input[i] = static_cast<float>((i - kSteps / 2) / 100.0);
    for (size_t l = 0; l < levels.size(); ++l) {
        unit.setParameter(index, levels[l]);
        unit.read(input, output + l * rows, static_cast<unsigned int>(rows), 1);
    }
    std::string csv = "input";
    char cell[32];
    for (float level : levels) {
        snprintf(cell, sizeof cell, ",%s=%g", paramName.c_str(), static_cast<double>(level));
        csv += cell;
    }
    csv += '\n';
    for (int i = 0; i < rows; ++i) {
        snprintf(cell, sizeof cell, "%.9g", static_cast<double>(input[i]));
        csv += cell;
        for (size_t l = 0; l < levels.size(); ++l) {
            snprintf(cell, sizeof cell, ",%.9g", static_cast<double>(output[l * rows + i]));
            csv += cell;
        }
        csv += '\n';
    }
    const bool sse = unit.usesSse();
    pool.free(input, kHere, __LINE__);
    pool.free(output, kHere, __LINE__);
    unit.release();
    fputs(csv.c_str(), stdout);
    fflush(stdout);
    if (!plotFile.empty()) {
        const std::string title = std::string(desc.mName) + " transfer curve (" + (sse ? "sse" : "scalar") + " path)";
        if (!plot(csv, plotFile, title, levels.size(), force, &error)) {
            printError("%s", error.c_str());
            return EXIT_FAILURE_RUN;
        }
    }
    return EXIT_OK;
}

}  // namespace zekthost
