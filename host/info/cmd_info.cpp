// zekt-host info PLUGIN.so: the unit's name, revision, instance size and parameters.
#include <stdio.h>
#include <string.h>

#include <string>

#include "commands.h"
#include "plugin_host.h"

namespace zekthost {

int cmdInfo(int argc, char** argv) {
    if (argc == 1 && (strcmp(argv[0], "--help") == 0 || strcmp(argv[0], "-h") == 0)) {
        printf("usage: zekt-host info PLUGIN.so\n\nLoads the plug-in and prints its descriptor.\n"
               "\nexit status: 0 success, 1 the plug-in cannot be loaded, 2 usage error\n");
        return EXIT_OK;
    }
    if (argc != 1 || argv[0][0] == '-') {
        printError("usage: zekt-host info PLUGIN.so");
        return EXIT_USAGE;
    }
    PluginLibrary plugin;
    std::string error;
    if (!plugin.open(argv[0], &error)) {
        printError("%s", error.c_str());
        return EXIT_FAILURE_RUN;
    }
    const ZEKT::ZEKT_DSP_DESCRIPTION_EX& d = plugin.descriptor();
    printf("name:          %s\n", d.mName);
    printf("revision:      0x%08X (%u.%u.%u)\n", d.mRevision, (d.mRevision >> 16) & 0xFFu,
           (d.mRevision >> 8) & 0xFFu, d.mRevision & 0xFFu);
    printf("instance size: %d bytes\n", d.mInstanceSize);
    printf("parameters:    %d\n", d.mParameterCount);
    for (int i = 0; i < d.mParameterCount; ++i) {
        const ParameterDesc& p = d.mParameters[i];
        char name[sizeof(p.mName) + 1] = {};
        memcpy(name, p.mName, sizeof(p.mName));
        printf("  [%d] %s: %g to %g, default %g\n", i, name, static_cast<double>(p.mMinimum),
               static_cast<double>(p.mMaximum), static_cast<double>(p.mDefaultValue));
        if (p.mDescription) printf("      %s\n", p.mDescription);
    }
    return EXIT_OK;
}

}  // namespace zekthost
