// The reports that --json prints: nlohmann's JSON (Debian's
// nlohmann-json3-dev), keys in the order they are set, one object per line.
#ifndef ZEKT_HOST_CLI_JSON_H
#define ZEKT_HOST_CLI_JSON_H

#include <stdio.h>

#include <nlohmann/json.hpp>

namespace zekthost {

using Json = nlohmann::ordered_json;

/// Prints `j` on one line and ends the line. A figure that is not finite
/// (the dB of silence) is null; text that is not UTF-8 (a file's name) has
/// its bad bytes replaced rather than refused.
void printJson(FILE* to, const Json& j);

/// A float as the double of its shortest decimal text (0.9, not
/// 0.8999999761581421), so that JSON shows it as the user typed it.
double jsonFloat(float v);

}  // namespace zekthost

#endif
