// Command-line pieces that several zekt-host subcommands share.
#ifndef ZEKT_HOST_OPTIONS_H
#define ZEKT_HOST_OPTIONS_H

#include <string>
#include <vector>

#include "plugin_host.h"
#include "parameters.h"
#include "values.h"

namespace zekthost {

/// An option with a value, given as "--name VALUE" or "--name=VALUE". When
/// argv[*i] is option `name`, stores the value, advances *i past it and
/// returns true; *missing is set when the value is absent.
bool optionValue(int argc, char** argv, int* i, const char* name, std::string* value, bool* missing);

/// The unit's parameter `name` and a value for it: false with a one-line
/// reason when the unit has no such parameter or the value is out of range.
/// The reason shows the value as the user gave it (`given`), else with
/// every digit a float needs.
bool checkParameter(const PluginLibrary& plugin, const std::string& name, float value, int* index,
                    std::string* error, const std::string& given = std::string());

}  // namespace zekthost

#endif
