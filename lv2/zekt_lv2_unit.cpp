/*
 * Supplies the names, port tables and checks behind the distortion bundle. checkUnit compares a
 * loaded library's descriptor in three steps and stops at the first mismatch, with the reason in
 * *error. oversampleFactor and portSymbol depend on their arguments alone.
 */
#include "zekt_lv2_unit.h"

#include <string.h>

namespace zektlv2 {

const char* const kUnitLibrary = "zekt_distortion.so";
const char* const kAdapterBinary = "zekt_distortion_lv2.so";
const char* const kDescriptionFile = "zekt-distortion.ttl";
const char* const kScalarEnv = "ZEKT_LV2_SCALAR";

const PluginLayout kPlugins[kPluginCount] = {
    {"urn:zekt:distortion:mono", "mono", 1, {"in", nullptr}, {"In", nullptr}, {"out", nullptr}, {"Out", nullptr}},
    {"urn:zekt:distortion:stereo",
     "stereo",
     2,
     {"in_l", "in_r"},
     {"Left In", "Right In"},
     {"out_l", "out_r"},
     {"Left Out", "Right Out"}},
};

namespace {
const char kUnitName[] = "ZEKT Distortion";
}

bool checkUnit(const zekthost::PluginLibrary& library, std::string* error) {
    const ZEKT::ZEKT_DSP_DESCRIPTION_EX& d = library.descriptor();
    const std::string where = library.path() + ": ";
    if (strncmp(d.mName, kUnitName, sizeof(d.mName)) != 0) {
        *error = where + "the descriptor is \"" + d.mName + "\", not \"" + kUnitName + "\"";
        return false;
    }
    // The size must equal that of the DSPDistortion compiled in here, so a unit with a differently
    // sized layout is refused.
    if (d.mInstanceSize != static_cast<int>(sizeof(ZEKT::DSPDistortion))) {
        *error = where + "the descriptor announces " + std::to_string(d.mInstanceSize) + "-byte instances, not " +
                 std::to_string(sizeof(ZEKT::DSPDistortion));
        return false;
    }
    if (d.mParameterCount != 1) {
        *error = where + "the descriptor has " + std::to_string(d.mParameterCount) + " parameters, not 1";
        return false;
    }
    return true;
}

int oversampleFactor(float value) {
    // The limits are the midpoints between factors: 1.5 still gives 1, while 3.0 gives 4 and 6.0
    // gives 8.
    if (!(value > 1.5f)) return 1;  // NaN too
    if (value < 3.0f) return 2;
    if (value < 6.0f) return 4;
    return 8;
}

std::string portSymbol(const char* name, size_t size) {
    std::string symbol;
    for (size_t i = 0; i < size && name[i]; ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        const bool word = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        // Each byte outside the set becomes one underscore, so a two-byte UTF-8 letter gives two.
        symbol += word ? c : '_';
    }
    // LV2 symbols may not be empty or start with a digit: "2nd Gain" gives "p_2nd_gain".
    if (symbol.empty() || (symbol[0] >= '0' && symbol[0] <= '9')) symbol = "p_" + symbol;
    return symbol;
}

}  // namespace zektlv2
