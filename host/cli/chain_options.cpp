/*
 * Joins the effect chain's options to a command's own table and stores their values in
 * ChainSettings. splitWithChainOptions splits the command line by both tables; afterwards
 * parseChainOption sees each given option and either claims it or leaves it to the command. An
 * option given twice keeps its last value.
 */
#include "chain_options.h"

#include "values.h"

namespace zekthost {

const OptionInfo kChainOptions[kChainOptionCount] = {
    {"--drive", true, nullptr}, {"--output", true, nullptr},     {"--makeup", false, nullptr},
    {"--mix", true, nullptr},   {"--oversample", true, nullptr},
};

const char kChainOptionsHelp[] =
    "  --drive DB        gain before the unit, -24 to 24 dB (default 0)\n"
    "  --output DB       gain after the unit, -24 to 24 dB (default 0)\n"
    "  --makeup          output gain set from level and drive, so that a -18 dBFS\n"
    "                    RMS sine keeps its RMS (replaces --output)\n"
    "  --mix PERCENT     wet share, 0 to 100 (default 100); the dry signal is\n"
    "                    delayed by the oversampling latency\n"
    "  --oversample N    run the unit at N times the rate: 1, 2, 4 or 8 (default 1);\n"
    "                    2 and up delay the output by 96 frames\n";

// The result says whether the option belongs to the chain, not whether its value was good: a bad
// value also gives true, with *error set. applyWithChain tells the two apart by error->empty(), so
// *error must be empty on entry.
bool parseChainOption(const GivenOption& o, ChainSettings* s, std::string* error) {
    float* number = o.name == "--drive"    ? &s->driveDb
                    : o.name == "--output" ? &s->outputDb
                    : o.name == "--mix"    ? &s->mixPercent
                                           : nullptr;
    if (number) {
        if (!parseFloat(o.value, number)) *error = o.name + " wants a number, not '" + o.value + "'";
        return true;
    }
    if (o.name == "--makeup") {
        s->makeup = true;
        return true;
    }
    if (o.name == "--oversample") {
        long factor = 0;
        // parseLong runs first, so the cast to int sees only 1 to 8; validFactor then decides
        // within that range.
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
    // The joined table need only live through the call, as the split copies names into strings.
    // The command's entries come first, so they win over a chain option of the same name.
    std::vector<OptionInfo> all(table, table + count);
    all.insert(all.end(), kChainOptions, kChainOptions + kChainOptionCount);
    return splitArguments(argc, argv, all.data(), all.size(), command, out, error);
}

}  // namespace zekthost
