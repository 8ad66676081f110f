// What analyze's two measurements share: the command's options, the text of
// the settings that shape the figures (for titles, CSV and JSON), and the
// drawing of a run's images, all of them or none. The sine's analysis is in
// cmd_analyze.cpp, the analysis of a file's own material (--input) in
// file_analysis.cpp.
#ifndef ZEKT_HOST_ANALYZE_ANALYZE_COMMON_H
#define ZEKT_HOST_ANALYZE_ANALYZE_COMMON_H

#include <math.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "audio/temp_file.h"
#include "cli/chain_options.h"
#include "cli/json.h"
#include "cli/parameters.h"
#include "effect_chain.h"
#include "plugin_host.h"

namespace zekthost {

/// What analyze is asked to do.
struct AnalyzeOptions {
    std::string plugin;
    std::vector<float> levels = {0.25f, 0.5f, 0.75f, 0.9f};
    double frequency = 4999.0;
    double amplitudeDbfs = -6.0;
    bool toneGiven = false;  ///< --frequency or --amplitude given
    std::string input;       ///< --input: a file's analysis instead of the sine's
    ProcessingPath path = ProcessingPath::Auto;
    ChainSettings chain;
    bool csv = false, json = false;
    std::string plotDir;
    OutputRules plotRules;  // --force
};

inline std::string formatted(const char* format, double v) {
    char text[64];
    snprintf(text, sizeof text, format, v);
    return text;
}

inline std::string levelName(float level) { return formatted("%g", static_cast<double>(level)); }

/// dB for a plot: no infinities, nothing below -300.
inline std::string plotted(double db) { return formatted("%.3f", db < -300 || !isfinite(db) ? -300.0 : db); }

/// "scalar path, 4x oversampling (latency 96 frames), drive +0 dB, output +0 dB, mix 100 %"; with the
/// minimum-phase filters "4x oversampling (minimum-phase filters, latency 6 frames)".
inline std::string settingsText(const std::string& path, const ChainSettings& c, unsigned latency) {
    const bool minimum = c.oversample > 1 && c.filter == Oversampler::Filter::Minimum;
    return path + " path, " + std::to_string(c.oversample) + "x oversampling (" +
           (minimum ? "minimum-phase filters, " : "") + "latency " + std::to_string(latency) + " frames), " +
           chainText(c);
}

/// The same settings as JSON fields.
inline Json settingsJson(const std::string& path, const ChainSettings& c, unsigned latency) {
    Json j = {{"path", path},
              {"oversample", c.oversample},
              {"filter", Oversampler::filterName(c.filter)},
              {"latency_frames", latency},
              {"drive_db", jsonFloat(c.driveDb)},
              {"output_db", c.makeup ? Json() : Json(jsonFloat(c.outputDb))},
              {"makeup", c.makeup},
              {"mix_percent", jsonFloat(c.mixPercent)}};
    j.update(toneJson(c));
    return j;
}

/// The settings' CSV columns' names, and one row's cells.
const char kSettingsCsvHeader[] =
    "path,oversample,latency_frames,drive_db,output_db,makeup,mix_percent,filter,bias,dc_block,low_cut_hz,high_cut_hz";
std::string settingsCsv(const std::string& path, const ChainSettings& c, unsigned latency);

/// One image of --plot: its file and the gnuplot commands that draw it.
struct Plot {
    std::string file, commands;
};

/// Every image of a run: drawn under temporary names, and put in place only
/// once all of them were drawn whole, so that a run that fails (gnuplot, a
/// full disk) leaves every old image as it was. The folder is made with its
/// parents where it is missing (and goes again when nothing was put in it).
bool drawAll(const std::string& dir, const std::vector<Plot>& plots, const OutputRules& rules, std::string* error);

/// analyze --input: the file through the chain at each level; returns the
/// exit status.
int analyzeFile(const PluginLibrary& plugin, int levelIndex, const AnalyzeOptions& o);

}  // namespace zekthost

#endif
