// zekt-host info PLUGIN.so: the unit's name, revision, instance size and parameters.
#include <stdio.h>

#include <string>

#include "cli/args.h"
#include "cli/parameters.h"
#include "commands.h"
#include "plugin_host.h"

namespace zekthost {

namespace {

const char kUsage[] =
    "usage: zekt-host info PLUGIN.so\n"
    "\n"
    "Loads the plug-in and prints its descriptor.\n"
    "\n"
    "exit status: 0 success, 1 the plug-in cannot be loaded, 2 usage error\n";

void printDescriptor(const ZEKT::ZEKT_DSP_DESCRIPTION_EX& d) {
    // The precision limits the read to the array, so a name that fills it without a terminator
    // prints correctly.
    printf("name:          %.*s\n", static_cast<int>(sizeof d.mName), d.mName);
    // The low three bytes are the dotted version: 0x00010203 prints as 1.2.3. The top byte shows
    // only in the hexadecimal form.
    printf("revision:      0x%08X (%u.%u.%u)\n", d.mRevision, (d.mRevision >> 16) & 0xFFu, (d.mRevision >> 8) & 0xFFu,
           d.mRevision & 0xFFu);
    printf("instance size: %d bytes\n", d.mInstanceSize);
    printf("parameters:    %d\n", d.mParameterCount);
    for (int i = 0; i < d.mParameterCount; ++i) {
        const ParameterDesc& p = d.mParameters[i];
        printf("  [%d] %s: %g to %g, default %g\n", i, parameterName(p).c_str(), static_cast<double>(p.mMinimum),
               static_cast<double>(p.mMaximum), static_cast<double>(p.mDefaultValue));
        // The description is optional; a null one prints no line.
        if (p.mDescription) printf("      %s\n", p.mDescription);
    }
}

}  // namespace

// info has no options of its own, hence the null table with a count of 0. Help is answered before
// the plug-in argument is required. The descriptor is printed while plugin is still in scope,
// because it belongs to the opened library.
int cmdInfo(int argc, char** argv) {
    Arguments args;
    std::string error;
    if (!splitArguments(argc, argv, nullptr, 0, "info", &args, &error)) {
        printError("%s", error.c_str());
        return EXIT_USAGE;
    }
    if (args.help) {
        fputs(kUsage, stdout);
        return EXIT_OK;
    }
    if (args.positional.size() != 1) {
        printError("usage: zekt-host info PLUGIN.so");
        return EXIT_USAGE;
    }
    PluginLibrary plugin;
    if (!plugin.open(args.positional[0], &error)) {
        printError("%s", error.c_str());
        return EXIT_FAILURE_RUN;
    }
    printDescriptor(plugin.descriptor());
    return EXIT_OK;
}

}  // namespace zekthost
