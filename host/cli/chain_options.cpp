#include "chain_options.h"

#include <stdio.h>

#include "values.h"

namespace zekthost {

const OptionInfo kChainOptions[kChainOptionCount] = {
    {"--drive", true, nullptr}, {"--output", true, nullptr},     {"--makeup", false, nullptr},
    {"--mix", true, nullptr},   {"--oversample", true, nullptr},
};

std::string chainOptionsHelp(const char* latency) {
    return std::string(
               "  --drive DB        gain before the unit, -24 to 24 dB (default 0)\n"
               "  --output DB       gain after the unit, -24 to 24 dB (default 0)\n"
               "  --makeup          output gain set from level and drive, so that a -18 dBFS\n"
               "                    RMS sine keeps its RMS (replaces --output)\n"
               "  --mix PERCENT     wet share, 0 to 100 (default 100); the dry signal is\n"
               "                    delayed by the oversampling latency\n"
               "  --oversample N    run the unit at N times the rate: 1, 2, 4 or 8 (default 1);\n"
               "                    ") +
           latency + "\n";
}

namespace {

// The options that take a number, with the setting's name, unit and range
// as checkChainSettings gives them.
struct NumberOption {
    const char* option;
    const char* setting;
    const char* unit;
    float low, high;
    float ChainSettings::*field;
};

const NumberOption kNumberOptions[] = {
    {"--drive", "drive", "dB", ChainSettings::kMinGainDb, ChainSettings::kMaxGainDb, &ChainSettings::driveDb},
    {"--output", "output", "dB", ChainSettings::kMinGainDb, ChainSettings::kMaxGainDb, &ChainSettings::outputDb},
    {"--mix", "mix", "%", ChainSettings::kMinMixPercent, ChainSettings::kMaxMixPercent, &ChainSettings::mixPercent},
};

std::string number(float v) {
    char text[32];
    snprintf(text, sizeof text, "%g", static_cast<double>(v));
    return text;
}

}  // namespace

bool parseChainOption(const GivenOption& o, ChainSettings* s, std::string* error) {
    for (const NumberOption& n : kNumberOptions) {
        if (o.name != n.option) continue;
        float& value = s->*n.field;
        if (!parseFloat(o.value, &value))
            *error = o.name + " wants a number, not '" + o.value + "'";
        else if (!(value >= n.low && value <= n.high))  // as typed: %g would print 100.0001 as 100
            *error = std::string(n.setting) + " " + o.value + " " + n.unit + " is out of range: " + number(n.low) +
                     " to " + number(n.high) + " " + n.unit;
        return true;
    }
    if (o.name == "--makeup") {
        s->makeup = true;
        return true;
    }
    if (o.name == "--oversample") {
        long factor = 0;
        if (!parseLong(o.value, 1, 8, &factor) || !Oversampler::validFactor(static_cast<int>(factor)))
            *error = "--oversample wants 1, 2, 4 or 8, not '" + o.value + "'";
        else
            s->oversample = static_cast<int>(factor);
        return true;
    }
    return false;
}

bool splitWithChainOptions(int argc, char** argv, const OptionInfo* table, size_t count, const char* command,
                           Arguments* out, std::string* error) {
    std::vector<OptionInfo> all(table, table + count);
    all.insert(all.end(), kChainOptions, kChainOptions + kChainOptionCount);
    return splitArguments(argc, argv, all.data(), all.size(), command, out, error);
}

}  // namespace zekthost
