// The plug-in a user names on zekt-host's command line. A path is taken as
// it is. A bare file name (zekt_distortion.so) is looked for in the current
// folder, then in LD_LIBRARY_PATH's folders, then beside this program: in
// the build tree it was built in (its plug-in folder) and in the prefix it
// is installed under (that prefix's library folder, where the packages put
// the plug-in); else the loader's own library path decides.
#ifndef ZEKT_HOST_CLI_PLUGIN_FILE_H
#define ZEKT_HOST_CLI_PLUGIN_FILE_H

#include <string>

#include "plugin_host.h"

namespace zekthost {

/// The file to load for `name`, by the search above; `name` itself when it
/// is a path, lies in the current folder, or is found nowhere beside the
/// program.
std::string pluginFile(const std::string& name);

/// The file the loader took for an open plug-in, as an absolute path where
/// it can be told.
std::string loadedFile(const PluginLibrary& plugin);

/// Opens the plug-in the user named (pluginFile). False with a one-line reason.
bool openPlugin(PluginLibrary* plugin, const std::string& name, std::string* error);

}  // namespace zekthost

#endif
