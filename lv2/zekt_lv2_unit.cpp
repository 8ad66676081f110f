/*
 * Holds the tables that describe the bundle's plug-ins and ports, and the conversions between port
 * values, chain settings and presets. The description generator prints the same rows by which the
 * adapter clamps host values, so declared and applied ranges agree. On the adapter's side a value
 * passes through clampToRange first, and oversampleFactor or takeTonePorts then turns it into a
 * setting. Both users call checkUnit right after opening the library, because later code relies on
 * the descriptor it has accepted.
 */
#include "zekt_lv2_unit.h"

#include <math.h>
#include <string.h>

#include "effect_chain.h"
#include "oversampler.h"

namespace zektlv2 {

const char* const kUnitLibrary = "zekt_distortion.so";
const char* const kAdapterBinary = "zekt_distortion_lv2.so";
// The manifest's seeAlso link and the name of the written file both come from this string.
const char* const kDescriptionFile = "zekt-distortion.ttl";
const char* const kScalarEnv = "ZEKT_LV2_SCALAR";

// Mono leaves its second names null, so readers must stay below channels. The channel count also
// places the controls: latency, number 6 in ControlPort, has index 2 + 6 = 8 in mono and 4 + 6 =
// 10 in stereo.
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
const float kMinDb = zekthost::ChainSettings::kMinGainDb, kMaxDb = zekthost::ChainSettings::kMaxGainDb;
}  // namespace

// Rows must stay in ControlPort order, because chainRange finds a row by port - kDrivePort:
// kMixPort is 4 and reads row 3. The two cut ports start at 0 so that off lies within the declared
// range.
const ChainPort kChainPorts[kChainPortCount] = {
    {kDrivePort, true, "drive", "Drive", "Gain before the unit.", kMinDb, kMaxDb, 0, "units:db", nullptr, kContinuous},
    {kOutputPort, true, "output", "Output", "Gain after the unit; unused while make-up gain is on.", kMinDb, kMaxDb, 0,
     "units:db", nullptr, kContinuous},
    {kMakeupPort, true, "makeup", "Make-up gain",
     "Output gain set from level and drive, so that a -18 dBFS RMS sine keeps its RMS.", 0, 1, 0, nullptr,
     "lv2:toggled", kToggle},
    {kMixPort, true, "mix", "Mix", "Wet share; the dry signal is delayed by the oversampling latency.",
     zekthost::ChainSettings::kMinMixPercent, zekthost::ChainSettings::kMaxMixPercent, 100, "units:pc", nullptr,
     kContinuous},
    {kOversamplePort, true, "oversample", "Oversampling",
     "Runs the unit at 1, 2, 4 or 8 times the rate; 2 and up add a fixed latency.", 1, 8, 1, nullptr,
     "lv2:integer , lv2:enumeration", kInteger},
    {kLatencyPort, false, "latency", "Latency", "Frames by which the output lags the input.", 0,
     static_cast<float>(zekthost::Oversampler::kLatency), 0, "units:frame", "lv2:reportsLatency , lv2:integer",
     kInteger},
    {kFilterPort, true, "filter", "Oversampling filter",
     "Linear phase (96 frames of latency) or minimum phase (4 to 6 frames; the phase is not linear).", 0, 1, 0, nullptr,
     "lv2:integer , lv2:enumeration", kInteger},
    {kMatchPort, true, "loudness", "Make-up to loudness",
     "With make-up gain on: the gain keeps the signal's own loudness (followed over about 300 ms) instead of the "
     "reference sine's.",
     0, 1, 0, nullptr, "lv2:toggled", kToggle},
    {kBiasPort, true, "bias", "Bias",
     "Offset added before the unit, and what the unit makes of it alone taken off after it: even harmonics.",
     zekthost::ChainSettings::kMinBias, zekthost::ChainSettings::kMaxBias, 0, nullptr, nullptr, kContinuous},
    {kDcBlockPort, true, "dcblock", "DC blocker",
     "A first-order high-pass at 5 Hz after the unit: off, on, or on while the bias is not 0.", 0, 2, 2, nullptr,
     "lv2:integer , lv2:enumeration", kInteger},
    {kLowCutPort, true, "lowcut", "Low cut", "A second-order high-pass before the drive, 20 to 2000 Hz; 0 is off.", 0,
     zekthost::ChainSettings::kMaxLowCutHz, 0, "units:hz", nullptr, kContinuous},
    {kHighCutPort, true, "highcut", "High cut", "A second-order low-pass after the unit, 1000 to 20000 Hz; 0 is off.",
     0, zekthost::ChainSettings::kMaxHighCutHz, 0, "units:hz", nullptr, kContinuous},
};

float clampToRange(float value, const PortRange& range) {
    // Only NaN differs from itself. Both comparisons below are false for NaN, so without this test
    // it would pass through unclamped.
    if (value != value) return range.fallback;
    return value < range.minimum ? range.minimum : value > range.maximum ? range.maximum : value;
}

PortRange levelRange(const ParameterDesc& level) {
    return PortRange{level.mMinimum, level.mMaximum, level.mDefaultValue};
}

// Needs an opened library and a non-null error; the first failing test writes the reason.
bool checkUnit(const zekthost::PluginLibrary& library, std::string* error) {
    const ZEKT::ZEKT_DSP_DESCRIPTION_EX& d = library.descriptor();
    const std::string where = library.path() + ": ";
    // The bound keeps the comparison inside the fixed-size name field.
    if (strncmp(d.mName, kUnitName, sizeof(d.mName)) != 0) {
        *error = where + "the descriptor is \"" + d.mName + "\", not \"" + kUnitName + "\"";
        return false;
    }
    // The size compiled in here must equal the library's, so a unit built with a different
    // instance size is refused.
    if (d.mInstanceSize != static_cast<int>(sizeof(ZEKT::DSPDistortion))) {
        *error = where + "the descriptor announces " + std::to_string(d.mInstanceSize) + "-byte instances, not " +
                 std::to_string(sizeof(ZEKT::DSPDistortion));
        return false;
    }
    // Exactly one parameter also makes kLevelParameter a valid index below.
    if (d.mParameterCount != 1) {
        *error = where + "the descriptor has " + std::to_string(d.mParameterCount) + " parameters, not 1";
        return false;
    }
    const ParameterDesc& p = d.mParameters[kLevelParameter];
    // An empty name would give the bare symbol "p_", and an infinite bound would be printed as
    // "inf.0" in the description. A range of a single value passes.
    if (!p.mName[0] || !isfinite(p.mMinimum) || !isfinite(p.mMaximum) || !isfinite(p.mDefaultValue) ||
        !(p.mMinimum <= p.mDefaultValue && p.mDefaultValue <= p.mMaximum)) {
        *error = where + "the level parameter has no usable name or range";
        return false;
    }
    return true;
}

int oversampleFactor(float value) {
    value = clampToRange(value, chainRange(kOversamplePort));
    // The limits are the midpoints between neighbouring factors, and a tie goes up: 2.9 gives 2,
    // 3.0 gives 4. A value of 100 is first clamped to 8.
    if (value < 1.5f) return 1;
    if (value < 3.0f) return 2;
    if (value < 6.0f) return 4;
    return 8;
}

// Writes only these four settings and leaves the rest of *s alone. It does not clamp the bias, and
// a NaN dcBlock would end as Auto, so callers pass values through clampToRange first.
void takeTonePorts(float bias, float dcBlock, float lowCut, float highCut, zekthost::ChainSettings* s) {
    using zekthost::ChainSettings;
    s->bias = bias;
    s->dcBlock = dcBlock < 0.5f   ? ChainSettings::DcBlock::Off
                 : dcBlock < 1.5f ? ChainSettings::DcBlock::On
                                  : ChainSettings::DcBlock::Auto;
    // With a lowest corner of 20 Hz, 9 turns the filter off, while 10 goes to cornerWithin and
    // becomes 20.
    s->lowCutHz = lowCut < ChainSettings::kMinLowCutHz / 2
                      ? 0.0f
                      : ChainSettings::cornerWithin(lowCut, ChainSettings::kMinLowCutHz, ChainSettings::kMaxLowCutHz);
    // The same rule with a lowest corner of 1000 Hz: 499 is off, 500 becomes 1000.
    s->highCutHz =
        highCut < ChainSettings::kMinHighCutHz / 2
            ? 0.0f
            : ChainSettings::cornerWithin(highCut, ChainSettings::kMinHighCutHz, ChainSettings::kMaxHighCutHz);
}

float presetPortValue(const zekthost::Preset& preset, ControlPort port) {
    switch (port) {
        case kDrivePort:
            return preset.driveDb;
        case kOutputPort:
            return preset.outputDb;
        case kMakeupPort:
            return preset.makeup ? 1.0f : 0.0f;
        case kMixPort:
            return preset.mixPercent;
        case kOversamplePort:
            return static_cast<float>(preset.oversample);
        case kBiasPort:
            return preset.bias;
        case kDcBlockPort:
            return 2.0f;  // on while the bias is not 0
        case kLowCutPort:
            return preset.lowCutHz;
        case kHighCutPort:
            return preset.highCutHz;
        // The filter and loudness ports land here and take their declared defaults. kLevelPort
        // must not be passed, as it has no row in kChainPorts; presetDescription writes the level
        // itself.
        default:
            return chainRange(port).fallback;
    }
}

// The manifest and the preset's own file must name the same URI, so both build it here. The name
// goes in unescaped and must hold only characters a URI allows.
std::string presetUri(const zekthost::Preset& preset) {
    return std::string("urn:zekt:distortion:preset:") + preset.name;
}

// removeStalePresets looks for this prefix and ending, so a change here must be made there too, or
// old files stay in the bundle.
std::string presetFile(const zekthost::Preset& preset) { return std::string("preset-") + preset.name + ".ttl"; }

// Each byte outside the allowed set becomes one underscore, so different names can give the same
// symbol: "A-B" and "A B" both give "a_b". Reading stops at a terminator or after size bytes.
std::string portSymbol(const char* name, size_t size) {
    std::string symbol;
    for (size_t i = 0; i < size && name[i]; ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        const bool word = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        symbol += word ? c : '_';
    }
    // An LV2 symbol may not be empty or start with a digit: "2nd Gain" becomes "p_2nd_gain".
    if (symbol.empty() || (symbol[0] >= '0' && symbol[0] <= '9')) symbol = "p_" + symbol;
    return symbol;
}

}  // namespace zektlv2
