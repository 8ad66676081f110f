// zekt-host info PLUGIN.so: the unit's name, revision, instance size and parameters.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/json.h"
#include "cli/parameters.h"
#include "cli/plugin_file.h"
#include "commands.h"
#include "plugin_host.h"

namespace zekthost {

namespace {

// What info is asked to do.
struct InfoSettings {
    bool json = false;
};

// Info's table.
const CommandLine<InfoSettings>& commandLine() {
    static const CommandLine<InfoSettings> line = {
        "info",
        "print the unit's descriptor",
        {"PLUGIN.so"},
        "Loads the plug-in and prints its descriptor: the unit's name, revision and instance size, and each "
        "parameter with its range, default and description.",
        {{"options",
          {
              {"--json", nullptr, "print the descriptor as one JSON object: the same fields, each parameter's too",
               flag(&InfoSettings::json)},
          }}},
        "",
        "0 success, 1 the plug-in cannot be loaded, 2 usage error",
        {1, 1},
        nullptr,
    };
    return line;
}

void printDescriptor(const ZEKT::ZEKT_DSP_DESCRIPTION_EX& d) {
    printf("name:          %.*s\n", static_cast<int>(sizeof d.mName), d.mName);
    printf("revision:      0x%08X (%u.%u.%u)\n", d.mRevision, (d.mRevision >> 16) & 0xFFu, (d.mRevision >> 8) & 0xFFu,
           d.mRevision & 0xFFu);
    printf("instance size: %d bytes\n", d.mInstanceSize);
    printf("parameters:    %d\n", d.mParameterCount);
    for (int i = 0; i < d.mParameterCount; ++i) {
        const ParameterDesc& p = d.mParameters[i];
        printf("  [%d] %s: %g to %g, default %g\n", i, parameterName(p).c_str(), static_cast<double>(p.mMinimum),
               static_cast<double>(p.mMaximum), static_cast<double>(p.mDefaultValue));
        if (p.mDescription) printf("      %s\n", p.mDescription);
    }
}

Json descriptorJson(const std::string& file, const ZEKT::ZEKT_DSP_DESCRIPTION_EX& d) {
    char version[32];
    snprintf(version, sizeof version, "%u.%u.%u", (d.mRevision >> 16) & 0xFFu, (d.mRevision >> 8) & 0xFFu,
             d.mRevision & 0xFFu);
    Json parameters = Json::array();
    for (int i = 0; i < d.mParameterCount; ++i) {
        const ParameterDesc& p = d.mParameters[i];
        parameters.push_back({{"index", i},
                              {"name", parameterName(p)},
                              {"minimum", jsonFloat(p.mMinimum)},
                              {"maximum", jsonFloat(p.mMaximum)},
                              {"default", jsonFloat(p.mDefaultValue)},
                              {"description", p.mDescription ? Json(p.mDescription) : Json()}});
    }
    return {{"file", file},
            {"name", std::string(d.mName, strnlen(d.mName, sizeof d.mName))},
            {"revision", d.mRevision},
            {"version", version},
            {"instance_size", d.mInstanceSize},
            {"parameters", parameters}};
}

}  // namespace

CommandHelp infoHelp() { return commandLine().help(); }

int cmdInfo(int argc, char** argv) {
    InfoSettings s;
    std::vector<std::string> words;
    const int parsed = parseCommandLine(commandLine(), argc, argv, &s, &words);
    if (parsed != kRun) return parsed;
    PluginLibrary plugin;
    std::string error;
    if (!openPlugin(&plugin, words[0], &error)) return fail(EXIT_FAILURE_RUN, error);
    if (s.json) {
        printJson(stdout, descriptorJson(loadedFile(plugin), plugin.descriptor()));
    } else {
        printf("file:          %s\n", loadedFile(plugin).c_str());
        printDescriptor(plugin.descriptor());
    }
    return EXIT_OK;
}

}  // namespace zekthost
