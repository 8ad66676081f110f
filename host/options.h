// Command-line pieces that several zekt-host subcommands share.
#ifndef ZEKT_HOST_OPTIONS_H
#define ZEKT_HOST_OPTIONS_H

#include <string>
#include <vector>

#include "plugin_host.h"

namespace zekthost {

/// An option with a value, given as "--name VALUE" or "--name=VALUE". When
/// argv[*i] is option `name`, stores the value, advances *i past it and
/// returns true; *missing is set when the value is absent.
bool optionValue(int argc, char** argv, int* i, const char* name, std::string* value, bool* missing);

/// A finite float, the whole text.
bool parseFloat(const std::string& text, float* out);
/// A whole number from `low` to `high`, the whole text.
bool parseLong(const std::string& text, long low, long high, long* out);
/// "auto", "scalar" or "sse".
bool parseProcessingPath(const std::string& text, ProcessingPath* out);
const char* pathName(ProcessingPath path);

/// The unit's parameter `name` and a value for it: false with a one-line
/// reason when the unit has no such parameter or the value is out of range.
/// The reason shows the value as the user gave it (`given`), else with
/// every digit a float needs.
bool checkParameter(const PluginLibrary& plugin, const std::string& name, float value, int* index,
                    std::string* error, const std::string& given = std::string());
/// The parameter's name as text (the record's field need not end in a zero).
std::string parameterName(const ParameterDesc& p);

}  // namespace zekthost

#endif
