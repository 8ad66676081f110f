// Values of zekt-host's options: numbers, byte sizes and the processing path,
// each parsed from the whole text.
#ifndef ZEKT_HOST_CLI_VALUES_H
#define ZEKT_HOST_CLI_VALUES_H

#include <string>
#include <vector>

#include "plugin_host.h"

namespace zekthost {

/// A finite float, the whole text.
bool parseFloat(const std::string& text, float* out);
/// A finite double, the whole text.
bool parseDouble(const std::string& text, double* out);
/// Up to `most` comma-separated finite floats ("0,0.25,0.5") into *out,
/// which it clears first.
bool parseFloatList(const std::string& text, size_t most, std::vector<float>* out);
/// A whole number from `low` to `high`, the whole text.
bool parseLong(const std::string& text, long low, long high, long* out);
/// A byte count from 1 to 1 GiB with an optional K or M suffix (KiB, MiB).
bool parseBytes(const std::string& text, long* out);
/// "auto", "scalar" or "sse".
bool parseProcessingPath(const std::string& text, ProcessingPath* out);
/// The name a path has on the command line and in reports: "auto", "scalar", "sse".
const char* pathName(ProcessingPath path);

}  // namespace zekthost

#endif
