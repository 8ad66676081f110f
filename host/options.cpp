/*
 * Turns command-line words into checked values and matches parameter settings against a loaded
 * unit's descriptor. The parsers return false on bad text and leave their output untouched, so a
 * caller's default survives a refused value. Messages are built only for parameters, where
 * checkParameter looks the name up through PluginLibrary and then tests the range. No state is
 * kept between calls.
 */
#include "options.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace zekthost {

bool optionValue(int argc, char** argv, int* i, const char* name, std::string* value, bool* missing) {
    const char* arg = argv[*i];
    const size_t n = strlen(name);
    *missing = false;
    if (strncmp(arg, name, n) != 0) return false;
    // The character after the matched prefix decides: "--block=64" carries its value, "--block"
    // takes the next word, and "--blocks" is another option.
    if (arg[n] == '=') {
        *value = arg + n + 1;
        return true;
    }
    if (arg[n] != 0) return false;
    // Still returns true, because the option was recognised; only *missing tells the caller that
    // no word follows.
    if (*i + 1 >= argc) {
        *missing = true;
        return true;
    }
    *value = argv[++*i];
    return true;
}

bool parseFloat(const std::string& text, float* out) {
    char* end = nullptr;
    errno = 0;
    const float v = strtof(text.c_str(), &end);
    // An empty text needs its own test, since strtof then stops at the terminating zero and would
    // pass as 0. "1.5x" stops at the x, and isfinite refuses "nan" and "inf", which strtof
    // accepts.
    if (text.empty() || *end != 0 || errno != 0 || !isfinite(v)) return false;
    *out = v;
    return true;
}

bool parseLong(const std::string& text, long low, long high, long* out) {
    char* end = nullptr;
    errno = 0;
    const long v = strtol(text.c_str(), &end, 10);
    // On overflow strtol returns the nearest limit of long and sets errno, so errno catches what
    // the range test would miss when a bound is that limit.
    if (text.empty() || *end != 0 || errno != 0 || v < low || v > high) return false;
    *out = v;
    return true;
}

bool parseProcessingPath(const std::string& text, ProcessingPath* out) {
    if (text == "auto") *out = ProcessingPath::Auto;
    else if (text == "scalar") *out = ProcessingPath::Scalar;
    else if (text == "sse") *out = ProcessingPath::Sse;
    else return false;
    return true;
}

const char* pathName(ProcessingPath path) {
    return path == ProcessingPath::Scalar ? "scalar" : path == ProcessingPath::Sse ? "sse" : "auto";
}

std::string parameterName(const ParameterDesc& p) { return std::string(p.mName, strnlen(p.mName, sizeof p.mName)); }

bool checkParameter(const PluginLibrary& plugin, const std::string& name, float value, int* index,
                    std::string* error, const std::string& given) {
    const ZEKT::ZEKT_DSP_DESCRIPTION_EX& desc = plugin.descriptor();
    *index = plugin.parameterIndex(name);
    if (*index < 0) {
        std::string known;
        for (int i = 0; i < desc.mParameterCount; ++i)
            known += (i ? ", " : "") + parameterName(desc.mParameters[i]);
        *error = "unknown parameter '" + name + "' (the unit has: " + known + ")";
        return false;
    }
    const ParameterDesc& d = desc.mParameters[*index];
    // Written as a negated "inside" test so that NaN, which fails both comparisons, is refused
    // too.
    if (!(value >= d.mMinimum && value <= d.mMaximum)) {
        char shown[32], range[100];
        snprintf(shown, sizeof shown, "%.9g", static_cast<double>(value));
        snprintf(range, sizeof range, " takes %g to %g", static_cast<double>(d.mMinimum),
                 static_cast<double>(d.mMaximum));
        *error = name + "=" + (given.empty() ? std::string(shown) : given) + " is out of range: " + name + range;
        return false;
    }
    return true;
}

}  // namespace zekthost
