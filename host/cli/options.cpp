/*
 * Reads one option with its value straight from argv, and checks a named value against the
 * parameters of a loaded plug-in. The two functions are independent, keep no state and report
 * through their output arguments.
 */
#include "options.h"

#include "parameters.h"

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
    if (arg[n] == '=') {
        *value = arg + n + 1;
        return true;
    }
    // Here `name` is only the start of a longer word, as "--block" is of "--blocks", so this is
    // another option.
    if (arg[n] != 0) return false;
    if (*i + 1 >= argc) {
        *missing = true;
        return true;
    }
    *value = argv[++*i];
    // *i now stands on the value, so a caller's own ++i moves on to the next word.
    return true;
}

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
    // The negated form also refuses a NaN, which fails both comparisons.
    if (!(value >= d.mMinimum && value <= d.mMaximum)) {
        char shown[32], range[100];
        // Nine significant digits tell any two floats apart: 0.1f is shown as 0.100000001.
        snprintf(shown, sizeof shown, "%.9g", static_cast<double>(value));
        snprintf(range, sizeof range, " takes %g to %g", static_cast<double>(d.mMinimum),
                 static_cast<double>(d.mMaximum));
        *error = name + "=" + (given.empty() ? std::string(shown) : given) + " is out of range: " + name + range;
        return false;
    }
    return true;
}

}  // namespace zekthost
