// zekt-host info PLUGIN.so: the unit's name, revision, instance size and
// parameters; with --presets, the presets' settings.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "cli/chain_options.h"
#include "cli/command.h"
#include "cli/json.h"
#include "cli/parameters.h"
#include "cli/plugin_file.h"
#include "commands.h"
#include "plugin_host.h"
#include "presets.h"

namespace zekthost {

namespace {

// What info is asked to do.
struct InfoSettings {
    // Chooses the form of the whole output: cmdInfo then prints one JSON object at the end instead
    // of text as it goes.
    bool json = false;
    // Also makes PLUGIN.so optional; without a plug-in argument cmdInfo loads nothing and lists
    // the presets alone.
    bool presets = false;
};

// Info's table.
const CommandLine<InfoSettings>& commandLine() {
    // Built on the first call and kept, so cmdInfo and infoHelp work from the same table.
    static const CommandLine<InfoSettings> line = {
        "info",
        "print the unit's descriptor, or the presets",
        {"PLUGIN.so [OPTIONS]", "[PLUGIN.so] --presets [OPTIONS]"},
        "Loads the plug-in and prints its descriptor: the unit's name, revision and instance size, and each "
        "parameter with its range, default and description. With --presets it lists the presets instead, "
        "which process, live and analyze take with --preset NAME and the LV2 plug-ins carry as LV2 presets: "
        "each one's name, what it is for, its level and its chain settings (a PLUGIN.so given too is loaded "
        "and its descriptor printed first).",
        {{"options",
          {
              {"--presets", nullptr, "list the presets and their settings", flag(&InfoSettings::presets)},
              {"--json", nullptr,
               "print the descriptor as one JSON object: the same fields, each parameter's too (with --presets, "
               "a \"presets\" array of the presets' settings)",
               flag(&InfoSettings::json)},
          }}},
        "",
        "0 success, 1 the plug-in cannot be loaded, 2 usage error",
        {0, 1},
        nullptr,
    };
    return line;
}

void printDescriptor(const ZEKT::ZEKT_DSP_DESCRIPTION_EX& d) {
    // The precision stops the read at the array's size, so a name that fills mName without a
    // terminating null is still printed whole.
    printf("name:          %.*s\n", static_cast<int>(sizeof d.mName), d.mName);
    // The low three bytes give the dotted version: 0x00010203 prints as 1.2.3. The top byte shows
    // in the hex form alone.
    printf("revision:      0x%08X (%u.%u.%u)\n", d.mRevision, (d.mRevision >> 16) & 0xFFu, (d.mRevision >> 8) & 0xFFu,
           d.mRevision & 0xFFu);
    printf("instance size: %d bytes\n", d.mInstanceSize);
    printf("parameters:    %d\n", d.mParameterCount);
    for (int i = 0; i < d.mParameterCount; ++i) {
        const ParameterDesc& p = d.mParameters[i];
        printf("  [%d] %s: %g to %g, default %g\n", i, parameterName(p).c_str(), static_cast<double>(p.mMinimum),
               static_cast<double>(p.mMaximum), static_cast<double>(p.mDefaultValue));
        // A parameter may come without a description; passing that null to %s would be undefined.
        if (p.mDescription) printf("      %s\n", p.mDescription);
    }
}

Json descriptorJson(const std::string& file, const ZEKT::ZEKT_DSP_DESCRIPTION_EX& d) {
    // The longest text is 255.255.255, 11 characters and the null, so 32 bytes cannot be overrun.
    char version[32];
    snprintf(version, sizeof version, "%u.%u.%u", (d.mRevision >> 16) & 0xFFu, (d.mRevision >> 8) & 0xFFu,
             d.mRevision & 0xFFu);
    Json parameters = Json::array();
    for (int i = 0; i < d.mParameterCount; ++i) {
        const ParameterDesc& p = d.mParameters[i];
        // A missing description still gets its key, with an empty Json value, so the entries have
        // the same fields whatever the plug-in fills in.
        parameters.push_back({{"index", i},
                              {"name", parameterName(p)},
                              {"minimum", jsonFloat(p.mMinimum)},
                              {"maximum", jsonFloat(p.mMaximum)},
                              {"default", jsonFloat(p.mDefaultValue)},
                              {"description", p.mDescription ? Json(p.mDescription) : Json()}});
    }
    // strnlen bounds the name as the precision does in printDescriptor. The revision goes out as
    // the raw number, with its dotted form beside it as version.
    return {{"file", file},
            {"name", std::string(d.mName, strnlen(d.mName, sizeof d.mName))},
            {"revision", d.mRevision},
            {"version", version},
            {"instance_size", d.mInstanceSize},
            {"parameters", parameters}};
}

// "Level 0.8, drive +6 dB, make-up gain, mix 100 %, oversampling 4x, low-cut 120 Hz".
std::string presetText(const Preset& p) {
    // The preset is laid over default chain settings, so what it leaves alone shows as the
    // default.
    const ChainSettings c = p.applied(ChainSettings());
    char level[32];
    snprintf(level, sizeof level, "Level %g, ", static_cast<double>(p.level));
    const std::string tone = toneText(c);
    // toneText may be empty; the comma before it is then dropped too, so the line does not end in
    // a separator.
    return level + gainText(c) + ", oversampling " + std::to_string(c.oversample) + "x" + (tone.empty() ? "" : ", ") +
           tone;
}

void printPresets() {
    printf("presets:       %d (--preset NAME; the LV2 plug-ins' presets)\n", kPresetCount);
    // Two blanks, the name padded to 8 and one more blank make 11 columns, which is the indent of
    // the second line. A longer name pushes its description out of line.
    for (const Preset& p : kPresets) {
        printf("  %-8s %s\n", p.name, p.description);
        printf("           %s\n", presetText(p).c_str());
    }
}

Json presetsJson() {
    Json presets = Json::array();
    for (const Preset& p : kPresets) {
        const ChainSettings c = p.applied(ChainSettings());
        // With make-up gain on, output_db is left as an empty value, so a reader does not take
        // outputDb for the gain in use.
        presets.push_back({{"name", p.name},
                           {"label", p.label},
                           {"description", p.description},
                           {"level", jsonFloat(p.level)},
                           {"drive_db", jsonFloat(c.driveDb)},
                           {"output_db", c.makeup ? Json() : Json(jsonFloat(c.outputDb))},
                           {"makeup", c.makeup},
                           {"mix_percent", jsonFloat(c.mixPercent)},
                           {"oversample", c.oversample}});
        // Merges the tone settings into the object just pushed, so they sit beside the other keys
        // and not in a nested one. A tone key with the same name as one above would replace it.
        presets.back().update(toneJson(c));
    }
    return presets;
}

}  // namespace

CommandHelp infoHelp() { return commandLine().help(); }

int cmdInfo(int argc, char** argv) {
    InfoSettings s;
    std::vector<std::string> words;
    const int parsed = parseCommandLine(commandLine(), argc, argv, &s, &words);
    if (parsed != kRun) return parsed;
    // With neither a plug-in nor --presets there is nothing to print, which counts as a usage
    // error.
    if (words.empty() && !s.presets) return fail(EXIT_USAGE, usageLine(commandLine().help()));
    Json j;
    if (!words.empty()) {
        // The library object lives in this block alone, so what is needed from its descriptor has
        // to be printed or put into j before the block ends.
        PluginLibrary plugin;
        std::string error;
        if (!openPlugin(&plugin, words[0], &error)) return fail(EXIT_FAILURE_RUN, error);
        if (s.json) {
            j = descriptorJson(loadedFile(plugin), plugin.descriptor());
        } else {
            printf("file:          %s\n", loadedFile(plugin).c_str());
            printDescriptor(plugin.descriptor());
        }
    }
    if (s.presets) {
        if (s.json)
            j["presets"] = presetsJson();
        else
            printPresets();
    }
    // Printed once, after both parts are in, so a plug-in and the presets share one object. A
    // plug-in that fails to load has returned before this.
    if (s.json) printJson(stdout, j);
    return EXIT_OK;
}

}  // namespace zekthost
